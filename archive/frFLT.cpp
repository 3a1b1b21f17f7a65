#include "archive/frFLT.h"

#include "core/uDM.h"

#include "base/Exception.h"

#include <QComboBox>
#include <QDeadlineTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>

namespace {

std::function<quint32()> &TickSource()
{
    static std::function<quint32()> tick;
    return tick;
}

quint32 TickCount()
{
    if (TickSource())
        return TickSource()();
    // Milliseconds of a monotonic clock, wrapping at 32 bits as the system tick count does.
    return quint32(QDeadlineTimer::current().deadline());
}

bool NameTaken(const QObject *scope, const QString &name)
{
    if (!scope)
        return false;
    if (scope->objectName() == name)
        return true;
    return scope->findChild<QObject *>(name, Qt::FindChildrenRecursively) != nullptr;
}

} // namespace

TfFlt::TfFlt(QWidget *parent) : QWidget(parent)
{
    resize(397, 30);
    setFixedHeight(30);

    Label1 = new QLabel(QStringLiteral("Label1"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    // One width for every caption, so that the lists of stacked frames line up.
    Label1->setFixedWidth(110);
    cbVal = new QComboBox(this);
    cbVal->setObjectName(QStringLiteral("cbVal"));
    cbVal->setEditable(false);
    cbVal->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cbVal->setMinimumContentsLength(8);
    sButton1 = new QPushButton(QStringLiteral("X"), this);
    sButton1->setObjectName(QStringLiteral("sButton1"));
    sButton1->setAutoDefault(false);
    sButton1->setFixedSize(23, 22);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 3, 4, 3);
    row->setSpacing(4);
    row->addWidget(Label1);
    row->addWidget(cbVal, 1); // follows the frame's width, as anchored left and right
    row->addWidget(sButton1);

    // Only the user's choice reports a change; filling the list does not.
    connect(cbVal, &QComboBox::activated, this, [this](int) { cbValChange(); });
    connect(sButton1, &QPushButton::clicked, this, [this] { sButton1Click(); });
}

QString TfFlt::Caption() const
{
    return Label1->text();
}

QString TfFlt::Value() const
{
    return cbVal->currentIndex() < 0 ? QString() : cbVal->itemText(cbVal->currentIndex());
}

void TfFlt::SetValues(const QStringList &values)
{
    const QSignalBlocker block(cbVal);
    cbVal->clear();
    cbVal->addItems(values);
    cbVal->setCurrentIndex(-1);
}

void TfFlt::cbValChange()
{
    if (OnChange)
        OnChange();
}

void TfFlt::sButton1Click()
{
    // Whatever fails here is dropped without a box, as the value's own change is; the reason
    // is kept for support.
    LogOnFailure(QStringLiteral("Фильтр не снят"), [this] {
        hide();
        if (FieldList && FieldList->findItems(Caption(), Qt::MatchExactly).isEmpty()) {
            FieldList->addItem(Caption());
            // The field list is sorted: the caption goes back to its place.
            FieldList->sortItems();
        }
        if (OnChange)
            OnChange();
    });
}

QString TfFlt::NewName(const QObject *scope)
{
    const QString base = QStringLiteral("fFlt") + QString::number(TickCount());
    QString name = base;
    for (int n = 2; NameTaken(scope, name); ++n)
        name = base + QLatin1Char('_') + QString::number(n);
    return name;
}

void TfFlt::SetTickSource(std::function<quint32()> tick)
{
    TickSource() = std::move(tick);
}
