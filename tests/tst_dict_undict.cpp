// The dictionary frame against a real server on 127.0.0.1: what one dictionary lists, the text
// filter, the commands' states, deleting (and a refused delete), the exclusion list, a saved
// card's message, the details panel of counterparties and the keys its settings go under.

#include "support/ClientSandbox.h"
#include "support/ScriptedUi.h"
#include "support/StandInMainWindow.h"
#include "support/TestServer.h"

#include "archive/frFiles.h"
#include "core/foMyFunc.h"
#include "core/uDM.h"
#include "dictionaries/frCAInfo.h"
#include "dictionaries/frUnDict.h"
#include "dictionaries/uObjProp.h"
#include "core/uImageList.h"

#include "dataset/TClientDataSet.h"
#include "dataset/TParam.h"
#include "grid/TDBGridEh.h"
#include "remote/TSocketConnection.h"
#include "ui/Clipboard.h"
#include "ui/Registry.h"
#include "ui/WindowMessages.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QMenu>
#include <QSplitter>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <memory>

namespace {

const QString kLogin = QStringLiteral("vera");
const QString kPassword = QStringLiteral("пароль-7");

// The window a frame lives in: its class names the frame's registry keys.
class TTestHost : public QWidget
{
    Q_OBJECT
public:
    TTestHost() { resize(700, 500); }
};

QStringList names(const TfUnDict &f)
{
    QStringList out;
    TClientDataSet *ds = f.cdsObjGetList;
    for (int row = 0; row < ds->RecordCount(); ++row)
        out << ds->ValueAt(row, ds->FieldByName(QStringLiteral("ObjName"))->Index()).toString();
    return out;
}

} // namespace

class TestDictUnDict : public QObject
{
    Q_OBJECT

    std::unique_ptr<ClientSandbox> m_sandbox;
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TDM> m_dm;
    std::unique_ptr<StandInMainWindow> m_main;
    int m_ns = 0, m_ns2 = 0;
    int m_alpha = 0, m_beta = 0, m_gamma = 0, m_shared = 0, m_gone = 0, m_parent = 0, m_kind = 0;
    TestServer::Probe *m_caInfoReads = nullptr, *m_listReads = nullptr, *m_fileReads = nullptr;

    int entry(const QVariant &ns, int ext, const QString &name, const QString &fileName = QString())
    {
        const int id = m_server->addEntry(ns, name, ext);
        if (!fileName.isEmpty())
            m_server->exec(QStringLiteral("UPDATE Obj SET FileName = ? WHERE id_Obj = ?"), {fileName, id});
        return id;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_sandbox = std::make_unique<ClientSandbox>();
        QVERIFY(m_sandbox->isValid());
        m_server = std::make_unique<TestServer>();
        m_ns = m_server->addBusiness(QStringLiteral("Ромашка"));
        m_ns2 = m_server->addBusiness(QStringLiteral("Лютик"));
        m_server->addUser(kLogin, kPassword, false, {m_ns, m_ns2});

        // Counterparties of the business, one of them found only by its kind of activity,
        // one only by its affiliation, one deleted; one of the other business.
        m_parent = entry(m_ns, 250, QStringLiteral("Холдинг Север"));
        m_kind = entry(m_ns, 200, QStringLiteral("Логистика"));
        m_alpha = entry(m_ns, 300, QStringLiteral("ООО АЛЬФА"), QStringLiteral("alfa"));
        m_beta = entry(m_ns, 300, QStringLiteral("Бета"));
        m_gamma = entry(m_ns, 300, QStringLiteral("Гамма"));
        m_server->exec(QStringLiteral("INSERT INTO ObjWorkType (id_Obj, id_WorkType) VALUES (?, ?)"), {m_beta, m_kind});
        m_server->exec(QStringLiteral("UPDATE Obj SET PID = ? WHERE id_Obj = ?"), {m_parent, m_gamma});
        m_gone = entry(m_ns, 300, QStringLiteral("Удалённый"));
        m_server->exec(QStringLiteral("UPDATE Obj SET Deleted = 1 WHERE id_Obj = ?"), {m_gone});
        entry(m_ns2, 300, QStringLiteral("Чужой"));
        // A currency shared by every business, one of the business.
        m_shared = entry(QVariant(), 1000, QStringLiteral("Рубль"));
        entry(m_ns, 1000, QStringLiteral("Юань"));
        // Alpha as seller and as buyer.
        for (auto [seller, buyer] : {std::pair{m_alpha, m_beta}, std::pair{m_gamma, m_alpha}}) {
            const int file = m_server->addFile(m_ns);
            m_server->exec(QStringLiteral("UPDATE Files SET id_Seller = ?, id_Bayer = ? WHERE id_File = ?"),
                           {seller, buyer, file});
        }
        m_caInfoReads = &m_server->probe(QStringLiteral("dsCAInfo"));
        m_listReads = &m_server->probe(QStringLiteral("dsObjGetList"));
        m_fileReads = &m_server->probe(QStringLiteral("dsFileList"));
        m_server->start();

        m_dm = std::make_unique<TDM>();
        EnsureImageList();
        QVERIFY(ClientSandbox::logIn(*m_dm, m_server->port(), kLogin, kPassword));
        m_main = std::make_unique<StandInMainWindow>();
        m_main->ns = m_ns;
        m_dm->SetMainForm(m_main.get(), m_main.get());
    }

