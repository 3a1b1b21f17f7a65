#include "core/uLog.h"

#include "base/Exception.h"
#include "core/AppPaths.h"
#include "ui/SystemErrors.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QVBoxLayout>

namespace {

// At most one window; cleared as soon as the window closes, so that a call between the
// close and the deferred deletion opens a fresh window instead of reviving a dying one.
QPointer<TLog> s_log;

} // namespace

QStringList ReadTextFileLines(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Не удается открыть файл \"%1\". %2")
                            .arg(QDir::toNativeSeparators(fileName), ui::FileErrorText(fileName, false)),
                        file.errorString());
    QStringDecoder decode(QStringDecoder::Utf8); // skips a byte-order mark
    const QString text = decode(file.readAll());

    static const QRegularExpression lineBreak(QStringLiteral("\\r\\n|\\r|\\n"));
    QStringList lines = text.split(lineBreak);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // a final line break ends the last line, it starts none
    return lines;
}

TLog::TLog(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Log"));
    setWindowTitle(QStringLiteral("Ошибки"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(928, 480);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    QPalette pal = Memo1->palette();
    const QPalette menu = QApplication::palette("QMenu");
    pal.setColor(QPalette::Base, menu.color(QPalette::Window));
    pal.setColor(QPalette::Text, menu.color(QPalette::WindowText));
    Memo1->setPalette(pal);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Memo1);
}

TLog::~TLog()
{
    if (s_log == this)
        s_log = nullptr;
}

void TLog::LoadLog()
{
    Memo1->setPlainText(ReadTextFileLines(app::LogFileName()).join(u'\n'));
}

void TLog::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    if (event->isAccepted() && s_log == this)
        s_log = nullptr;
}

TLog *ErrorLogWindow()
{
    return s_log.data();
}

void ShowErrorLog(QMdiArea *area)
{
    if (TLog *log = s_log.data()) {
        QWidget *frame = log->parentWidget() ? log->parentWidget() : log;
        if (auto *sub = qobject_cast<QMdiSubWindow *>(frame)) {
            if (sub->isMinimized())
                sub->showMaximized();
            sub->show();
            if (QMdiArea *owner = sub->mdiArea())
                owner->setActiveSubWindow(sub);
        } else {
            if (frame->isMinimized())
                frame->showMaximized();
            frame->show();
            frame->raise();
            frame->activateWindow();
        }
        return;
    }

    // The file is read before any window exists: a log that cannot be read leaves none behind.
    auto *log = new TLog;
    try {
        log->LoadLog();
    } catch (...) {
        delete log;
        throw;
    }
    s_log = log;
    if (area) {
        QMdiSubWindow *sub = area->addSubWindow(log);
        sub->setAttribute(Qt::WA_DeleteOnClose);
        // Closing the log itself must not leave an empty frame in the area.
        QObject::connect(log, &QObject::destroyed, sub, &QObject::deleteLater);
        sub->showMaximized();
        area->setActiveSubWindow(sub);
    } else {
        log->showMaximized();
        log->raise();
        log->activateWindow();
    }
}
