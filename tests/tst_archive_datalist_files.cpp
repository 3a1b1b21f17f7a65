// The search window's file side against a real server on 127.0.0.1: the period presets on an
// injected clock, what a load sends (with and without a condition fragment), the cell click's
// fragments and condition text, the one-of-N choice in a multi-value cell, the buffer row,
// "Очистить буфер" and the status-bar click's way to the buffer.

#include "support/ClientSandbox.h"
#include "support/ScriptedUi.h"
#include "support/StandInMainWindow.h"
#include "support/TestServer.h"

#include "core/FileListQuery.h"
#include "archive/frFiles.h"
#include "archive/uDataList.h"
#include "core/uDM.h"
#include "core/uImageList.h"

#include "base/Exception.h"
#include "dataset/TClientDataSet.h"
#include "dataset/TParam.h"
#include "grid/TDBGridEh.h"
#include "remote/TSocketConnection.h"

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTreeWidget>

#include <memory>

namespace {

// The server gets a user with this login and password in initTestCase, and logIn uses the same
// pair; the fixture then checks that the session's IdUser is that user.
const QString kLogin = QStringLiteral("lena");
const QString kPassword = QStringLiteral("пароль-3");

// What the server was last asked for the file list.
struct Sent
{
    // Each field is the value of one parameter of the last dsFileList read: @ExtSQL, @Comment,
    // @DateFrom, @DateTo, @OnlyNAN and @CAIDList. The tests read an invalid value as a load that
    // sent no such condition.
    QVariant extSql, comment, dateFrom, dateTo, onlyNan, caidList;
};

// Dates reach the server as midnight QDateTime values. For example, a March 2024 period goes out
// as 2024-03-01 00:00 and 2024-04-01 00:00.
QDateTime midnight(int y, int m, int d)
{
    return QDateTime(QDate(y, m, d), QTime(0, 0));
}

// This is the fragment a click on the ObjName cell of "ООО Альфа" sends: the same name test on
// seller and buyer, joined by OR. The comparison is exact, so the missing blank before "OR" is
// part of the expected text.
const QString kAlfaFragment = QStringLiteral(
    "AND (id_Seller in (SELECT id_Obj FROM VW_CA (NOLOCK) WHERE ObjName = 'ООО Альфа')"
    "OR id_Bayer in (SELECT id_Obj FROM VW_CA (NOLOCK) WHERE ObjName = 'ООО Альфа'))");
// A WorkType click tests the value against all five WorkTypeName columns with OR. As in the name
// fragment, there is no blank between the closing quote and "OR".
const QString kAuditFragment = QStringLiteral(
    "AND (WorkTypeName1 = 'Аудит'OR WorkTypeName2 = 'Аудит'OR WorkTypeName3 = 'Аудит'"
    "OR WorkTypeName4 = 'Аудит'OR WorkTypeName5 = 'Аудит')");

} // namespace

// The server, the session and the data are built once in initTestCase and shared by every test.
// Each test opens its own window, and init resets the buffer and the VX_BuffClear probe so that
// one test's state does not leak into the next.
class TestArchiveDataListFiles : public QObject
{
    Q_OBJECT

    std::unique_ptr<ClientSandbox> m_sandbox;
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TDM> m_dm;
    std::unique_ptr<StandInMainWindow> m_main;
    // m_ns is the business the main window stands on. m_ns2 is a second business of the same user,
    // whose file must never appear in a list.
    int m_ns = 0, m_ns2 = 0, m_user = 0;
    // These are the counterparties. Alfa is the only one marked isBayer, and Д'Арт carries a quote
    // that must be doubled inside a fragment.
    int m_alfa = 0, m_beta = 0, m_quote = 0;
    // These are the files of m_ns, plus m_fOther of m_ns2. Their kinds, parties and dates are set
    // in initTestCase.
    int m_fMarch = 0, m_fApril = 0, m_fTaxPlain = 0, m_fQuote = 0, m_fOther = 0;
    // These probes live inside m_server and stay valid only while it does. count() counts calls,
    // last() gives the latest parameters, take() forgets the recorded calls, refuse() makes the
    // probe fail, and serve() answers normally again.
    TestServer::Probe *m_fileReads = nullptr, *m_caReads = nullptr, *m_clears = nullptr;

