#include "core/uOneItemSelector.h"

#include "ui/Dialogs.h"

#include <QEvent>
#include <QGuiApplication>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>

namespace {

constexpr int ButtonWidth = 75;
constexpr int ButtonHeight = 25;
constexpr int ButtonGap = 8;  // between the buttons and to the right edge
constexpr int BottomGap = 8;

// One item per line, as a list's text is split: CR LF, LF or CR; a final break adds no item.
QStringList splitItems(const QString &text)
{
    static const QRegularExpression lineBreak(QStringLiteral("\\r\\n|\\r|\\n"));
    QStringList items = text.split(lineBreak);
    if (!items.isEmpty() && items.last().isEmpty())
        items.removeLast();
    return items;
}

} // namespace

TOneItemSelector::TOneItemSelector(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("OneItemSelector"));
    setWindowTitle(QStringLiteral("Выберите значение"));

    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListBox1->setGeometry(2, 2, 294, 206);
    ListBox1->viewport()->installEventFilter(this);

    btnOk = new QPushButton(QStringLiteral("OK"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setDefault(true);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);

    btnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // A dialog border: the size is fixed, so the buttons are placed once, in the bottom
    // right corner where they are anchored.
    setFixedSize(298, 246);
    const int top = height() - BottomGap - ButtonHeight;
    const int cancelLeft = width() - ButtonGap - ButtonWidth;
    btnCancel->setGeometry(cancelLeft, top, ButtonWidth, ButtonHeight);
    btnOk->setGeometry(cancelLeft - ButtonGap - ButtonWidth, top, ButtonWidth, ButtonHeight);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// A double click anywhere on the list takes the selected item, as OK does.
bool TOneItemSelector::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ListBox1->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        accept();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

QStringList SelectorItems(const QString &items)
{
    return splitItems(items);
}

bool SelectOneItem(const QString &items, int &index, const QString &caption)
{
    TOneItemSelector dialog;
    if (!caption.isEmpty())
        dialog.setWindowTitle(caption);
    for (const QString &item : splitItems(items))
        dialog.ListBox1->addItem(item.trimmed());
    if (dialog.ListBox1->count() > 0)
        dialog.ListBox1->setCurrentRow(0);

    if (ui::ExecModal(&dialog) != ui::mrOk)
        return false;
    // Nothing to take (an empty list): the index stays and nothing counts as chosen.
    const QListWidgetItem *chosen = dialog.ListBox1->currentItem();
    if (!chosen || !chosen->isSelected())
        return false;
    index = dialog.ListBox1->row(chosen);
    return true;
}

bool SelectOneItem(const QString &items, QString &value, const QString &caption)
{
    int index = -1;
    if (!SelectOneItem(items, index, caption))
        return false;
    value = splitItems(items).at(index).trimmed();
    return true;
}
