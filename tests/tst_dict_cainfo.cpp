// The counterparty statistics frame against a real server on 127.0.0.1: the lines of one
// counterparty, their look, the commands each line allows, and the files report behind a line
// (the viewer answered by the scripted answerer, its query read from the frame inside it).

#include "support/ClientSandbox.h"
#include "support/ScriptedUi.h"
#include "support/StandInMainWindow.h"
#include "support/TestServer.h"

#include "archive/frFiles.h"
#include "archive/uRep.h"
#include "core/uDM.h"
#include "dictionaries/frCAInfo.h"
#include "dictionaries/uObjProp.h"
#include "core/uImageList.h"

#include "dataset/TClientDataSet.h"
#include "dataset/TParam.h"
#include "grid/TDBGrid.h"
#include "remote/TSocketConnection.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QMenu>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

// Login and password of the only user the server gets in initTestCase, used again by logIn.
const QString kLogin = QStringLiteral("anna");
const QString kPassword = QStringLiteral("пароль-1");

// The ids the fragments' examples name: the counterparty shown, a partner, a kind of activity.
constexpr int kCenter = 5, kPartner = 9, kOther = 7, kAudit = 12;

// What the viewer was given and what it listed.
struct Report
{
    // The values of the viewer list's @ExtSQL, @CAIDList and @OnlyNAN params as they stood while
    // the dialog was shown; files holds that list's id_File values, sorted ascending so they can
    // be compared with m_withPartner or m_withAudit.
    QVariant extSql, caidList, onlyNan;
    QList<int> files;
};

} // namespace

class TestDictCAInfo : public QObject
{
    Q_OBJECT

    std::unique_ptr<ClientSandbox> m_sandbox;
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TDM> m_dm;
    std::unique_ptr<StandInMainWindow> m_main;
    int m_ns = 0;
    // File ids the detail test expects. m_withPartner holds the files between kCenter and kPartner
    // in either role. m_withAudit holds the files with kCenter on either side and work type
    // kAudit, sorted once filled.
    QList<int> m_withPartner, m_withAudit;

    // Writes one undeleted Obj row under m_ns with the given id, ExtID and name; the caller picks
    // the id, so the test constants match the server rows.
    void entry(int id, int ext, const QString &name)
    {
        m_server->exec(
            QStringLiteral("INSERT INTO Obj (id_Obj, ExtID, ObjName, id_NS, Deleted) VALUES (?, ?, ?, ?, 0)"),
            {id, ext, name, m_ns});
    }
    // Inserts one Files row with both dates on the same day, seller and buyer ids, and kind in
    // id_WorkType (null when omitted). The value exec returns is kept as the file's id and
    // compared later with the viewer's id_File values.
    int file(int seller, int buyer, const QVariant &kind = QVariant())
    {
        return m_server->exec(
            QStringLiteral("INSERT INTO Files (id_NS, DateCreate, DocDate, id_Seller, id_Bayer, id_WorkType) "
                           "VALUES (?, '2026-01-10T00:00:00', '2026-01-10T00:00:00', ?, ?, ?)"),
            {m_ns, seller, buyer, kind});
    }

    // Moves the frame's list to the line that names id (tag as the server wrote it).
    static bool gotoLine(TfCAInfo &f, const QVariant &aid, const QString &atext = QString())
    {
        // A non-empty atext wins and aid is ignored; otherwise the row is found by AID. Locate's
        // false for no match is what the callers check with QVERIFY.
        if (!atext.isEmpty())
            return f.cdsCAInfo->Locate(QStringLiteral("Atext"), atext);
        return f.cdsCAInfo->Locate(QStringLiteral("AID"), aid);
    }