    // isBayer: the card's "Продавец".
    int obj(int ext, const QString &name, bool isBayer = false)
    {
        // The ext value goes through to addEntry as given. The new entry belongs to m_ns.
        const int id = m_server->addEntry(m_ns, name, ext);
        // isBayer is stored as 0 or 1. cellClicks expects Alfa's isBayerStr cell to read "Да".
        m_server->exec(QStringLiteral("UPDATE Obj SET isBayer = ? WHERE id_Obj = ?"), {int(isBayer), id});
        return id;
    }
    int file(int ns, const QVariant &seller, const QVariant &buyer, const QVariant &kind, const QString &docDate,
             const QString &comment = QString())
    {
        // The file is created in business ns first and then completed by one UPDATE. An empty
        // QVariant for seller, buyer or kind is how the fixtures make a file without one.
        const int id = m_server->addFile(ns);
        m_server->exec(
            QStringLiteral("UPDATE Files SET id_Seller = ?, id_Bayer = ?, id_WorkType = ?, DocDate = ?, Comment = ? "
                           "WHERE id_File = ?"),
            {seller, buyer, kind, docDate, comment, id});
        return id;
    }
    int bufferCount()
    {
        // The count is read straight from VX_Buff for this user, not through the window, so it
        // shows what the server really holds.
        const QVariant count =
            m_server->value(QStringLiteral("SELECT COUNT(*) FROM VX_Buff WHERE id_User = ?"), {m_user});
        // -1 when the query gives no value. That way a failed read cannot pass for an empty
        // buffer, which the tests would compare as 0.
        return count.isValid() ? count.toInt() : -1;
    }
    void fillBuffer(const QList<int> &files)
    {
        // The user's rows are deleted first so the buffer holds exactly the given files. init
        // calls this with an empty list before each test.
        m_server->exec(QStringLiteral("DELETE FROM VX_Buff WHERE id_User = ?"), {m_user});
        for (int f : files)
            m_server->exec(QStringLiteral("INSERT INTO VX_Buff (id_User, id_File) VALUES (?, ?)"), {m_user, f});
    }
    // Forgets the recorded file-list reads, so a sent() after it can only see a read made since.
    void resetSent() { m_fileReads->take(); }
    Sent sent()
    {
        // Only the newest dsFileList read counts. Each check therefore calls sent() right after
        // the action it inspects.
        const srv::Params p = m_fileReads->last();
        return Sent{p.value(u"@ExtSQL"), p.value(u"@Comment"), p.value(u"@DateFrom"),
                    p.value(u"@DateTo"), p.value(u"@OnlyNAN"), p.value(u"@CAIDList")};
    }

