// The data module's services: the error log, the exception handler, the main window's
// registration, the registry values and the end of the program.

#include "core/DMServices.h"

#include "core/uDM.h"

#include "core/AppPaths.h"

#include "remote/Decimal.h"
#include "ui/Dialogs.h"
#include "ui/Registry.h"
#include "ui/WindowMessages.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QMutex>
#include <QSaveFile>
#include <QToolBar>
#include <QToolButton>

namespace {

constexpr int kLogMaxLines = 100;

struct TerminateState
{
    bool requested = false;
    int exitCode = 0;
    bool loopRunning = false;
};

TerminateState &terminateState()
{
    static TerminateState state;
    return state;
}

// Day number of the classic date-time (days since 30.12.1899, the time as a fraction).
double dateTimeToDays(const QDateTime &dt)
{
    static const QDate epoch(1899, 12, 30);
    const qint64 days = epoch.daysTo(dt.date());
    return double(days) + double(dt.time().msecsSinceStartOfDay()) / 86400000.0;
}

} // namespace

// ---- application termination ----------------------------------------------------------

void ApplicationTerminate(int exitCode)
{
    TerminateState &s = terminateState();
    if (!s.requested) {
        s.requested = true;
        s.exitCode = exitCode;
    }
    // Inside the program's loop this ends it. Before the loop the start-up checks the flag:
    // asking Qt to exit there would make every later modal loop return at once, so an
    // error reported after the request would never be seen.
    if (s.loopRunning && QCoreApplication::instance())
        QCoreApplication::exit(s.exitCode);
}

void SetApplicationLoopRunning(bool running)
{
    terminateState().loopRunning = running;
}

bool ApplicationTerminated()
{
    return terminateState().requested;
}

int ApplicationExitCode()
{
    return terminateState().exitCode;
}

void ResetApplicationTerminateForTests()
{
    terminateState() = TerminateState();
}