    // Runs "Детализация" on the current line; the viewers it opened, in order.
    static QList<Report> detail(TfCAInfo &f)
    {
        // Holds one Report for each TRep the command opened, so an empty list means aDet opened no
        // viewer.
        QList<Report> out;
        ScriptedUi ui(ScriptedUi::Strict);
        // The handler runs while the viewer is up, so its file list and params are read before the
        // Cancel answer closes it.
        ui.onDialog(QStringLiteral("TRep"), [&](QDialog *d) {
            TClientDataSet *list = qobject_cast<TRep *>(d)->fFiles1->cdsFileList;
            Report r;
            r.extSql = list->Params().ParamByName(QStringLiteral("@ExtSQL"))->Value();
            r.caidList = list->Params().ParamByName(QStringLiteral("@CAIDList"))->Value();
            r.onlyNan = list->Params().ParamByName(QStringLiteral("@OnlyNAN"))->Value();
            // Collects every listed file id; the column index comes from the field name, so the
            // field order of the server's answer does not matter.
            for (int row = 0; row < list->RecordCount(); ++row)
                r.files << list->ValueAt(row, list->FieldByName(QStringLiteral("id_File"))->Index()).toInt();
            std::sort(r.files.begin(), r.files.end());
            out << r;
            // Cancel closes the viewer without further action; out is already filled when trigger
            // returns.
            return int(ui::mrCancel);
        });
        f.aDet->trigger();
        return out;
    }

private slots:
    void initTestCase()
    {
        // Qt's test mode points the standard locations at test folders, so the sandbox does not
        // touch the user's own settings.
        QStandardPaths::setTestModeEnabled(true);
        m_sandbox = std::make_unique<ClientSandbox>();
        QVERIFY(m_sandbox->isValid());
        m_server = std::make_unique<TestServer>();
        m_ns = m_server->addBusiness(QStringLiteral("Ромашка"));
        m_server->addUser(kLogin, kPassword, false, {m_ns});
        entry(kCenter, 300, QStringLiteral("ООО Центр"));
        entry(kOther, 300, QStringLiteral("Берёза"));
        entry(kPartner, 300, QStringLiteral("Ясень"));
        entry(kAudit, 200, QStringLiteral("Аудит"));
        // The counterparty in both roles; one file between the two others does not concern it.
        m_withPartner << file(kCenter, kPartner, kAudit) << file(kPartner, kCenter);
        // Worked numbers: A = file(5 sells, 9 buys, kind 12), B = file(9 sells, 5 buys), C =
        // file(7 sells, 5 buys, kind 12), D = file(9 sells, 7 buys, kind 12). This gives
        // m_withPartner = {A, B} and m_withAudit = {A, C}. These are also the counts loadedLines
        // expects: 3 in all, 1 as seller, 2 as buyer, Берёза 1, Ясень 2, Аудит 2.
        m_withAudit << m_withPartner.first() << file(kOther, kCenter, kAudit);
        file(kPartner, kOther, kAudit);
        std::sort(m_withAudit.begin(), m_withAudit.end());
        // All rows are in place before the server starts listening.
        m_server->start();

        m_dm = std::make_unique<TDM>();
        EnsureImageList();
        // The data module logs in over the server's chosen port; every later LoadInfo goes through
        // this connection.
        QVERIFY(ClientSandbox::logIn(*m_dm, m_server->port(), kLogin, kPassword));
        m_main = std::make_unique<StandInMainWindow>();
        m_main->ns = m_ns;
        m_dm->SetMainForm(m_main.get(), m_main.get());
    }

    void cleanupTestCase()
    {
        // The data module still points at the main window, so that link is cleared and rsCA closed
        // before the module goes. The module is released before the window and the server, and the
        // sandbox goes last.
        m_dm->SetMainForm(nullptr, nullptr);
        m_dm->rsCA->Close();
        m_dm.reset();
        m_main.reset();
        m_server.reset();
        m_sandbox.reset();
    }

    // The designed look: two titled columns, the popup menu's order, the commands' texts.
    void frameLook()
    {
        TfCAInfo f;
        QCOMPARE(f.dbgCAInfo->ColumnCount(), 2);
        QCOMPARE(f.dbgCAInfo->Columns(0)->FieldName(), QStringLiteral("Atext"));
        QCOMPARE(f.dbgCAInfo->Columns(0)->TitleCaption(), QStringLiteral("Показатель"));
        QCOMPARE(f.dbgCAInfo->Columns(0)->Width(), 343);
        QCOMPARE(f.dbgCAInfo->Columns(1)->FieldName(), QStringLiteral("Cnt"));
        QCOMPARE(f.dbgCAInfo->Columns(1)->TitleCaption(), QStringLiteral("Кол-во"));
        QCOMPARE(f.dbgCAInfo->Columns(1)->Width(), 70);
        const QList<QAction *> items = f.PopupMenu1->actions();
        QCOMPARE(items.size(), 4);
        QCOMPARE(items.at(0), f.aGoToCA);
        QCOMPARE(items.at(1), f.aOpenCA);
        QVERIFY(items.at(2)->isSeparator());
        QCOMPARE(items.at(3), f.aDet);
        QCOMPARE(f.aGoToCA->text(), QStringLiteral("Перейти к юрлицу"));
        QCOMPARE(f.aOpenCA->text(), QStringLiteral("Открыть юрлицо"));
        QCOMPARE(f.aDet->text(), QStringLiteral("Детализация"));
        // All three commands carry an icon from the image list, and each stays disabled until
        // LoadInfo has brought a line.
        for (QAction *a : {f.aDet, f.aOpenCA, f.aGoToCA}) {
            QVERIFY(!a->icon().isNull());
            QVERIFY(!a->isEnabled()); // nothing loaded yet
        }
    }