    // The window as ShowDataList leaves it: the tree built, the counterparties and files read.
    std::unique_ptr<TDataList> openWindow()
    {
        // Each test gets a new window, so conditions, fragments and frames never carry over
        // between tests.
        auto w = std::make_unique<TDataList>();
        w->resize(1137, 599);
        // BuildFilterTree must run before any Locate or cell click, because cdsCAList is empty
        // until it has read. loads() shows that its file read carries no fragment.
        w->BuildFilterTree();
        return w;
    }
    // Walks dbgCA's columns by FieldName and gives nullptr when none matches. cellClicks checks
    // that result before clicking.
    static TColumnEh *column(TDataList &w, const QString &field)
    {
        for (int i = 0; i < w.dbgCA->Columns().Count(); ++i) {
            if (w.dbgCA->Columns().Items(i)->FieldName() == field)
                return w.dbgCA->Columns().Items(i);
        }
        return nullptr;
    }
    // Gives an empty list while cdsFileList is closed. The ids are sorted so the comparisons do
    // not depend on the order the server returns rows in.
    static QList<int> listedFiles(TDataList &w)
    {
        QList<int> ids;
        TClientDataSet *ds = w.fFiles1->cdsFileList;
        if (!ds->Active())
            return ids;
        const int f = ds->FieldByName(QStringLiteral("id_File"))->Index();
        for (int row = 0; row < ds->RecordCount(); ++row)
            ids << ds->ValueAt(row, f).toInt();
        // The expected lists are written in ascending id order. This sort makes them comparable
        // with what the window holds.
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    static QTreeWidgetItem *bufferNode(TDataList &w)
    {
        for (int i = 0; i < w.fltTree->topLevelItemCount(); ++i) {
            // The match is by prefix because the node's text can carry the buffer count, as in
            // "Буфер (3 файлов)".
            if (w.fltTree->topLevelItem(i)->text(0).startsWith(QStringLiteral("Буфер")))
                return w.fltTree->topLevelItem(i);
        }
        return nullptr;
    }
    // Gives 0 when the list is closed or empty. While the buffer row is current, this is
    // BUFFER_CA_ID.
    static int currentObj(TDataList &w)
    {
        return w.cdsCAList->Active() && !w.cdsCAList->IsEmpty()
                   ? w.cdsCAList->FieldByName(QStringLiteral("id_Obj"))->AsInteger()
                   : 0;
    }

private slots:
    void initTestCase()
    {
        // Test mode points QStandardPaths at test locations, so the sandbox and the log never
        // touch the real user's files.
        QStandardPaths::setTestModeEnabled(true);
        m_sandbox = std::make_unique<ClientSandbox>();
        QVERIFY(m_sandbox->isValid());
        m_server = std::make_unique<TestServer>();
        m_ns = m_server->addBusiness(QStringLiteral("Ромашка"));
        m_ns2 = m_server->addBusiness(QStringLiteral("Лютик"));
        // The user belongs to both businesses. m_fOther's absence from the lists therefore comes
        // from the window's business, not from the user's rights.
        m_user = m_server->addUser(kLogin, kPassword, false, {m_ns, m_ns2});

        // Kinds of activity: "Налоги" once with a leading blank and once without, so that a
        // blank lost on the way would find the wrong file.
        const int audit = obj(200, QStringLiteral("Аудит"));
        // Only Alfa gets the kind with the blank, through ObjWorkType. m_fApril uses it, while
        // m_fTaxPlain uses the plain one.
        const int taxBlank = obj(200, QStringLiteral(" Налоги"));
        const int taxPlain = obj(200, QStringLiteral("Налоги"));
        // Alfa is created with isBayer set, so it is the only counterparty with "Продавец: Да".
        m_alfa = obj(300, QStringLiteral("ООО Альфа"), true);
        m_beta = obj(300, QStringLiteral("ООО Бета"));
        m_quote = obj(300, QStringLiteral("ООО Д'Арт"));
        // Beta has the single kind "Аудит", so its WorkType cell opens no picker. Alfa has two
        // kinds.
        m_server->exec(QStringLiteral("INSERT INTO ObjWorkType (id_Obj, id_WorkType) VALUES (?, ?)"), {m_beta, audit});
        m_server->exec(QStringLiteral("INSERT INTO ObjWorkType (id_Obj, id_WorkType) VALUES (?, ?)"), {m_alfa, audit});
        m_server->exec(QStringLiteral("INSERT INTO ObjWorkType (id_Obj, id_WorkType) VALUES (?, ?)"),
                       {m_alfa, taxBlank});
        // The dates sit on March's edges. m_fMarch, on 31 March, is inside a March period.
        // m_fApril, at 1 April 00:00, equals the sent upper bound and is not listed.
        m_fMarch = file(m_ns, m_alfa, m_beta, audit, QStringLiteral("2024-03-31T00:00:00"), QStringLiteral("счёт за март"));
        // m_fApril and m_fTaxPlain have a seller but no buyer, and m_fQuote has a buyer but no
        // seller. All three appear in the undetermined mode, while m_fMarch, which has both, does
        // not.
        m_fApril = file(m_ns, m_beta, QVariant(), taxBlank, QStringLiteral("2024-04-01T00:00:00"));
        m_fTaxPlain = file(m_ns, m_beta, QVariant(), taxPlain, QStringLiteral("2024-02-15T00:00:00"));
        m_fQuote = file(m_ns, QVariant(), m_quote, QVariant(), QStringLiteral("2023-12-01T00:00:00"));
        // m_fOther sits in the other business and is put into the buffer in bufferRow and
        // showBuffer, yet neither lists it.
        m_fOther = m_server->addFile(m_ns2);
        // The probes are registered before start(), so every read from the first login on is
        // recorded.
        m_fileReads = &m_server->probe(QStringLiteral("dsFileList"));
        m_caReads = &m_server->probe(QStringLiteral("dsCAList"));
        m_clears = &m_server->probeMethod(QStringLiteral("VX_BuffClear"));
        m_server->start();

        m_dm = std::make_unique<TDM>();
        EnsureImageList();
        // logIn uses the port of the server just started, and the login is checked before any
        // window is opened.
        QVERIFY(ClientSandbox::logIn(*m_dm, m_server->port(), kLogin, kPassword));
        QCOMPARE(m_dm->IdUser.toInt(), m_user);
        m_main = std::make_unique<StandInMainWindow>();
        // The windows search in the business the main window reports, which is m_ns here.
        m_main->ns = m_ns;
        m_dm->SetMainForm(m_main.get(), m_main.get());
    }

    void cleanupTestCase()
    {
        // The date clock injected in loads() is removed, so it does not outlive the test run.
        SetDataListClock(nullptr);
        m_dm->SetMainForm(nullptr, nullptr);
        // rsCA is closed and the main form detached before TDM is destroyed. TDM goes before the
        // server it is connected to.
        m_dm->rsCA->Close();
        m_dm.reset();
        m_main.reset();
        m_server.reset();
        m_sandbox.reset();
    }

    void init()
    {
        // Each test starts with an empty buffer. A test that needs files in it fills it itself.
        fillBuffer({});
        // Undoes the refuse() of clearBufferFails, so VX_BuffClear answers normally again in the
        // next test.
        m_clears->serve();
    }

    void presets_data()
    {
        QTest::addColumn<QDate>("today");
        QTest::addColumn<int>("preset");
        QTest::addColumn<QDate>("from");
        QTest::addColumn<QDate>("to");
        // Weeks run Monday to Sunday. Wednesday 14 May 2025 and Sunday 18 May both belong to the
        // week beginning Monday 12 May.
        const QDate wed(2025, 5, 14), sun(2025, 5, 18);
        QTest::newRow("all dates: no bounds") << wed << int(DatePreset::AllDates) << QDate() << QDate();
        QTest::newRow("today") << wed << int(DatePreset::Today) << wed << wed;
        // The row for 1 March 2024 checks that "yesterday" steps back over the leap day to 29
        // February.
        QTest::newRow("yesterday over a leap day") << QDate(2024, 3, 1) << int(DatePreset::Yesterday)
                                                   << QDate(2024, 2, 29) << QDate(2024, 2, 29);
        QTest::newRow("this week on a Wednesday") << wed << int(DatePreset::ThisWeek) << QDate(2025, 5, 12) << wed;
        QTest::newRow("this week on a Sunday") << sun << int(DatePreset::ThisWeek) << QDate(2025, 5, 12) << sun;
        QTest::newRow("this week on a Monday") << QDate(2025, 5, 12) << int(DatePreset::ThisWeek)
                                               << QDate(2025, 5, 12) << QDate(2025, 5, 12);
        QTest::newRow("this month") << wed << int(DatePreset::ThisMonth) << QDate(2025, 5, 1) << wed;
        QTest::newRow("this quarter") << wed << int(DatePreset::ThisQuarter) << QDate(2025, 4, 1) << wed;
        QTest::newRow("this quarter on its first day") << QDate(2025, 10, 1) << int(DatePreset::ThisQuarter)
                                                       << QDate(2025, 10, 1) << QDate(2025, 10, 1);
        QTest::newRow("this year") << wed << int(DatePreset::ThisYear) << QDate(2025, 1, 1) << wed;
        // Last week is always a full Monday-to-Sunday span before the current week's Monday. From
        // 14 May 2025 that is 5 to 11 May, and from 1 January 2025 it is 23 to 29 December 2024.
        QTest::newRow("last week on a Wednesday") << wed << int(DatePreset::PrevWeek) << QDate(2025, 5, 5)
                                                  << QDate(2025, 5, 11);
        QTest::newRow("last week on a Sunday") << sun << int(DatePreset::PrevWeek) << QDate(2025, 5, 5)
                                               << QDate(2025, 5, 11);
        QTest::newRow("last week over a year's end") << QDate(2025, 1, 1) << int(DatePreset::PrevWeek)
                                                     << QDate(2024, 12, 23) << QDate(2024, 12, 29);
        // Last month is the whole previous month. On 31 March that means February, ending on the
        // 29th in 2024 and on the 28th in 2025.
        QTest::newRow("last month on 31 March of a leap year") << QDate(2024, 3, 31) << int(DatePreset::PrevMonth)
                                                                << QDate(2024, 2, 1) << QDate(2024, 2, 29);
        QTest::newRow("last month on 31 March") << QDate(2025, 3, 31) << int(DatePreset::PrevMonth)
                                                << QDate(2025, 2, 1) << QDate(2025, 2, 28);
        QTest::newRow("last month in January") << QDate(2025, 1, 15) << int(DatePreset::PrevMonth)
                                               << QDate(2024, 12, 1) << QDate(2024, 12, 31);
        QTest::newRow("last quarter on 15 May") << QDate(2025, 5, 15) << int(DatePreset::PrevQuarter)
                                                << QDate(2025, 1, 1) << QDate(2025, 3, 31);
        // From 28 February 2025, the previous quarter lies in the year before: 1 October to 31
        // December 2024.
        QTest::newRow("last quarter in February") << QDate(2025, 2, 28) << int(DatePreset::PrevQuarter)
                                                  << QDate(2024, 10, 1) << QDate(2024, 12, 31);
        QTest::newRow("last quarter on 31 December") << QDate(2024, 12, 31) << int(DatePreset::PrevQuarter)
                                                     << QDate(2024, 7, 1) << QDate(2024, 9, 30);
    }
    void presets()
    {
        QFETCH(QDate, today);
        QFETCH(int, preset);
        QFETCH(QDate, from);
        QFETCH(QDate, to);
        // PresetPeriod is a plain function of the preset and the given day, so no window or clock
        // is needed. AllDates gives two invalid dates, meaning no bounds.
        const auto period = PresetPeriod(DatePreset(preset), today);
        QCOMPARE(period.first, from);
        QCOMPARE(period.second, to);
    }

    // The date edits: a whole valid date or no bound.
    void dateEdits()
    {
        TNullableDateEdit e;
        // A new edit holds no date. An invalid Date() means "no bound" to the loads.
        QVERIFY(!e.Date().isValid());
        e.SetDate(QDate(2024, 2, 29));
        // Dates are shown as dd.MM.yyyy with leading zeros.
        QCOMPARE(e.text(), QStringLiteral("29.02.2024"));
        QCOMPARE(e.Date(), QDate(2024, 2, 29));
        e.SetDate(QDate());
        QVERIFY(!e.Date().isValid());
        // A date that does not exist, a two-digit year, one-digit parts and letters all leave the
        // edit without a date.
        for (const char *typed : {"31.02.2024", "31.03.20", "7.3.2024", "ab.cd.efgh"}) {
            e.clear();
            QTest::keyClicks(&e, QString::fromLatin1(typed));
            QVERIFY2(!e.Date().isValid(), typed);
        }
        e.clear();
        // Eight digits typed without dots still give a whole date, 31 March 2024.
        QTest::keyClicks(&e, QStringLiteral("31032024"));
        QCOMPARE(e.Date(), QDate(2024, 3, 31));
    }

    // What each kind of load sends: the period and the free text only without a fragment; a
    // preset keeps the last load's fragment, "Перечитать" drops it.
    void loads()
    {
        ScriptedUi ui(ScriptedUi::Strict); // no box expected
        // With the clock fixed at 10 April 2024, PrevMonth below gives 1 to 31 March.
        SetDataListClock([] { return QDate(2024, 4, 10); });
        auto w = openWindow();
        // "Нет" is what edFltFull shows while a load carried no condition.
        QCOMPARE(w->edFltFull->text(), QStringLiteral("Нет"));
        QVERIFY(!sent().extSql.isValid());

        // Without a fragment: the trimmed free text, the period's first day and the day after its last.
        w->edMegaText->setText(QStringLiteral("  март "));
        w->dtFrom->SetDate(QDate(2024, 3, 1));
        w->dtTo->SetDate(QDate(2024, 3, 31));
        // TreeConditionText is what edFltFull shows after a load without a fragment. It is cleared
        // afterwards, so the next loads show "Нет".
        w->TreeConditionText = QStringLiteral("Продавец: Да");
        w->LoadFileList(QVariant(), false);
        Sent s = sent();
        QVERIFY(!s.extSql.isValid());
        QCOMPARE(s.comment.toString(), QStringLiteral("март"));
        QCOMPARE(s.dateFrom.toDateTime(), midnight(2024, 3, 1));
        // The upper bound is sent as the day after the last day, so the 31st is included whole.
        QCOMPARE(s.dateTo.toDateTime(), midnight(2024, 4, 1));
        QCOMPARE(listedFiles(*w), QList<int>{m_fMarch});
        QCOMPARE(w->edFltFull->text(), QStringLiteral("Продавец: Да"));
        w->TreeConditionText.clear();

        // A blank free text is no condition.
        w->edMegaText->setText(QStringLiteral("   "));
        w->LoadFileList(QVariant(), false);
        QVERIFY(!sent().comment.isValid());
        QCOMPARE(listedFiles(*w), QList<int>{m_fMarch}); // the period still applies
        QCOMPARE(w->edFltFull->text(), QStringLiteral("Нет"));

        // A cell click: the fragment alone, whatever the window shows.
        w->edMegaText->setText(QStringLiteral("март"));
        // Locate makes Beta the current row. The click reads the clicked column's cell of that
        // row.
        QVERIFY(w->cdsCAList->Locate(QStringLiteral("ObjName"), QStringLiteral("ООО Бета")));
        // Beta's single kind gives kAuditFragment. Only m_fMarch has the kind "Аудит".
        w->dbgCACellClick(column(*w, QStringLiteral("WorkType")));
        s = sent();
        QCOMPARE(s.extSql.toString(), kAuditFragment);
        QVERIFY(!s.comment.isValid());
        QVERIFY(!s.dateFrom.isValid());
        QVERIFY(!s.dateTo.isValid());
        // The cell click sends OnlyNAN explicitly as false, not left unset.
        QCOMPARE(s.onlyNan.toBool(), false);
        QCOMPARE(listedFiles(*w), QList<int>{m_fMarch});

        // A preset after the click: the same fragment, the new period shown but not sent.
        const int reads = m_fileReads->count();
        // On 10 April, PrevMonth fills the edits with 1 to 31 March, yet the load keeps the
        // click's fragment and sends no period.
        w->SetDatePreset(DatePreset::PrevMonth);
        QCOMPARE(m_fileReads->count(), reads + 1);
        QCOMPARE(w->dtFrom->text(), QStringLiteral("01.03.2024"));
        QCOMPARE(w->dtTo->text(), QStringLiteral("31.03.2024"));
        s = sent();
        QCOMPARE(s.extSql.toString(), kAuditFragment);
        QVERIFY(!s.dateFrom.isValid() && !s.dateTo.isValid() && !s.comment.isValid());

        // "Перечитать": no fragment, the period and the free text again.
        w->sButton2->click();
        s = sent();
        QVERIFY(!s.extSql.isValid());
        QCOMPARE(s.dateFrom.toDateTime(), midnight(2024, 3, 1));
        QCOMPARE(s.dateTo.toDateTime(), midnight(2024, 4, 1));
        QCOMPARE(s.comment.toString(), QStringLiteral("март"));
        QCOMPARE(w->edFltFull->text(), QStringLiteral("Нет"));

        // A preset after a load without fragment stays without one; "Все время" lifts the bounds.
        w->edMegaText->clear();
        w->SetDatePreset(DatePreset::AllDates);
        s = sent();
        QVERIFY(!s.extSql.isValid() && !s.dateFrom.isValid() && !s.dateTo.isValid());
        // The edit may keep its dot mask while empty. Removing dots and blanks must leave nothing.
        QVERIFY(w->dtFrom->text().remove(u'.').trimmed().isEmpty());
        // With no bounds and no free text, the four files of m_ns are listed, and m_fOther of the
        // other business is not.
        QCOMPARE(listedFiles(*w), (QList<int>{m_fMarch, m_fApril, m_fTaxPlain, m_fQuote}));

        // The undetermined mode's "Перечитать" asks for the files without counterparties.
        w->cbNeopr->click();
        w->sButton2->click();
        QCOMPARE(sent().onlyNan.toBool(), true);
        // m_fMarch is missing because it has both a seller and a buyer. The second click on
        // cbNeopr then switches the mode back off.
        QCOMPARE(listedFiles(*w), (QList<int>{m_fApril, m_fTaxPlain, m_fQuote}));
        w->cbNeopr->click();
    }

    // No counterparty visible: the list is emptied here; asking the server with "" would
    // list every file. A preset then still knows the last fragment.
    void noVisibleCounterparty()
    {
        ScriptedUi ui(ScriptedUi::Strict); // no box expected
        auto w = openWindow();
        QVERIFY(w->cdsCAList->Locate(QStringLiteral("ObjName"), QStringLiteral("ООО Бета")));
        w->dbgCACellClick(column(*w, QStringLiteral("WorkType")));
        QCOMPARE(listedFiles(*w), QList<int>{m_fMarch});
        const int reads = m_fileReads->count();
        // No counterparty name contains this text, so the visible list is empty.
        w->FilterEdit->setText(QStringLiteral("нет такого"));
        // The visible ids come as an empty string, which the load treats as "nothing to list".
        QCOMPARE(w->FilteredObjectIds(), QVariant(QString()));
        // The fragment load makes no server read and only empties the list.
        w->LoadFileList(kAuditFragment, false);
        QCOMPARE(m_fileReads->count(), reads);
        QVERIFY(listedFiles(*w).isEmpty());
        // The preset makes no read either, but the parameter keeps the last fragment for the next
        // load.
        w->SetDatePreset(DatePreset::Today);
        QCOMPARE(m_fileReads->count(), reads);
        // The fragment is read from the dataset's own parameter, since no request went out.
        QCOMPARE(w->fFiles1->cdsFileList->Params().ParamByName(QStringLiteral("@ExtSQL"))->Value().toString(),
                 kAuditFragment);
        // The filter cleared: asked again, without the fragment and the period.
        w->dtFrom->SetDate(QDate());
        w->dtTo->SetDate(QDate());
        w->FilterEdit->clear();
        // Clearing both dates and the filter adds exactly one read, with neither the fragment nor
        // a period.
        QCOMPARE(m_fileReads->count(), reads + 1);
        QCOMPARE(listedFiles(*w), (QList<int>{m_fMarch, m_fApril, m_fTaxPlain, m_fQuote}));
    }

    void cellClicks_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("tree");
        QTest::addColumn<QString>("fragment");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QList<int>>("files");
        // The tree's text comes first, then ", " and the cell's condition. A name is shown as
        // "Юрлицо" with the value in quotes.
        QTest::newRow("name, after the tree's text")
            << QStringLiteral("ООО Альфа") << QStringLiteral("ObjName") << QStringLiteral("Продавец: Да")
            << kAlfaFragment << QStringLiteral("Продавец: Да, Юрлицо: 'ООО Альфа'") << QList<int>{m_fMarch};
        QTest::newRow("name alone") << QStringLiteral("ООО Альфа") << QStringLiteral("ObjName") << QString()
                                    << kAlfaFragment << QStringLiteral("Юрлицо: 'ООО Альфа'") << QList<int>{m_fMarch};
        QTest::newRow("one kind of activity")
            << QStringLiteral("ООО Бета") << QStringLiteral("WorkType") << QString() << kAuditFragment
            << QStringLiteral("Вид деятельности|Виды деятельности: Аудит") << QList<int>{m_fMarch};
        // The role column's title has two levels, joined by "|" in the shown text. Alfa's
        // isBayerStr cell holds "Да".
        QTest::newRow("a role, by its two-level title")
            << QStringLiteral("ООО Альфа") << QStringLiteral("isBayerStr") << QString()
            << QStringLiteral("AND (id_Seller in (SELECT id_Obj FROM VW_CA (NOLOCK) WHERE isBayerStr = 'Да')"
                              "OR id_Bayer in (SELECT id_Obj FROM VW_CA (NOLOCK) WHERE isBayerStr = 'Да'))")
            << QStringLiteral("Роли|Продавец: 'Да'") << QList<int>{m_fMarch};
        // Inside the fragment the apostrophe is doubled, 'ООО Д''Арт'. The shown text keeps it
        // single.
        QTest::newRow("a name with a quote finds its files")
            << QStringLiteral("ООО Д'Арт") << QStringLiteral("ObjName") << QString()
            << QStringLiteral("AND (id_Seller in (SELECT id_Obj FROM VW_CA (NOLOCK) WHERE ObjName = 'ООО Д''Арт')"
                              "OR id_Bayer in (SELECT id_Obj FROM VW_CA (NOLOCK) WHERE ObjName = 'ООО Д''Арт'))")
            << QStringLiteral("Юрлицо: 'ООО Д'Арт'") << QList<int>{m_fQuote};
        // Beta has no holding, so its CAName cell is empty. The fragment compares with '' and no
        // file matches.
        QTest::newRow("an empty affiliation")
            << QStringLiteral("ООО Бета") << QStringLiteral("CAName") << QString()
            << QStringLiteral("AND (id_Seller in (SELECT id_Obj FROM VW_CA (NOLOCK) WHERE CAName = '')"
                              "OR id_Bayer in (SELECT id_Obj FROM VW_CA (NOLOCK) WHERE CAName = ''))")
            << QStringLiteral("Принадлежность: ''") << QList<int>{};
    }
    void cellClicks()
    {
        QFETCH(QString, row);
        QFETCH(QString, field);
        QFETCH(QString, tree);
        QFETCH(QString, fragment);
        QFETCH(QString, shown);
        QFETCH(QList<int>, files);
        ScriptedUi ui(ScriptedUi::Strict); // no picker for a single value
        auto w = openWindow();
        // The tree text is set before the click, since the shown condition is built from it at the
        // moment of the click.
        w->TreeConditionText = tree;
        QVERIFY(w->cdsCAList->Locate(QStringLiteral("ObjName"), row));
        TColumnEh *c = column(*w, field);
        QVERIFY(c);
        w->dbgCACellClick(c);
        QCOMPARE(sent().extSql.toString(), fragment);
        QCOMPARE(w->edFltFull->text(), shown);
        QCOMPARE(listedFiles(*w), files);
        QVERIFY(ui.dialogs().isEmpty());
    }

