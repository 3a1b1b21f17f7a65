// The data module's services: the error log, the exception handler and guard, the registry
// value routines, the kind codes, the query key, the main-window seam and the buffer count.

#include "core/AppPaths.h"
#include "support/ClientSandbox.h"
#include "core/uDM.h"

#include "support/ScriptedUi.h"
#include "support/TestServer.h"

#include "remote/TSocketConnection.h"
#include "ui/Registry.h"
#include "ui/WindowMessages.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

namespace {

// Reads the log back as physical lines, newest first as the log keeps them. A missing or
// unreadable file gives an empty list, so a test can start from no log at all.
QStringList logLines()
{
    QFile f(app::LogFileName());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(f.readAll());
    // Every entry ends in CRLF, so without dropping the last one the split would end in an empty
    // line and every count would be one too high.
    if (text.endsWith(QStringLiteral("\r\n")))
        text.chop(2);
    // Splitting an empty text would give one empty line, not none.
    return text.isEmpty() ? QStringList() : text.split(QStringLiteral("\r\n"));
}

// Takes the user part of a log line. For "07.03.2024 14:05:09 -  - second" the split gives three
// parts, the middle one empty. A line with fewer than three parts gives "<malformed>", so it can
// never pass as an empty user.
QString userPartOf(const QString &line)
{
    // date[ time] - user - message
    const QStringList parts = line.split(QStringLiteral(" - "));
    return parts.size() >= 3 ? parts.at(1) : QStringLiteral("<malformed>");
}

// Stands in for the main window and records each status-text message it receives, so a test can
// check both the text and how many arrived.
class StatusWindow : public QWidget
{
public:
    QString statusText;
    int received = 0;

protected:
    bool event(QEvent *e) override
    {
        if (e->type() == ui::WindowMessage::typeFor(ui::WM_SETSTATUSTEXT)) {
            statusText = static_cast<ui::WindowMessage *>(e)->text();
            ++received;
            // Returning true marks the message handled here, so the base class never sees it.
            return true;
        }
        return QWidget::event(e);
    }
};

// The main-window interface with fixed answers. The link starts as "<untouched>" so a test can
// tell whether SetBufferLink was ever called.
class FakeMainForm : public IMainForm
{
public:
    QVariant selected = 5;
    QString link = QStringLiteral("<untouched>");
    QVariant GetSelectedNS() override { return selected; }
    void SetBufferLink(const QString &html) override { link = html; }
};

} // namespace