    // The rules in order: a blank text, then a blank inside the text, then no AID.
    void rowStyles_data()
    {
        // Worked cases: "   " with id 3 is a Spacer because blank text is checked first.
        // "Документов всего" with id 3 is a Heading because a text without a leading blank is
        // judged before AID. " Ясень" is a Group without an AID but Plain with 9.
        QTest::addColumn<QString>("atext");
        QTest::addColumn<QVariant>("aid");
        QTest::addColumn<int>("kind");
        using K = TfCAInfo::LineKind;
        QTest::newRow("spacer") << "" << QVariant() << int(K::Spacer);
        QTest::newRow("blanks with an id") << "   " << QVariant(3) << int(K::Spacer);
        QTest::newRow("heading") << "Документов всего" << QVariant() << int(K::Heading);
        QTest::newRow("heading before its id") << "Документов всего" << QVariant(3) << int(K::Heading);
        QTest::newRow("group") << "Контрагенты" << QVariant() << int(K::Group);
        QTest::newRow("leading blank, no id") << " Ясень" << QVariant() << int(K::Group);
        QTest::newRow("named line") << " Ясень" << QVariant(9) << int(K::Plain);
        QTest::newRow("one word with an id") << "Ясень" << QVariant(9) << int(K::Plain);
    }
    void rowStyles()
    {
        QFETCH(QString, atext);
        QFETCH(QVariant, aid);
        QFETCH(int, kind);
        // LineKindOf is static and needs no server or frame.
        QCOMPARE(int(TfCAInfo::LineKindOf(atext, aid)), kind);
    }

    // The server's lines as the frame draws them.
    void loadedLines()
    {
        TfCAInfo f;
        f.LoadInfo(kCenter);
        TClientDataSet *ds = f.cdsCAInfo;
        QCOMPARE(f.CAId(), kCenter);
        QVERIFY(ds->Active());
        // After loading, the current record is the first one (RecNo counts from 1).
        QCOMPARE(ds->RecNo(), 1);
        QStringList lines;
        for (int row = 0; row < ds->RecordCount(); ++row) {
            const TfCAInfo::CellLook look = f.RowLook(row);
            // Each line is coded as text|count|look; "-" marks a row whose look sets no
            // background, as the counterparty and activity rows do.
            lines << QStringLiteral("%1|%2|%3%4")
                         .arg(ds->ValueAt(row, ds->FieldByName(QStringLiteral("Atext"))->Index()).toString(),
                              ds->ValueAt(row, ds->FieldByName(QStringLiteral("Cnt"))->Index()).toString(),
                              look.Bold ? QStringLiteral("bold ") : QString(),
                              look.Background.isValid() ? look.Background.name() : QStringLiteral("-"));
        }
        const QString heading = TfCAInfo::LookOf(TfCAInfo::LineKind::Heading).Background.name();
        const QString group = TfCAInfo::LookOf(TfCAInfo::LineKind::Group).Background.name();
        // Spacer rows are drawn in the palette's Base colour, not in a colour of their own.
        const QString window = QApplication::palette().color(QPalette::Base).name();
        QCOMPARE(lines, (QStringList{
                            "Документов всего|3|bold " + heading,
                            "Документов как продавец|1|bold " + heading,
                            "Документов как покупатель|2|bold " + heading,
                            "||" + window,
                            "Контрагенты||bold " + group,
                            " Берёза|1|-",
                            " Ясень|2|-",
                            "||" + window,
                            "Тематика||bold " + group,
                            " Аудит|2|-",
                        }));
        // Heading and group must differ, or the pixel checks below could not tell them apart.
        QVERIFY(heading != group);

        // The grid draws them (row 0 is current and drawn as chosen, so it is left out).
        f.resize(500, 400);
        // grab renders the whole grid into an image, including header and frame, hence the
        // viewport mapping below.
        const QImage shot = f.dbgCAInfo->grab().toImage();
        const int atext = ds->FieldByName(QStringLiteral("Atext"))->Index(); // the model has every field
        auto background = [&](int row) {
            const QRect cell = f.dbgCAInfo->visualRect(f.dbgCAInfo->model()->index(row, atext));
            // Samples 3 pixels inside the right edge of the Atext cell, at mid height, away from
            // the text; the point is mapped from viewport to grid coordinates.
            const QPoint at = f.dbgCAInfo->viewport()->mapTo(f.dbgCAInfo, QPoint(cell.right() - 3, cell.center().y()));
            // The image is in device pixels, so the logical point is scaled by its device pixel
            // ratio.
            return QColor(shot.pixel(at * shot.devicePixelRatio())).name();
        };
        // Row 1 is a heading, row 4 a group and row 3 a spacer, per the list compared above.
        QCOMPARE(background(1), heading);
        QCOMPARE(background(4), group);
        QCOMPARE(background(3), window);
    }