    // "Аудит; Налоги": two lines offered; the chosen line goes into the fragment as the cell
    // holds it, leading blank included. Cancel loads nothing and leaves the condition text.
    void multiValueCell()
    {
        ScriptedUi ui(ScriptedUi::Strict);
        auto w = openWindow();
        QVERIFY(w->cdsCAList->Locate(QStringLiteral("ObjName"), QStringLiteral("ООО Альфа")));
        TField *kinds = w->cdsCAList->FieldByName(QStringLiteral("WorkType"));
        // Alfa's WorkType cell is overwritten in the window's dataset only. The click then reads
        // "Аудит; Налоги" from it.
        w->cdsCAList->Edit();
        kinds->SetAsString(QStringLiteral("Аудит; Налоги"));
        w->cdsCAList->Post();

        QStringList offered;
        QString title;
        int pickRow = 1;
        bool cancel = false;
        // The handler captures pickRow and cancel by reference, so each later click uses the
        // values they hold at that moment.
        ui.onDialog(QStringLiteral("TOneItemSelector"), [&](QDialog *d) -> int {
            title = d->windowTitle();
            auto *list = d->findChild<QListWidget *>(QStringLiteral("ListBox1"));
            offered.clear();
            for (int i = 0; i < list->count(); ++i)
                offered << list->item(i)->text();
            list->setCurrentRow(pickRow);
            // The chosen row is set before the dialog returns. On OK the window reads it as the
            // picked value.
            return cancel ? ui::mrCancel : ui::mrOk;
        });

        // A text set beforehand proves that a cancelled pick leaves edFltFull untouched.
        w->edFltFull->setText(QStringLiteral("прежнее"));
        int reads = m_fileReads->count();
        cancel = true;
        w->dbgCACellClick(column(*w, QStringLiteral("WorkType")));
        QCOMPARE(ui.dialogs().size(), 1);
        // Splitting "Аудит; Налоги" at ";" leaves " Налоги" with its blank. The list shows
        // "Налоги", but the fragment below keeps the blank.
        QCOMPARE(offered, (QStringList{QStringLiteral("Аудит"), QStringLiteral("Налоги")}));
        QCOMPARE(title, QStringLiteral("Выберите значение")); // the picker's own caption
        QCOMPARE(m_fileReads->count(), reads);
        QCOMPARE(w->edFltFull->text(), QStringLiteral("прежнее"));

        cancel = false;
        w->dbgCACellClick(column(*w, QStringLiteral("WorkType")));
        QCOMPARE(m_fileReads->count(), reads + 1);
        QCOMPARE(sent().extSql.toString(),
                 QStringLiteral("AND (WorkTypeName1 = ' Налоги'OR WorkTypeName2 = ' Налоги'OR WorkTypeName3 = ' Налоги'"
                                "OR WorkTypeName4 = ' Налоги'OR WorkTypeName5 = ' Налоги')"));
        // There are two blanks after the colon: the separator and the value's own leading blank.
        QCOMPARE(w->edFltFull->text(), QStringLiteral("Вид деятельности|Виды деятельности:  Налоги"));
        QCOMPARE(listedFiles(*w), QList<int>{m_fApril}); // not the file of "Налоги" without the blank

        pickRow = 0;
        w->dbgCACellClick(column(*w, QStringLiteral("WorkType")));
        QCOMPARE(sent().extSql.toString(), kAuditFragment);
        // Three dialogs in all: the cancelled one and the two picks.
        QCOMPARE(ui.dialogs().size(), 3);
    }