    void cleanupTestCase()
    {
        m_dm->SetMainForm(nullptr, nullptr);
        m_dm->rsCA->Close();
        m_dm.reset();
        m_main.reset();
        m_server.reset();
        m_sandbox.reset();
    }

    void init()
    {
        m_main->ns = m_ns;
        m_main->texts.clear();
    }

    // The designed frame: columns, commands, menu, tool bar.
    void design()
    {
        TTestHost host;
        TfUnDict f(&host);
        struct Col
        {
            const char *field, *title;
            int width;
            bool visible;
        };
        const Col cols[] = {
            {"ObjName", "Название", 169, true},
            {"PName", "Принадлежность", 120, false},
            {"FileName", "Текст для файла", 81, true},
            {"DateStart", "Дата|С", -1, false},
            {"DateStop", "Дата|По", -1, false},
            {"WorkType", "Вид деятельности|Виды деятельности", 120, false},
            {"RealWorkType", "Вид деятельности|Тематика", 120, false},
            {"isSellerStr", "Роли|Покупатель", 75, false},
            {"isBayerStr", "Роли|Продавец", 87, false},
        };
        QCOMPARE(f.DBGridEh1->Columns().Count(), 9);
        for (int i = 0; i < 9; ++i) {
            TColumnEh *c = f.DBGridEh1->Columns().Items(i);
            QCOMPARE(c->FieldName(), QString::fromLatin1(cols[i].field));
            QCOMPARE(c->Title().Caption(), QString::fromUtf8(cols[i].title));
            if (cols[i].width > 0)
                QCOMPARE(c->Width(), cols[i].width);
            QCOMPARE(c->Visible(), cols[i].visible);
            QCOMPARE(c->Title().TitleButton(), i < 5);
        }
        struct Act
        {
            QAction *action;
            const char *text;
            int image;
            bool enabled;
        };
        const Act acts[] = {
            {f.aNewObj, "Добавить", IMG_ADD, true},
            {f.aEditObj, "Редактировать", IMG_EDIT, false},
            {f.aCopy, "Копировать", IMG_FILE_COPY, false},
            {f.aDelObj, "Удалить", IMG_DELETE, false},
            {f.aRefresh, "Обновить", IMG_REFRESH, true},
        };
        for (const Act &a : acts) {
            QCOMPARE(a.action->text(), QString::fromUtf8(a.text));
            QCOMPARE(a.action->icon().cacheKey(), ImageAt(a.image).cacheKey());
            QCOMPARE(a.action->isEnabled(), a.enabled);
        }
        QCOMPARE(f.ToolBar1->actions(), (QList<QAction *>{f.aNewObj, f.aEditObj, f.aCopy, f.aDelObj, f.aRefresh}));
        QCOMPARE(f.pmUnDic->actions(), (QList<QAction *>{f.aNewObj, f.aEditObj, f.aCopy, f.aDelObj}));
        QCOMPARE(f.DBGridEh1->PopupMenu(), f.pmUnDic);
        QCOMPARE(f.sLabel1->text(), QStringLiteral("Фильтр"));
        QCOMPARE(f.btnName->text(), QStringLiteral("<="));
        QCOMPARE(f.sPageControl1->tabText(0), QStringLiteral("Статистика"));
        QCOMPARE(f.sPageControl1->tabText(1), QStringLiteral("Файлы"));
        QVERIFY(f.sPanel1->isHidden());
        QCOMPARE(f.Timer1->interval(), 300);
        QVERIFY(!f.Timer1->isActive());
    }