// Each test builds its own TDM on the stack and its own server if it needs one; only the sandbox
// is kept per test.
class TestCoreDm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Sets the application title once for the whole run, before any test shows a message.
        ui::SetApplicationTitle(QStringLiteral("Дориплан"));
    }

    void init()
    {
        // A fresh sandbox for each test: the log tests below count lines from an empty log.
        m_sandbox = std::make_unique<ClientSandbox>();
        QVERIFY(m_sandbox->isValid());
        // The global DM must be null between tests, so no data module may outlive the test that
        // made it.
        QVERIFY(DM == nullptr);
    }

    void cleanup()
    {
        // Proves that destroying each stack TDM cleared the global again.
        QVERIFY(DM == nullptr);
        m_sandbox.reset();
    }

    void logTimestamp_data()
    {
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QString>("text");
        QTest::newRow("afternoon") << QDateTime(QDate(2024, 3, 7), QTime(14, 5, 9)) << "07.03.2024 14:05:09";
        // Exactly midnight drops the time part; one second later the time is written again.
        QTest::newRow("midnight") << QDateTime(QDate(2024, 12, 31), QTime(0, 0)) << "31.12.2024";
        QTest::newRow("just after") << QDateTime(QDate(2024, 12, 31), QTime(0, 0, 1)) << "31.12.2024 00:00:01";
    }
    void logTimestamp()
    {
        QFETCH(QDateTime, when);
        QFETCH(QString, text);
        QCOMPARE(TDM::LogTimestamp(when), text);
    }

    // "nnn" before the data module, empty before a login, the full name after it.
    void logUserPart()
    {
        TDM::WriteLog(QStringLiteral("first"));
        // With the flag false nothing is written, which the count of three lines below proves.
        TDM::WriteLog(QStringLiteral("never"), false);
        {
            TDM dm;
            // A data module with no login yet writes an empty user part, not "nnn".
            TDM::WriteLog(QStringLiteral("second"));
            dm.UserFIO = QStringLiteral("Иванов И.И.");
            TDM::WriteLog(QStringLiteral("third"));
        }
        // Newest first, so index 0 is "third" and index 2 is "first".
        const QStringList lines = logLines();
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].endsWith(QStringLiteral(" - Иванов И.И. - third")));
        QVERIFY(lines[1].endsWith(QStringLiteral(" -  - second")));
        QCOMPARE(userPartOf(lines[1]), QString());
        QVERIFY(lines[2].endsWith(QStringLiteral(" - nnn - first")));
        // The time part is optional because an entry stamped at exactly midnight has the date
        // only.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4}( \\d\\d:\\d\\d:\\d\\d)? - nnn - first$"))
                    .match(lines[2])
                    .hasMatch());
    }

    // At most 100 lines, newest first; a multi-line message counts as one entry when written.
    void logKeepsHundredLines()
    {
        // Fills the log with exactly the 100-line limit, "old 1" being the newest.
        QStringList old;
        for (int i = 1; i <= 100; ++i)
            old << QStringLiteral("old %1").arg(i);
        {
            QFile f(app::LogFileName());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write((old.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
        }
        TDM::WriteLog(QStringLiteral("новая строка"));
        QStringList lines = logLines();
        QCOMPARE(lines.size(), 100);
        QVERIFY(lines.first().endsWith(QStringLiteral(" - nnn - новая строка")));
        // The new entry pushes out "old 100", leaving the new entry plus old 1 to old 99.
        QCOMPARE(lines.at(1), QStringLiteral("old 1"));
        QCOMPARE(lines.last(), QStringLiteral("old 99"));

        // Three physical lines written as one entry; read back they are three lines.
        TDM::WriteLog(QStringLiteral("Ошибка\r\nвторая\r\nтретья"));
        lines = logLines();
        // The three-line entry counts as one of the 100 entries when written: it, the previous
        // entry and old 1 to old 98 make 100 entries, which is 102 physical lines.
        QCOMPARE(lines.size(), 102);
        QVERIFY(lines.at(0).endsWith(QStringLiteral(" - Ошибка")));
        QCOMPARE(lines.at(1), QStringLiteral("вторая"));
        QCOMPARE(lines.at(2), QStringLiteral("третья"));
        QCOMPARE(lines.last(), QStringLiteral("old 98"));

        TDM::WriteLog(QStringLiteral("после"));
        lines = logLines();
        QCOMPARE(lines.size(), 100);
        // Read back, the file is 102 physical lines. So the kept lines are this entry, the three
        // lines, the previous entry and old 1 to old 95: 1 + 3 + 1 + 95 = 100.
        QCOMPARE(lines.last(), QStringLiteral("old 95")); // re-read, the entry counts three
    }

    void unwritableLogDropsLines_data()
    {
        QTest::addColumn<bool>("asDirectory");
        QTest::newRow("read-only file") << false;
        QTest::newRow("not a file") << true;
    }
    void unwritableLogDropsLines()
    {
        QFETCH(bool, asDirectory);
        const QString path = app::LogFileName();
        if (asDirectory) {
            // A directory at the log's path, so the log cannot be opened as a file at all.
            QVERIFY(QDir().mkpath(path));
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("kept\r\n");
            f.close();
            QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
            QFile probe(path);
            // An account that can still open a read-only file for writing cannot exercise this
            // case.
            if (probe.open(QIODevice::ReadWrite))
                QSKIP("this account writes read-only files (superuser)");
        }

        ScriptedUi scripted;
        TDM dm;
        dm.DataModuleDestroy(); // only the handler is needed
        // Called with no sender and a plain message, as an uncaught error would reach it.
        dm.AppException(nullptr, QStringLiteral("Сбой"));
        // The error is still shown, without any word about the log.
        QCOMPARE(scripted.texts(), QStringList{QStringLiteral("Сбой")});
        QCOMPARE(scripted.messages().first().icon, ui::Icon::Error);
        if (!asDirectory) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            // The failed write left the earlier content exactly as it was.
            QCOMPARE(f.readAll(), QByteArray("kept\r\n"));
            // Gives the owner write permission back before cleanup resets the sandbox.
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
    }

    // The guard: EAbort is silent; other exceptions reach the log and the error box once.
    void guardHandsExceptionsToAppException()
    {
        ScriptedUi scripted;
        TDM dm;
        dm.UserFIO = QStringLiteral("Петров");
        // Installed by the start-up; the start-up itself is another test's subject.
        QVERIFY(!dm.ExceptionHandlerInstalled());

        // Guard returns false when the call threw. EAbort neither shows a box nor writes a log
        // line.
        QVERIFY(!Guard(&dm, [] { throw EAbort(); }));
        QVERIFY(scripted.texts().isEmpty());
        QVERIFY(logLines().isEmpty());

        // Without an installed handler: the box without a log line.
        QVERIFY(!Guard(&dm, [] { throw EServerError(QStringLiteral("без журнала")); }));
        QCOMPARE(scripted.texts(), QStringList{QStringLiteral("без журнала")});
        QVERIFY(logLines().isEmpty());
    }

    void appExceptionLogsAndShows()
    {
        ScriptedUi scripted;
        TDM dm;
        dm.UserFIO = QStringLiteral("Петров");
        // Four calls, but EAbort adds nothing, so three boxes and three log lines are expected.
        dm.AppException(nullptr, std::runtime_error("std failure"));
        dm.AppException(nullptr, EConnectionError(QStringLiteral("Нет связи")));
        dm.AppException(nullptr, EAbort());
        dm.AppException(nullptr, EConnectionError(QStringLiteral("Сервер не отвечает"), QStringLiteral("Connection timed out")));
        // A library's own words never reach the user; they are kept in the log.
        QCOMPARE(scripted.texts(), (QStringList{QStringLiteral("Внутренняя ошибка программы"), QStringLiteral("Нет связи"),
                                                QStringLiteral("Сервер не отвечает")}));
        const QStringList lines = logLines();
        QCOMPARE(lines.size(), 3);
        // The second argument of EConnectionError reaches the log in parentheses but not the box.
        QVERIFY(lines[0].endsWith(QStringLiteral(" - Петров - Сервер не отвечает (Connection timed out)")));
        QVERIFY(lines[1].endsWith(QStringLiteral(" - Петров - Нет связи")));
        // For a standard exception the user sees a fixed Russian text, and its own what() goes to
        // the log in parentheses.
        QVERIFY(lines[2].endsWith(QStringLiteral(" - Петров - Внутренняя ошибка программы (std failure)")));
        // A call that does not throw makes Guard return true.
        QVERIFY(Guard(&dm, [] {}));
    }

    void attrKindCode_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("code");
        // Samples each range at its start, middle and end, plus values just outside it and the
        // ends of the quint8 range. Anything not mapped gives -1.
        const QList<QPair<int, int>> table = {{0, -1},    {1, -1},    {2, 1000},  {3, 300},   {4, 250},
                                              {5, 100},   {6, 200},   {7, 600},   {8, -1},    {9, -1},
                                              {10, -666}, {11, -101}, {15, -105}, {20, -110}, {21, 5001},
                                              {25, 5005}, {30, 5010}, {31, -1},   {200, -1},  {255, -1}};
        // QPair is std::pair in Qt 6, so structured bindings split each entry.
        for (const auto &[kind, code] : table)
            QTest::addRow("kind %d", kind) << kind << code;
    }
    void attrKindCode()
    {
        QFETCH(int, kind);
        QFETCH(int, code);
        QCOMPARE(TDM::GetAttrKindCode(quint8(kind)), code);
    }

    void sysKeyTick()
    {
        TDM dm;
        dm.SysKeyTick = 0;
        const quint32 first = dm.GetSysKeyTick();
        // A value made after a reset is non-zero and fits in 31 bits.
        QVERIFY(first > 0 && first <= 0x7FFFFFFFu);
        QTest::qWait(5);
        // After a 5 ms wait a value taken again from the clock could differ, so equality shows the
        // value is cached.
        QCOMPARE(dm.GetSysKeyTick(), first); // kept until the next reset
        dm.SysKeyTick = 0;
        const quint32 second = dm.GetSysKeyTick();
        QVERIFY(second > 0 && second <= 0x7FFFFFFFu);
        // The reset makes it compute a new value, and the 5 ms that passed makes it differ from
        // the first.
        QVERIFY(second != first);
    }

    // Without a main window: -666 and no message; with one: its answer; a gone window is no window.
    void currentNsAndMainFormSeam()
    {
        ScriptedUi scripted;
        TDM dm;
        // With no main form set, the current business is NO_NS_ID.
        QCOMPARE(dm.GetCurrentNS(), QVariant(NO_NS_ID));
        SendMainFormMessage(QStringLiteral("никому")); // no window: nothing happens

        FakeMainForm form;
        auto *window = new StatusWindow;
        dm.SetMainForm(window, &form);
        QCOMPARE(dm.GetCurrentNS(), QVariant(5));
        form.selected = QVariant();
        // An empty answer from the form is passed on as it is, not replaced by NO_NS_ID.
        QVERIFY(!dm.GetCurrentNS().isValid());

        SendMainFormMessage(QStringLiteral("Загружено 3 файла"));
        // Checked right after the call, so the message must be delivered before
        // SendMainFormMessage returns.
        QCOMPARE(window->received, 1);
        QCOMPARE(window->statusText, QStringLiteral("Загружено 3 файла"));

        delete window;
        // Deleting only the window makes the data module drop both the window and the interface,
        // though the interface object still lives.
        QCOMPARE(dm.GetCurrentNS(), QVariant(NO_NS_ID));
        QVERIFY(dm.MainFormIntf() == nullptr);
        SendMainFormMessage(QStringLiteral("после"));
        // Sending with no window shows no message box either.
        QVERIFY(scripted.texts().isEmpty());
    }

    void toolBarHints()
    {
        // Parent widget for the bar; SetFormToolBarHints is handed this form and the bar's buttons
        // are checked after it runs.
        QWidget form;
        auto *bar = new QToolBar(&form);
        auto *plain = new QToolButton(bar);
        plain->setText(QStringLiteral("&Открыть"));
        bar->addWidget(plain);
        auto *hinted = new QToolButton(bar);
        hinted->setText(QStringLiteral("Сохранить"));
        hinted->setToolTip(QStringLiteral("своя подсказка"));
        bar->addWidget(hinted);
        auto *twoAmps = new QToolButton(bar);
        twoAmps->setText(QStringLiteral("A&&B"));
        bar->addWidget(twoAmps);
        // Buttons with no tooltip get their text without the accelerator '&'; a tooltip already
        // set is kept.
        SetFormToolBarHints(&form);
        QCOMPARE(plain->toolTip(), QStringLiteral("Открыть"));
        QCOMPARE(hinted->toolTip(), QStringLiteral("своя подсказка"));
        QCOMPARE(twoAmps->toolTip(), QStringLiteral("A&B")); // only the first '&' goes
    }

    void regValues_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QVariant>("readBack");
        QTest::newRow("integer") << QVariant(42) << QVariant(42);
        QTest::newRow("negative") << QVariant(-7) << QVariant(-7);
        QTest::newRow("double") << QVariant(2.5) << QVariant(2.5);
        QTest::newRow("string") << QVariant(QStringLiteral("C:\\Temp\\файлы")) << QVariant(QStringLiteral("C:\\Temp\\файлы"));
        QTest::newRow("empty string") << QVariant(QStringLiteral("")) << QVariant(QStringLiteral(""));
        // A null string reads back as an empty string, so the two are not told apart.
        QTest::newRow("null string") << QVariant(QString()) << QVariant(QStringLiteral(""));
        // true reads back as the integer 1; the type check below sees the difference.
        QTest::newRow("boolean") << QVariant(true) << QVariant(1);
        // The date-time is stored as days counted from 30.12.1899 with the time as a fraction: 1
        // January 1900 is two days later, and noon adds half a day, giving 2.5.
        QTest::newRow("date-time") << QVariant(QDateTime(QDate(1900, 1, 1), QTime(12, 0))) << QVariant(2.5);
    }
    void regValues()
    {
        QFETCH(QVariant, value);
        QFETCH(QVariant, readBack);
        const QString key = REG_ROOT_KEY + QStringLiteral("\\TTestForm");
        SetRegValue(value, key, QStringLiteral("Value"));
        // The name is spelled differently from the write, so names match in any letter case.
        const QVariant got = GetRegValue(key, QStringLiteral("vALUE"));
        // The type is compared as well, since QVariant can compare 1 and true as equal.
        QCOMPARE(got.typeId(), readBack.typeId());
        QCOMPARE(got, readBack);
        // One value whatever the spelling; Null deletes it.
        SetRegValue(QVariant(), key, QStringLiteral("VALUE"));
        QVERIFY(!GetRegValue(key, QStringLiteral("Value")).isValid());
        QVERIFY(!ui::RegValueExists(key, QStringLiteral("value")));
    }

    void regValueMissing()
    {
        QVERIFY(!GetRegValue(QStringLiteral("\\SOFTWARE\\Nowhere"), QStringLiteral("x")).isValid());
        // Deleting a value under a key that does not exist raises nothing.
        SetRegValue(QVariant(), QStringLiteral("\\SOFTWARE\\Nowhere"), QStringLiteral("x")); // no error
        QVERIFY(!GetRegValue(REG_ROOT_KEY, QStringLiteral("missing")).isValid());
    }

    void buffLinkText_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        // A count of 0 gives no link at all; other counts are put into the link text as they are.
        QTest::newRow("0") << 0 << QString();
        QTest::newRow("1") << 1 << QStringLiteral("<a href=\"#\">Буфер: 1 файлов</a>");
        QTest::newRow("3") << 3 << QStringLiteral("<a href=\"#\">Буфер: 3 файлов</a>");
    }
    void buffLinkText()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        QCOMPARE(TDM::BuffLinkText(count), text);
    }

    // The count comes from the server; an error leaves the link as it was and reaches the caller.
    void refreshBuffCount()
    {
        TestServer server;
        const int ns = server.addBusiness(QStringLiteral("Ромашка"));
        const int anna = server.addUser(QStringLiteral("anna"), QStringLiteral("пароль-1"), false, {ns});
        server.start();

        TDM dm;
        FakeMainForm form;
        QWidget window;
        dm.SetMainForm(&window, &form);
        QList<int> signalled;
        connect(&dm, &TDM::BuffCountChanged, this, [&](int n) { signalled << n; });
        // Connects the data module's own connection to the test server and logs in directly;
        // DoLogin answers 1 on success.
        dm.rsCA->SetHost(QStringLiteral("127.0.0.1"));
        dm.rsCA->SetPort(server.port());
        dm.rsCA->Open();
        QVariantList args{QStringLiteral("anna"), QStringLiteral("пароль-1")};
        QCOMPARE(dm.rsCA->Call(QStringLiteral("DoLogin"), args).toInt(), 1);

        dm.RefreshBuffCount();
        QCOMPARE(form.link, QString());
        // An empty buffer still emits the signal, with 0, and sets an empty link.
        QCOMPARE(signalled, QList<int>{0});

        for (int i = 0; i < 3; ++i) {
            QSqlQuery q(server.db());
            // Each file is put in anna's buffer through VX_Buff, and the count is taken from these
            // rows.
            QVERIFY(q.exec(QStringLiteral("INSERT INTO Files (id_NS, DateCreate, Deleted) VALUES (%1, "
                                          "'2026-01-01T00:00:00', 0)")
                               .arg(ns)));
            const int file = q.lastInsertId().toInt();
            QVERIFY(q.exec(QStringLiteral("INSERT INTO VX_Buff (id_User, id_File) VALUES (%1, %2)").arg(anna).arg(file)));
        }
        dm.RefreshBuffCount();
        QCOMPARE(form.link, QStringLiteral("<a href=\"#\">Буфер: 3 файлов</a>"));
        QCOMPARE(signalled, (QList<int>{0, 3}));

        // A sentinel value, so the check below proves a failed refresh leaves the link alone.
        form.link = QStringLiteral("<untouched>");
        server.stop();
        dm.rsCA->Close();
        // With the server stopped, the connection closed and its session dropped, the next
        // refresh's server call fails.
        dm.rsCA->ForgetSession();
        QVERIFY_THROWS_EXCEPTION(Exception, dm.RefreshBuffCount());
        QCOMPARE(form.link, QStringLiteral("<untouched>"));
        // No signal is emitted when the refresh fails; the two earlier ones are all there are.
        QCOMPARE(signalled.size(), 2);
    }

private:
    // The test's sandbox, made in init and reset in cleanup.
    std::unique_ptr<ClientSandbox> m_sandbox;
};

QTEST_MAIN(TestCoreDm)
#include "tst_core_dm.moc"