    // The buffer row gives the buffer fragment whatever the column: the buffer's files of
    // this business.
    void bufferRow()
    {
        // m_fOther of the other business is in the buffer, but the window lists only the buffer's
        // files of m_ns.
        fillBuffer({m_fApril, m_fQuote, m_fOther});
        ScriptedUi ui(ScriptedUi::Strict);
        auto w = openWindow();
        QTreeWidgetItem *node = bufferNode(*w);
        QVERIFY(node);
        // Choosing the buffer node makes the counterparty list a single row, the buffer row.
        w->fltTreeChange(node);
        QCOMPARE(currentObj(*w), BUFFER_CA_ID);
        const QString fragment = BufferFragment(m_user);
        // The fragment selects the file ids in VX_Buff for this user id.
        QCOMPARE(fragment, QStringLiteral("AND id_File in (select id_File from VX_Buff where id_User=%1)").arg(m_user));
        // Each column of the buffer row gives the same buffer fragment. The sent fragment is
        // cleared before each click so the check sees only that click's read.
        for (const char *field : {"ObjName", "WorkType", "RealWorkType", "isUsedStr"}) {
            resetSent();
            w->dbgCACellClick(column(*w, QString::fromLatin1(field)));
            QCOMPARE(sent().extSql.toString(), fragment);
            QCOMPARE(listedFiles(*w), (QList<int>{m_fApril, m_fQuote}));
        }
        // The shown text follows the last column clicked, isUsedStr, whose cell in the buffer row
        // is empty.
        QCOMPARE(w->edFltFull->text(), QStringLiteral("Активен: ''"));
    }