    // What a dictionary lists: the business's live entries and the shared ones; counterparties
    // show every column and the details panel, other dictionaries keep the designed columns.
    void lists()
    {
        TTestHost host;
        std::unique_ptr<TfUnDict> ca(TfUnDict::CreateFor(&host, 300));
        QCOMPARE(names(*ca), (QStringList{QStringLiteral("Бета"), QStringLiteral("Гамма"), QStringLiteral("ООО АЛЬФА")}));
        QVERIFY(!ca->sPanel1->isHidden());
        for (int i = 0; i < ca->DBGridEh1->Columns().Count(); ++i)
            QVERIFY(ca->DBGridEh1->Columns().Items(i)->Visible());
        QCOMPARE(ca->ExtID(), 300);
        QCOMPARE(ca->NSId().toInt(), m_ns);
        QCOMPARE(ca->GetCurrentId(), m_beta); // the first row after the first read
        QCOMPARE(ca->GetCurrentName(), QStringLiteral("Бета"));
        QVERIFY(ca->aEditObj->isEnabled() && ca->aCopy->isEnabled() && ca->aDelObj->isEnabled());

        std::unique_ptr<TfUnDict> money(TfUnDict::CreateFor(&host, 1000));
        // Lists the user cannot see (the files behind the statistics, a hidden panel) do not
        // write to the status bar.
        QCOMPARE(m_main->texts, QStringList{});
        QCOMPARE(names(*money), (QStringList{QStringLiteral("Рубль"), QStringLiteral("Юань")}));
        QVERIFY(money->sPanel1->isHidden());
        QVERIFY(!money->DBGridEh1->Columns().Items(1)->Visible());
        QVERIFY(!money->Timer1->isActive()); // no details for other dictionaries

        // A dictionary without entries: the commands off, no current id, a double click idle.
        std::unique_ptr<TfUnDict> states(TfUnDict::CreateFor(&host, 600));
        QCOMPARE(states->cdsObjGetList->RecordCount(), 0);
        QCOMPARE(states->GetCurrentId(), -1);
        QCOMPARE(states->GetCurrentName(), QString());
        QVERIFY(!states->aEditObj->isEnabled() && !states->aCopy->isEnabled() && !states->aDelObj->isEnabled());
        int edits = 0;
        connect(states->aEditObj, &QAction::triggered, this, [&] { ++edits; });
        states->DBGridEh1DblClick();
        QCOMPARE(edits, 0);
    }