QString TDMServices::LogTimestamp(const QDateTime &when)
{
    if (when.time() == QTime(0, 0))
        return when.toString(QStringLiteral("dd.MM.yyyy"));
    return when.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

void TDMServices::WriteLog(const QString &message, bool write)
{
    if (!write)
        return;
    static QMutex mutex;
    const QMutexLocker lock(&mutex);

    const QString user = DM ? DM->UserFIO : QStringLiteral("nnn");
    const QString path = app::LogFileName();

    QStringList lines;
    QFile file(path);
    if (file.exists()) {
        // A log that cannot be written (locked, read-only) drops the line silently.
        if (!file.open(QIODevice::ReadWrite))
            return;
        const QString text = QString::fromUtf8(file.readAll());
        file.close();
        lines = text.split(u'\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        for (QString &l : lines)
            if (l.endsWith(u'\r'))
                l.chop(1);
    }

    lines.prepend(LogTimestamp(QDateTime::currentDateTime()) + QStringLiteral(" - ") + user + QStringLiteral(" - ")
                  + message);
    while (lines.size() > kLogMaxLines)
        lines.removeLast();

    QSaveFile out(path);
    out.setDirectWriteFallback(true); // a folder that takes no new files may still hold the log
    if (!out.open(QIODevice::WriteOnly))
        return;
    QByteArray data;
    for (const QString &l : std::as_const(lines)) {
        data += l.toUtf8();
        data += "\r\n";
    }
    out.write(data);
    out.commit();
}

void TDMServices::AppException(QObject *sender, const QString &message, const QString &detail)
{
    Q_UNUSED(sender);
    // While it runs it is not installed: an error inside goes to the default handling.
    if (m_inAppException) {
        ui::MessageBox(message, QString(), ui::Buttons::Ok, ui::Icon::Error);
        return;
    }
    m_inAppException = true;
    try {
        WriteLog(LogMessage(message, detail));
    } catch (...) {
    }
    try {
        ui::MessageBox(message, QString(), ui::Buttons::Ok, ui::Icon::Error);
    } catch (...) {
    }
    m_inAppException = false;
}

void TDMServices::AppException(QObject *sender, const std::exception &e)
{
    if (dynamic_cast<const EAbort *>(&e))
        return;
    if (const auto *ex = dynamic_cast<const Exception *>(&e))
        AppException(sender, ex->Message(), ex->Detail());
    else
        AppException(sender, kInternalErrorText, QString::fromUtf8(e.what()));
}

QVariant TDMServices::GetCurrentNS()
{
    IMainForm *form = MainFormIntf();
    if (!form)
        return NO_NS_ID;
    return form->GetSelectedNS();
}

int TDMServices::GetAttrKindCode(quint8 kind)
{
    switch (kind) {
    case 2: return 1000;
    case 3: return 300;
    case 4: return 250;
    case 5: return 100;
    case 6: return 200;
    case 7: return 600;
    case 10: return -666;
    default: break;
    }
    if (kind >= 11 && kind <= 20)
        return -100 - (kind - 10);
    if (kind >= 21 && kind <= 30)
        return 5000 + (kind - 20);
    return -1; // 0, 1, 8, 9 and above 30
}

quint32 TDMServices::GetSysKeyTick()
{
    if (SysKeyTick == 0) {
        // A monotonic millisecond clock, kept positive within 32 bits (it travels as a
        // signed integer key).
        quint32 tick = quint32(QDeadlineTimer::current().deadline() & 0x7FFFFFFF);
        SysKeyTick = tick == 0 ? 1 : tick;
    }
    return SysKeyTick;
}

void TDMServices::SetMainForm(QWidget *window, IMainForm *form)
{
    m_mainWindow = window;
    m_mainForm = window ? form : nullptr;
}

// ---- free routines --------------------------------------------------------------------

void SendMainFormMessage(const QString &text)
{
    try {
        if (DM && DM->MainForm())
            ui::SendMessage(DM->MainForm(), ui::WM_SETSTATUSTEXT, 0, 0, text);
    } catch (...) {
    }
}

static void SetToolBarHints(QToolBar *bar)
{
    const auto buttons = bar->findChildren<QToolButton *>();
    for (QToolButton *button : buttons) {
        if (!button->toolTip().isEmpty())
            continue;
        QString hint = button->text();
        const qsizetype amp = hint.indexOf(u'&');
        if (amp >= 0)
            hint.remove(amp, 1);
        button->setToolTip(hint);
    }
}

void SetFormToolBarHints(QWidget *form)
{
    if (!form)
        return;
    const auto bars = form->findChildren<QToolBar *>();
    for (QToolBar *bar : bars)
        SetToolBarHints(bar);
}

void SetRegValue(const QVariant &value, const QString &key, const QString &name)
{
    try {
        QVariant stored;
        switch (value.typeId()) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            break; // Null deletes
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Int:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
            stored = value.toInt();
            break;
        case QMetaType::Bool:
            stored = value.toBool() ? 1 : 0; // a registry Boolean is an integer
            break;
        case QMetaType::Float:
        case QMetaType::Double:
            stored = value.toDouble();
            break;
        case QMetaType::QDateTime:
            stored = dateTimeToDays(value.toDateTime());
            break;
        case QMetaType::QDate:
            stored = dateTimeToDays(value.toDate().startOfDay());
            break;
        default:
            if (value.metaType() == QMetaType::fromType<Decimal>()) {
                stored = value.value<Decimal>().toDouble();
            } else {
                // An empty text is stored as an empty text, not deleted.
                const QString text = value.toString();
                stored = text.isNull() ? QStringLiteral("") : text;
            }
            break;
        }
        ui::RegWrite(key, name, stored);
    } catch (...) {
    }
}

QVariant GetRegValue(const QString &key, const QString &name)
{
    try {
        const QVariant v = ui::RegRead(key, name);
        switch (v.typeId()) {
        case QMetaType::UnknownType: return QVariant();
        case QMetaType::QString: return v;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Bool: return v.toInt();
        default: {
            bool ok = false;
            const double d = v.toDouble(&ok);
            return ok ? QVariant(d) : QVariant();
        }
        }
    } catch (...) {
        return QVariant();
    }
}

QString LogMessage(const QString &message, const QString &detail)
{
    return detail.isEmpty() ? message : message + QStringLiteral(" (") + detail + u')';
}

void HandleException(QObject *sender, const QString &message, const QString &detail)
{
    try {
        if (DM && DM->ExceptionHandlerInstalled()) {
            DM->AppException(sender, message, detail);
            return;
        }
        // The default handling: the error box without a log line.
        ui::MessageBox(message, QString(), ui::Buttons::Ok, ui::Icon::Error);
    } catch (...) {
    }
}