    // Which commands each line allows, with and without an owning dictionary frame.
    void commands_data()
    {
        QTest::addColumn<bool>("owner");
        QTest::addColumn<QString>("atext"); // the line to stand on
        QTest::addColumn<QString>("tag");   // written over the line's tag when not empty
        QTest::addColumn<bool>("det");
        QTest::addColumn<bool>("goTo");
        QTest::addColumn<bool>("openRule");
        // Every case runs alone and with an owner. Only the counterparty lines with an owner allow
        // "Перейти к юрлицу"; "Открыть юрлицо" depends on the line alone.
        for (bool owner : {false, true}) {
            const QByteArray w = owner ? "owner: " : "alone: ";
            QTest::newRow(w + "heading") << owner << "Документов всего" << "" << false << false << false;
            QTest::newRow(w + "group") << owner << "Контрагенты" << "" << false << false << false;
            QTest::newRow(w + "counterparty") << owner << " Ясень" << "" << true << owner << true;
            QTest::newRow(w + "capitals") << owner << " Ясень" << "ID_CA" << true << owner << true;
            QTest::newRow(w + "kind of activity") << owner << " Аудит" << "" << true << false << false;
            // A tag other than the counterparty one still allows "Детализация" but neither
            // counterparty command.
            QTest::newRow(w + "other tag") << owner << " Ясень" << "id_Doc" << true << false << false;
        }
    }
    void commands()
    {
        QFETCH(bool, owner);
        QFETCH(QString, atext);
        QFETCH(QString, tag);
        QFETCH(bool, det);
        QFETCH(bool, goTo);
        QFETCH(bool, openRule);
        TfCAInfo f;
        QList<int> movedTo;
        // The owner's callback records each id it is told to move to.
        if (owner)
            f.SetOwnerDict([&](int id) { movedTo << id; });
        f.LoadInfo(kCenter);
        QVERIFY(gotoLine(f, QVariant(), atext));
        if (!tag.isEmpty()) {
            // Overwrites the current line's Tag in the client dataset only; the action states
            // checked next follow the posted value.
            f.cdsCAInfo->Edit();
            f.cdsCAInfo->FieldByName(QStringLiteral("Tag"))->SetAsString(tag);
            f.cdsCAInfo->Post();
        }
        QCOMPARE(f.aDet->isEnabled(), det);
        QCOMPARE(f.aGoToCA->isEnabled(), goTo);
        // The static rule, fed the current AID, Tag and owner flag, must agree with the open
        // action's state.
        const TfCAInfo::Commands rule = TfCAInfo::CommandsFor(f.cdsCAInfo->FieldByName(QStringLiteral("AID"))->Value(),
                                                              f.cdsCAInfo->FieldByName(QStringLiteral("Tag"))->AsString(),
                                                              owner);
        QCOMPARE(rule.OpenCA, openRule);
        // "Открыть юрлицо" follows its rule; the double click opens the counterparty's card
        // (modeless, told to this frame) exactly when it is enabled.
        QCOMPARE(f.aOpenCA->isEnabled(), openRule);
        {
            ScriptedUi ui(ScriptedUi::Strict);
            // The signal is emitted directly, so no window or mouse is needed.
            emit f.dbgCAInfo->dblClick();
            const QList<TObjProp *> cards = ClientSandbox::shownWindows<TObjProp>();
            QCOMPARE(cards.size(), openRule ? 1 : 0);
            for (TObjProp *card : cards) {
                QCOMPARE(card->IdObj(), kPartner);
                QCOMPARE(card->NotifyWnd(), &f);
                card->close();
            }
            // Deletions deferred while the card closed are carried out here, before the next row
            // looks for shown cards.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        // QAction::trigger does nothing on a disabled action, so movedTo stays empty whenever goTo
        // is false.
        f.aGoToCA->trigger();
        QCOMPARE(movedTo, goTo ? QList<int>{kPartner} : QList<int>{});
    }

    // "Детализация": the fragment by the line's tag, sent with OnlyNAN False and "" as the
    // counterparty list; the viewer lists exactly the files behind the line.
    void detail_data()
    {
        QTest::addColumn<QString>("atext");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("fragment"); // empty: no viewer
        QTest::addColumn<QString>("files");    // "partner" or "audit"
        // Expected for " Ясень": files where 5 buys and 9 sells, or 5 sells and 9 buys. The text
        // is compared exactly as written.
        const QString link = QStringLiteral(
            "AND ( (id_Bayer = 5 AND id_Seller in (SELECT id_Obj FROM VW_CA X1 (NOLOCK) WHERE X1.id_Obj = 9))OR"
            "(id_Seller = 5 AND id_Bayer in (SELECT id_Obj FROM VW_CA X2 (NOLOCK) WHERE X2.id_Obj = 9)))");
        QTest::newRow("counterparty") << " Ясень" << "" << link << "partner";
        QTest::newRow("capitals") << " Ясень" << "ID_CA" << link << "partner";
        // Expected for " Аудит": work type 12 in any of the five work type columns, with 5 as
        // buyer or seller.
        QTest::newRow("kind of activity")
            << " Аудит" << ""
            << "AND (id_WorkType = 12OR id_WorkType2 = 12OR id_WorkType3 = 12OR id_WorkType4 = 12OR "
               "id_WorkType5 = 12) AND (id_Bayer = 5 OR id_Seller = 5)"
            << "audit";
        QTest::newRow("other tag") << " Ясень" << "id_Doc" << "" << "";
    }
    void detail()
    {
        QFETCH(QString, atext);
        QFETCH(QString, tag);
        QFETCH(QString, fragment);
        QFETCH(QString, files);
        TfCAInfo f;
        f.LoadInfo(kCenter);
        QVERIFY(gotoLine(f, QVariant(), atext));
        if (!tag.isEmpty()) {
            f.cdsCAInfo->Edit();
            f.cdsCAInfo->FieldByName(QStringLiteral("Tag"))->SetAsString(tag);
            f.cdsCAInfo->Post();
        }
        const QList<Report> reports = detail(f);
        // An empty fragment means the line's tag has no fragment, and aDet must open no viewer at
        // all.
        if (fragment.isEmpty()) {
            QVERIFY(reports.isEmpty());
            return;
        }
        QCOMPARE(reports.size(), 1);
        const Report &r = reports.first();
        QCOMPARE(r.extSql.toString(), fragment);
        QCOMPARE(r.onlyNan, QVariant(false));
        // The counterparty list must be an empty string, not null: null, type and value are each
        // checked.
        QVERIFY(!r.caidList.isNull());
        QCOMPARE(r.caidList.typeId(), QMetaType::QString);
        QCOMPARE(r.caidList.toString(), QString());
        QCOMPARE(r.files, files == QLatin1String("partner") ? m_withPartner : m_withAudit);
    }

    // Last: with the server gone the statistics stay empty, say nothing and leave a log line.
    void loadWithServerStopped()
    {
        TfCAInfo f;
        // With an owner, the go-to command is enabled on the partner's line, so the later check
        // shows that the failed load cleared it.
        f.SetOwnerDict([](int) {});
        f.LoadInfo(kCenter);
        QVERIFY(gotoLine(f, kPartner));
        QVERIFY(f.aGoToCA->isEnabled());
        // Counts the log lines before the stop, so exactly one new line can be proved.
        const int before = int(ClientSandbox::logLines().size());
        m_server->stop();
        ScriptedUi ui(ScriptedUi::Strict);
        f.LoadInfo(kOther);
        // The failed load shows no message of any kind through the scripted answerer.
        QVERIFY(ui.messages().isEmpty());
        QCOMPARE(f.CAId(), kOther);
        // Either an inactive dataset or an empty one counts as empty statistics.
        QVERIFY(!f.cdsCAInfo->Active() || f.cdsCAInfo->IsEmpty());
        QVERIFY(!f.aDet->isEnabled());
        QVERIFY(!f.aGoToCA->isEnabled());
        const QStringList log = ClientSandbox::logLines();
        QCOMPARE(int(log.size()), before + 1);
        QVERIFY2(log.first().contains(QStringLiteral("Статистика не загружена")), qPrintable(log.first()));
    }
};

// Qt Test's main creates the application object and runs the slots in order.
QTEST_MAIN(TestDictCAInfo)
#include "tst_dict_cainfo.moc"