    void clearBuffer_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("question");
        // The question carries the buffer count, as in "3 файлов" for three files.
        QTest::newRow("three files, Yes") << 3 << int(ui::mrYes) << QStringLiteral("Хотите удалить из буфера 3 файлов");
        QTest::newRow("three files, No") << 3 << int(ui::mrNo) << QStringLiteral("Хотите удалить из буфера 3 файлов");
        // With an empty buffer the question text is empty, yet a Yes still calls VX_BuffClear.
        QTest::newRow("empty buffer, Yes still clears") << 0 << int(ui::mrYes) << QString();
    }
    void clearBuffer()
    {
        QFETCH(int, files);
        QFETCH(int, answer);
        QFETCH(QString, question);
        // Takes the first "files" ids of the three, so 0 gives an empty buffer.
        fillBuffer(QList<int>{m_fMarch, m_fApril, m_fQuote}.mid(0, files));
        ScriptedUi ui(ScriptedUi::Strict);
        auto w = openWindow();
        w->fltTreeChange(bufferNode(*w));
        // The spy is set up after the window is built, so only the clear's count refresh is
        // recorded.
        QSignalSpy counts(m_dm.get(), &TDM::BuffCountChanged);
        const int clears = m_clears->count();
        const int reads = m_fileReads->count();
        // The next message box gets this answer.
        ui.answer(ui::ModalResult(answer));
        w->aBuffClearExecute();

        QCOMPARE(ui.messages().size(), 1);
        const ui::MessageRequest &box = ui.messages().constFirst();
        QCOMPARE(box.text, question);
        QCOMPARE(box.caption, QStringLiteral("Подтвердите учистку буфера"));
        QCOMPARE(box.buttons, ui::Buttons::YesNo);
        QCOMPARE(box.icon, ui::Icon::Question);
        QCOMPARE(box.owner, w.get());
        const bool yes = answer == ui::mrYes;
        // VX_BuffClear is called only on Yes. On No the buffer keeps its files.
        QCOMPARE(m_clears->count(), clears + (yes ? 1 : 0));
        QCOMPARE(bufferCount(), yes ? 0 : files);
        // Only after a Yes is the file list read again, with the buffer fragment, and it comes
        // back empty.
        QCOMPARE(m_fileReads->count(), reads + (yes ? 1 : 0));
        if (yes) {
            QCOMPARE(sent().extSql.toString(), BufferFragment(m_user));
            QVERIFY(listedFiles(*w).isEmpty());
        }
        // The count is refreshed whatever the answer.
        QCOMPARE(counts.size(), 1);
        // The signal carries the new count: 0 after Yes, the unchanged count after No.
        QCOMPARE(counts.constFirst().constFirst().toInt(), yes ? 0 : files);
    }

    // A refused VX_BuffClear reaches the caller; the count is then not refreshed.
    void clearBufferFails()
    {
        fillBuffer({m_fMarch});
        ScriptedUi ui(ScriptedUi::Strict);
        auto w = openWindow();
        QSignalSpy counts(m_dm.get(), &TDM::BuffCountChanged);
        // VX_BuffClear now fails with this text. init's serve() restores it for later tests.
        m_clears->refuse(QStringLiteral("Буфер занят"));
        // The confirmation is answered Yes, and the question for one file must read as given.
        ui.answer(ui::mrYes, QStringLiteral("Хотите удалить из буфера 1 файлов"));
        // The server's refusal leaves aBuffClearExecute as an EServerError. No count signal
        // follows, and the file stays in the buffer.
        QVERIFY_THROWS_EXCEPTION(EServerError, w->aBuffClearExecute());
        QCOMPARE(counts.size(), 0);
        QCOMPARE(bufferCount(), 1);
    }

    // The status-bar click's step once the window is open: the "Буфер" node chosen and the
    // buffer listed; with the node already chosen the counterparty list is read again.
    void showBuffer()
    {
        ScriptedUi ui(ScriptedUi::Strict); // no box expected
        // m_fOther, of the other business, is not listed after ShowBuffer.
        fillBuffer({m_fMarch, m_fOther});
        auto w = openWindow();
        QVERIFY(w->cdsCAList->Locate(QStringLiteral("ObjName"), QStringLiteral("ООО Бета")));
        // A name cell click leaves a condition shown, which ShowBuffer must replace with "Нет".
        w->dbgCACellClick(column(*w, QStringLiteral("ObjName")));
        QVERIFY(w->edFltFull->text() != QStringLiteral("Нет"));
        int ca = m_caReads->count();
        // ShowBuffer chooses the "Буфер" node, reads the counterparty list once and lists the
        // buffer's files.
        w->ShowBuffer();
        QCOMPARE(w->edFltFull->text(), QStringLiteral("Нет")); // the cell's condition is gone
        QCOMPARE(w->fltTree->currentItem(), bufferNode(*w));
        QCOMPARE(m_caReads->count(), ca + 1);
        QCOMPARE(currentObj(*w), BUFFER_CA_ID);
        QCOMPARE(sent().extSql.toString(), BufferFragment(m_user));
        QCOMPARE(listedFiles(*w), QList<int>{m_fMarch});

        // Already chosen, with the list lost since: read again, the buffer listed again.
        fillBuffer({m_fMarch, m_fApril});
        // Closing the list leaves the node chosen but the list gone. ShowBuffer must then read the
        // list and the buffer's new contents again.
        w->cdsCAList->Close();
        ca = m_caReads->count();
        const int reads = m_fileReads->count();
        w->ShowBuffer();
        QCOMPARE(m_caReads->count(), ca + 1);
        QCOMPARE(m_fileReads->count(), reads + 1);
        QCOMPARE(currentObj(*w), BUFFER_CA_ID);
        QCOMPARE(sent().extSql.toString(), BufferFragment(m_user));
        QCOMPARE(listedFiles(*w), (QList<int>{m_fMarch, m_fApril}));
    }
};

// QTEST_MAIN creates the application object the window tests need and runs the slots in
// declaration order, with init before each test.
QTEST_MAIN(TestArchiveDataListFiles)
#include "tst_archive_datalist_files.moc"