    void filter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("shown");
        const QString alpha = QStringLiteral("ООО АЛЬФА"), beta = QStringLiteral("Бета"), gamma = QStringLiteral("Гамма");
        QTest::newRow("empty") << QString() << QStringList{beta, gamma, alpha};
        QTest::newRow("blanks only") << QStringLiteral("   ") << QStringList{beta, gamma, alpha};
        QTest::newRow("lower case finds capitals") << QStringLiteral("альф") << QStringList{alpha};
        QTest::newRow("trimmed") << QStringLiteral("  гамм ") << QStringList{gamma};
        QTest::newRow("text for files") << QStringLiteral("ALFA") << QStringList{alpha};
        QTest::newRow("only in kinds of activity") << QStringLiteral("логист") << QStringList{beta};
        QTest::newRow("only in affiliation") << QStringLiteral("холдинг") << QStringList{gamma};
        QTest::newRow("nothing") << QStringLiteral("zzz") << QStringList{};
    }
    void filter()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, shown);
        TTestHost host;
        std::unique_ptr<TfUnDict> f(TfUnDict::CreateFor(&host, 300));
        const int reads = m_listReads->count();
        f->FilterEdit->setText(text);
        QCOMPARE(names(*f), shown);
        QCOMPARE(m_listReads->count(), reads); // the filter is local
        QCOMPARE(f->aEditObj->isEnabled(), !shown.isEmpty());
        QCOMPARE(f->aDelObj->isEnabled(), !shown.isEmpty());
        QCOMPARE(f->GetCurrentId() == -1, shown.isEmpty());
    }

    void filterFromClipboard()
    {
        TTestHost host;
        std::unique_ptr<TfUnDict> f(TfUnDict::CreateFor(&host, 300));
        ui::SetClipboardText(QStringLiteral("бет"));
        f->btnName->click();
        QCOMPARE(f->FilterEdit->text(), QStringLiteral("бет"));
        QCOMPARE(names(*f), QStringList{QStringLiteral("Бета")});
    }

    // The question, Cancel, then OK: the row leaves the list, the entry is marked deleted and
    // the files still name it; the last row gone turns the commands off.
    void deleteEntry()
    {
        const int id = entry(m_ns, 100, QStringLiteral("Акт сверки"));
        const int file = m_server->addFile(m_ns);
        m_server->exec(QStringLiteral("UPDATE Files SET id_DocType = ? WHERE id_File = ?"), {id, file});
        TTestHost host;
        std::unique_ptr<TfUnDict> f(TfUnDict::CreateFor(&host, 100));
        QCOMPARE(names(*f), QStringList{QStringLiteral("Акт сверки")});
        {
            ScriptedUi ui(ScriptedUi::Strict);
            ui.answer(ui::mrCancel, QStringLiteral("Удалить Акт сверки?"));
            f->aDelObj->trigger();
            QCOMPARE(ui.messages().size(), 1);
            const ui::MessageRequest &box = ui.messages().first();
            QCOMPARE(box.text, QStringLiteral("Удалить Акт сверки?"));
            QCOMPARE(box.caption, QStringLiteral("Внимание"));
            QCOMPARE(box.buttons, ui::Buttons::OkCancel);
            QCOMPARE(box.icon, ui::Icon::None);
        }
        QCOMPARE(m_server->value(QStringLiteral("SELECT Deleted FROM Obj WHERE id_Obj = ?"), {id}).toInt(), 0);
        QCOMPARE(f->cdsObjGetList->RecordCount(), 1);
        {
            ScriptedUi ui(ScriptedUi::Strict);
            ui.answer(ui::mrOk, QStringLiteral("Удалить Акт сверки?"));
            f->aDelObj->trigger();
        }
        QCOMPARE(m_server->value(QStringLiteral("SELECT Deleted FROM Obj WHERE id_Obj = ?"), {id}).toInt(), 1);
        QCOMPARE(m_server->value(QStringLiteral("SELECT id_DocType FROM Files WHERE id_File = ?"), {file}).toInt(), id);
        QCOMPARE(f->cdsObjGetList->RecordCount(), 0);
        QVERIFY(!f->aEditObj->isEnabled() && !f->aCopy->isEnabled() && !f->aDelObj->isEnabled());
        QCOMPARE(f->GetCurrentId(), -1);
        f->aRefresh->trigger();
        QCOMPARE(f->cdsObjGetList->RecordCount(), 0); // it stays gone
    }

    // A shared entry is the administrator's: the server's text reaches the user, the row stays.
    void refusedDelete()
    {
        TTestHost host;
        std::unique_ptr<TfUnDict> f(TfUnDict::CreateFor(&host, 1000));
        f->LocateObj(m_shared);
        QCOMPARE(f->GetCurrentId(), m_shared);
        ScriptedUi ui(ScriptedUi::Strict);
        ui.answer(ui::mrOk, QStringLiteral("Удалить Рубль?"));
        ui.answer(ui::mrOk, QStringLiteral("Общие записи справочников изменяет только администратор"));
        f->aDelObj->trigger();
        QCOMPARE(ui.messages().size(), 2);
        QCOMPARE(f->GetCurrentId(), m_shared);
        QCOMPARE(names(*f).size(), 2);
        QCOMPARE(m_server->value(QStringLiteral("SELECT Deleted FROM Obj WHERE id_Obj = ?"), {m_shared}).toInt(), 0);
    }

    void exclusion_data()
    {
        QTest::addColumn<bool>("withCurrent");
        QTest::newRow("five with the current one") << true;
        QTest::newRow("one id") << false;
    }
    void exclusion()
    {
        QFETCH(bool, withCurrent);
        // Six kinds of activity: the exclusion list holds five of them plus ids not listed.
        QList<int> kinds;
        for (const char *n : {"К1", "К2", "К3", "К4", "К5"})
            kinds << entry(m_ns2, 200, QString::fromUtf8(n));
        m_main->ns = m_ns2;
        TTestHost host;
        TfUnDict f(&host);
        if (withCurrent) {
            f.FExclList = {kinds[0], kinds[1], 999999, kinds[2], kinds[3]};
            f.OpenDict(kinds[2], 200);
            QCOMPARE(names(f), (QStringList{QStringLiteral("К3"), QStringLiteral("К5")}));
            QCOMPARE(f.GetCurrentId(), kinds[2]);
        } else {
            f.FExclList = {kinds[4]};
            f.OpenDict(0, 200);
            QCOMPARE(names(f).size(), 4);
            QVERIFY(!names(f).contains(QStringLiteral("К5")));
            QCOMPARE(f.GetCurrentId(), kinds[0]);
        }
        m_server->exec(QStringLiteral("DELETE FROM Obj WHERE ExtID = 200 AND id_NS = ?"), {m_ns2});
    }

    // A saved card re-reads the list and moves to its entry; the owner's tag stays throughout.
    void recordSavedAndTag()
    {
        TTestHost host;
        std::unique_ptr<TfUnDict> f(TfUnDict::CreateFor(&host, 1000));
        f->SetTag(3);
        const int id = entry(m_ns, 1000, QStringLiteral("Евро"));
        const int reads = m_listReads->count();
        ui::SendMessage(f.get(), ui::WM_RECORDSAVED, id, 0);
        QCOMPARE(m_listReads->count(), reads + 1);
        QCOMPARE(f->GetCurrentId(), id);
        QCOMPARE(f->GetCurrentName(), QStringLiteral("Евро"));
        f->aRefresh->trigger();
        QCOMPARE(f->GetCurrentId(), id); // the refresh keeps the row
        f->RefreshIfNSChanged();         // same business: nothing read
        QCOMPARE(m_listReads->count(), reads + 2);
        m_main->ns = m_ns2;
        f->RefreshIfNSChanged();
        QCOMPARE(m_listReads->count(), reads + 3);
        QCOMPARE(names(*f), QStringList{QStringLiteral("Рубль")}); // the shared one only
        QCOMPARE(f->NSId().toInt(), m_ns2);
        QCOMPARE(f->Tag(), 3);
        m_server->exec(QStringLiteral("DELETE FROM Obj WHERE id_Obj = ?"), {id});
    }

    // The statistics follow the row after a pause (one read for a run through the list), and
    // at once on a page switch; the files page lists the counterparty's files.
    void details()
    {
        TTestHost host;
        std::unique_ptr<TfUnDict> f(TfUnDict::CreateFor(&host, 300));
        const int before = m_caInfoReads->count();
        QVERIFY(f->Timer1->isActive());
        f->cdsObjGetList->Next();
        f->cdsObjGetList->Next();
        QVERIFY(f->Timer1->isActive());
        QCOMPARE(m_caInfoReads->count(), before);
        f->Timer1Timer();
        QVERIFY(!f->Timer1->isActive());
        QCOMPARE(m_caInfoReads->count(), before + 1);
        QCOMPARE(f->fCAInfo1->CAId(), m_alpha);
        QVERIFY(f->fCAInfo1->cdsCAInfo->RecordCount() > 0);

        const int files = m_fileReads->count();
        QCOMPARE(m_main->texts, QStringList{});
        f->sPageControl1->setCurrentWidget(f->tsFiles);
        QCOMPARE(m_fileReads->count(), files + 1);
        QCOMPARE(m_main->texts.value(m_main->texts.size() - 1), QStringLiteral("Выбран 1 файл"));
        QCOMPARE(f->fFiles1->cdsFileList->RecordCount(), 2);
        QCOMPARE(f->fFiles1->cdsFileList->Params().ParamByName(QStringLiteral("@CAIDList"))->Value().toString(),
                 QString::number(m_alpha));
        QVERIFY(f->fFiles1->cdsFileList->Params().ParamByName(QStringLiteral("@ExtSQL"))->Value().isNull());
        f->sPageControl1->setCurrentWidget(f->tsInfo);
        QCOMPARE(m_caInfoReads->count(), before + 2);

        // The statistics move the list to another counterparty.
        f->fCAInfo1->cdsCAInfo->Locate(QStringLiteral("AID"), m_gamma);
        QVERIFY(f->fCAInfo1->aGoToCA->isEnabled());
        f->fCAInfo1->aGoToCA->trigger();
        QCOMPARE(f->GetCurrentId(), m_gamma);

        // An emptied list names nobody: the details are cleared at once, nothing is asked.
        QVERIFY(f->fCAInfo1->cdsCAInfo->Active());
        f->FilterEdit->setText(QStringLiteral("zzz"));
        QVERIFY(!f->Timer1->isActive());
        QCOMPARE(m_caInfoReads->count(), before + 2);
        QVERIFY(!f->fCAInfo1->cdsCAInfo->Active());
    }

    // The card commands open modeless cards told to report to the frame: a new entry, the
    // current one (also by a double click), a copy of it; a saved card moves the list to its
    // entry.
    void cardCommands()
    {
        TTestHost host;
        std::unique_ptr<TfUnDict> f(TfUnDict::CreateFor(&host, 1000));
        f->LocateObj(m_shared);
        const auto cards = [] { return ClientSandbox::shownWindows<TObjProp>(); };
        struct Case
        {
            const char *name;
            std::function<void()> run;
            int id;
            QString name0;
        };
        const QList<Case> table = {
            {"new", [&] { f->aNewObj->trigger(); }, -1, QString()},
            {"edit", [&] { f->aEditObj->trigger(); }, m_shared, QStringLiteral("Рубль")},
            {"double click", [&] { f->DBGridEh1DblClick(); }, m_shared, QStringLiteral("Рубль")},
            {"copy", [&] { f->aCopy->trigger(); }, -1, QStringLiteral("Рубль")},
        };
        for (const Case &c : table) {
            c.run();
            const QList<TObjProp *> open = cards();
            QVERIFY2(open.size() == 1, c.name);
            QCOMPARE(open.first()->IdObj(), c.id);
            QCOMPARE(open.first()->NotifyWnd(), f.get());
            QCOMPARE(open.first()->DBEdit1->text(), c.name0);
            open.first()->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }

        // A new entry saved from the frame's card becomes the current row.
        f->aNewObj->trigger();
        TObjProp *card = cards().value(0);
        QVERIFY(card);
        ClientSandbox::typeText(card->DBEdit1, QStringLiteral("Злотый"));
        ClientSandbox::typeText(card->DBEdit2, QStringLiteral("PLN"));
        {
            ScriptedUi ui(ScriptedUi::Strict);
            card->btnOk->click();
        }
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(f->GetCurrentName(), QStringLiteral("Злотый"));
        QVERIFY(cards().isEmpty());
        m_server->exec(QStringLiteral("DELETE FROM Obj WHERE ObjName = ?"), {QStringLiteral("Злотый")});
    }

    // The settings go under the holding window's class; a stored column choice wins over the
    // counterparty list's "every column".
    void keys()
    {
        TTestHost host;
        const QString root = regkey::Key(QStringLiteral("TTestHost"));
        {
            std::unique_ptr<TfUnDict> f(TfUnDict::CreateFor(&host, 300));
            QCOMPARE(f->GridLayoutKey(), root + QStringLiteral("\\TfUnDicta300"));
            QCOMPARE(f->SplitterKey(), root + QStringLiteral("\\TfUnDictsSplitter1"));
            f->DBGridEh1->Columns().Items(1)->SetVisible(false);
            f->setGeometry(0, 0, 700, 500);
            host.show();
            QVERIFY(QTest::qWaitForWindowExposed(&host));
            f->sSplitter1->setSizes({300, 180});
        }
        QVERIFY(ui::RegKeyExists(root + QStringLiteral("\\TfUnDicta300")));
        // The details panel's height is what the splitter keeps.
        QCOMPARE(ui::RegRead(root + QStringLiteral("\\TfUnDictsSplitter1"), QStringLiteral("sSplitter1_Val2")).toInt(), 180);
        std::unique_ptr<TfUnDict> again(TfUnDict::CreateFor(&host, 300));
        QVERIFY(!again->DBGridEh1->Columns().Items(1)->Visible());
        QVERIFY(again->DBGridEh1->Columns().Items(2)->Visible());
    }
};

QTEST_MAIN(TestDictUnDict)
#include "tst_dict_undict.moc"
