// The main window against a real server: the business selector, the business change, the
// status bar, the closing question and what the window stores when it goes.

#include "support/TestServer.h"
#include "support/ScriptedUi.h"

#include "core/FileListQuery.h"
#include "archive/frFiles.h"
#include "archive/uDataList.h"
#include "archive/uFileProp.h"
#include "core/AppPaths.h"
#include "core/foMyFunc.h"
#include "core/uDM.h"
#include "dictionaries/frUnDict.h"
#include "dictionaries/uEForm.h"
#include "dictionaries/uExtData.h"
#include "dictionaries/frExtData.h"
#include "shell/uMainForm.h"
#include "core/uImageList.h"
#include "grid/TDBGridEh.h"

#include <QMenu>

#include "dataset/TClientDataSet.h"
#include "mapi/MapiInit.h"
#include "dataset/TRxMemoryData.h"
#include "remote/TSocketConnection.h"
#include "ui/Registry.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QMenu>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>

#include <memory>

namespace {
const QString kPassword = QStringLiteral("Secret-1");
const QString kNoAccess = QStringLiteral("Вам не открыт доступ ни к одному бизнесу\r\nПрограмма будет закрыта.");
const QString kNoBusiness = QStringLiteral("Сначала заведите хоть один бизнес");
const QString kCloseQuestion = QStringLiteral("Завершать работу с программой?");
} // namespace

class TestMainForm : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TDM> m_dm;
    std::unique_ptr<ScriptedUi> m_ui;

    // A data module logged in as that user, as the start-up leaves it.
    void logIn(const QString &login)
    {
        m_dm = std::make_unique<TDM>();
        QCOMPARE(DM, m_dm.get());
        DM->rsCA->SetHost(QStringLiteral("127.0.0.1"));
        DM->rsCA->SetPort(m_server->port());
        QVariantList args{login, kPassword};
        QCOMPARE(DM->rsCA->Call(QStringLiteral("DoLogin"), args).toInt(), 1);
        DM->IdUser = DM->rsCA->Call(QStringLiteral("id_User"));
        DM->IsAdmin = DM->rsCA->Call(QStringLiteral("is_Admin")).toBool();
        DM->UserFIO = DM->rsCA->Call(QStringLiteral("FIO")).toString();
        DM->LoginFailed = false;
    }

    // Businesses named "NS 1".."NS n" (the list's order is by name).
    QList<int> addBusinesses(int count)
    {
        QList<int> ids;
        for (int i = 1; i <= count; ++i)
            ids << m_server->addBusiness(QStringLiteral("NS %1").arg(i));
        return ids;
    }

    int addFile(int nsId)
    {
        QSqlQuery q(m_server->db());
        q.prepare(QStringLiteral("INSERT INTO Files (id_NS, DateCreate) VALUES (?, '2026-01-01T00:00:00')"));
        q.addBindValue(nsId);
        if (!q.exec())
            return -1;
        return q.lastInsertId().toInt();
    }

    static QVariant storedNS() { return ui::RegRead(regkey::MainForm(), QStringLiteral("id_NS")); }

    // A file with its stored size and chunks (chunk number -> bytes), live or deleted.
    int addStoredFile(int nsId, qint64 size, const QMap<int, QByteArray> &chunks, bool deleted = false)
    {
        QSqlQuery q(m_server->db());
        q.prepare(QStringLiteral("INSERT INTO Files (id_NS, DateCreate, FileSize, Deleted) "
                                 "VALUES (?, '2026-01-01T00:00:00', ?, ?)"));
        q.addBindValue(nsId);
        q.addBindValue(size);
        q.addBindValue(int(deleted));
        if (!q.exec())
            return -1;
        const int id = q.lastInsertId().toInt();
        for (auto it = chunks.cbegin(); it != chunks.cend(); ++it) {
            QSqlQuery c(m_server->db());
            c.prepare(QStringLiteral("INSERT INTO FileChunks (id_File, ChunkNo, Data) VALUES (?, ?, ?)"));
            c.addBindValue(id);
            c.addBindValue(it.key());
            c.addBindValue(it.value());
            if (!c.exec())
                return -1;
        }
        return id;
    }

    // CheckResult of every file that was checked (CheckDate set), by id.
    QMap<int, int> checkResults()
    {
        QMap<int, int> out;
        QSqlQuery q(m_server->db());
        q.exec(QStringLiteral("SELECT id_File, CheckResult FROM Files WHERE CheckDate IS NOT NULL"));
        while (q.next())
            out.insert(q.value(0).toInt(), q.value(1).toInt());
        return out;
    }

    // Three files of the first business (whole; a chunk missing; empty), one deleted and one
    // of the second business; the user works in the first.
    QList<int> checkFixture(const QList<int> &ns)
    {
        const QList<int> files{addStoredFile(ns.at(0), 6, {{0, "abc"}, {1, "def"}}),
                               addStoredFile(ns.at(0), 6, {{1, "def"}}),
                               addStoredFile(ns.at(0), 0, {})};
        addStoredFile(ns.at(0), 3, {{0, "abc"}}, true);
        addStoredFile(ns.at(1), 3, {{0, "abc"}});
        m_server->addUser(QStringLiteral("petrov"), kPassword, false, ns);
        return files;
    }

    static QList<int> comboIds(const TMainForm &form)
    {
        QList<int> ids;
        for (int i = 0; i < form.cbNS->count(); ++i)
            ids << form.cbNS->itemData(i).toInt();
        return ids;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        app::SetProgramDirForTests(m_dir.path());
    }

    void cleanupTestCase() { mapi::Shutdown(); }

    void init()
    {
        ui::RegDeleteKey(REG_ROOT_KEY);
        QFile::remove(app::LogFileName());
        ResetApplicationTerminateForTests();
        m_server = std::make_unique<TestServer>();
        m_server->start();
        m_ui = std::make_unique<ScriptedUi>();
    }

    void cleanup()
    {
        m_ui.reset();
        m_dm.reset();
        m_server.reset();
        ResetApplicationTerminateForTests();
        ui::RegDeleteKey(REG_ROOT_KEY);
    }

    // The caption, the user panel and the menus that depend on the user and the log file.
    void creation_data()
    {
        QTest::addColumn<bool>("isAdmin");
        QTest::addColumn<bool>("logExists");
        QTest::addColumn<bool>("mailLayerUp");
        QTest::newRow("user, no log") << false << false << true;
        QTest::newRow("administrator, log, mail layer down") << true << true << false;
    }
    void creation()
    {
        QFETCH(bool, isAdmin);
        QFETCH(bool, logExists);
        QFETCH(bool, mailLayerUp);
        if (mailLayerUp)
            QVERIFY(mapi::Initialize({}).ok());
        else
            mapi::Shutdown();
        const QList<int> ns = addBusinesses(1);
        m_server->addUser(QStringLiteral("ivanov"), kPassword, isAdmin, ns, QStringLiteral("Иванов Иван"));
        if (logExists) {
            QFile log(app::LogFileName());
            QVERIFY(log.open(QIODevice::WriteOnly));
        }
        logIn(QStringLiteral("ivanov"));
        TMainForm form;

        QVERIFY(QRegularExpression(QStringLiteral("^Дориплан\\. Версия от \\d\\d\\.\\d\\d\\.\\d{4}$"))
                    .match(form.windowTitle())
                    .hasMatch());
        QCOMPARE(form.StatusPanelText(0), QStringLiteral("Пользователь: Иванов Иван"));
        QCOMPARE(form.miAdmin->menuAction()->isEnabled(), isAdmin);
        QCOMPARE(form.miErrorLog->isVisible(), logExists);
        QVERIFY(!form.miRep->menuAction()->isVisible());
        QVERIFY(form.aNote->isEnabled());
        QVERIFY(form.aDict->isEnabled());
        QVERIFY(form.aArc->isEnabled());
        QVERIFY(form.miExtDataCA->isEnabled());
        // The administration windows open from their menu (offered to administrators only).
        if (isAdmin) {
            form.miBusinesses->trigger();
            QVERIFY(BusinessesWindow());
            form.miUsers->trigger();
            QVERIFY(UsersWindow());
            delete BusinessesWindow();
            delete UsersWindow();
        }
        // "Загрузить файл": an empty card for a new record that tells the main window.
        QVERIFY(form.aUpLoad->isEnabled());
        form.aUpLoad->trigger();
        QPointer<TFileProp> card;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *c = qobject_cast<TFileProp *>(w); c && c->isVisible())
                card = c;
        QVERIFY(card);
        QCOMPARE(card->FileId(), -1);
        QCOMPARE(card->NotifyWnd(), &form);
        QCOMPARE(card->windowTitle(), QStringLiteral("Файл"));
        card->btnCancel->click();
        QTRY_VERIFY(!card);
        QVERIFY(m_ui->messages().isEmpty());
        // The drop support's readers, logged in order (newest line first in the file); a
        // mail layer that is down is logged and the window starts all the same.
        QFile log(app::LogFileName());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        const qsizetype result = text.indexOf(mailLayerUp ? QStringLiteral(" - MF LoadMAPI32 - ok\r\n")
                                                          : QStringLiteral(" - LoadMAPI32 - error "));
        QVERIFY(result >= 0);
        QVERIFY(text.indexOf(QStringLiteral(" - MF LoadMAPI32\r\n")) > result);
        QCOMPARE(text.contains(QStringLiteral("MF LoadMAPI32 - ok")), mailLayerUp);
        QCOMPARE(form.GetSelectedNS().toInt(), ns.at(0));
    }

    // Which business the selector shows and whether it is shown at all.
    void businessSelector_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("storedIndex"); // -1 nothing stored, -2 a business that is gone
        QTest::addColumn<int>("expectedIndex");
        QTest::newRow("one business: hidden and selected") << 1 << -1 << 0;
        QTest::newRow("one business, another one stored") << 1 << -2 << 0;
        QTest::newRow("stored business still there") << 3 << 1 << 1;
        QTest::newRow("stored business gone: the first") << 3 << -2 << 0;
        QTest::newRow("nothing stored: the first") << 2 << -1 << 0;
    }
    void businessSelector()
    {
        QFETCH(int, count);
        QFETCH(int, storedIndex);
        QFETCH(int, expectedIndex);
        const QList<int> ns = addBusinesses(count);
        m_server->addUser(QStringLiteral("petrov"), kPassword, false, ns);
        const int gone = m_server->addBusiness(QStringLiteral("NS closed to him"));
        if (storedIndex >= 0)
            ui::RegWrite(regkey::MainForm(), QStringLiteral("ID_NS"), ns.at(storedIndex));
        else if (storedIndex == -2)
            ui::RegWrite(regkey::MainForm(), QStringLiteral("ID_NS"), gone);
        logIn(QStringLiteral("petrov"));

        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(comboIds(form), ns);
        QCOMPARE(form.sPanel1->isVisible(), count >= 2);
        QCOMPARE(form.GetSelectedNS().toInt(), ns.at(expectedIndex));
        QCOMPARE(DM->GetCurrentNS().toInt(), ns.at(expectedIndex));
        QVERIFY(!ApplicationTerminated());
        QVERIFY(m_ui->messages().isEmpty());
    }

    // Long names are never cut off without a way to read them whole.
    void longTextsReadableWhole()
    {
        const QString longName = QStringLiteral("Торговый дом «Северный» и партнёры по оптовой торговле");
        const QList<int> ns{m_server->addBusiness(QStringLiteral("Альфа")), m_server->addBusiness(longName)};
        const QString fio = QStringLiteral("Константинопольская-Преображенская Александра Вениаминовна");
        m_server->addUser(QStringLiteral("petrov"), kPassword, false, ns, fio);
        ui::RegWrite(regkey::MainForm(), QStringLiteral("ID_NS"), ns.at(1));
        logIn(QStringLiteral("petrov"));

        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The selector: its drop-down as wide as the longest name, the chosen one whole in
        // its hint.
        QCOMPARE(form.cbNS->currentText(), longName);
        QCOMPARE(form.cbNS->toolTip(), longName);
        const int nameWidth = form.cbNS->fontMetrics().horizontalAdvance(longName);
        QVERIFY2(form.cbNS->view()->minimumWidth() >= nameWidth,
                 qPrintable(QStringLiteral("%1 < %2").arg(form.cbNS->view()->minimumWidth()).arg(nameWidth)));
        QVERIFY(form.cbNS->width() >= 185);
        form.cbNS->setCurrentIndex(0);
        QCOMPARE(form.cbNS->toolTip(), QStringLiteral("Альфа"));

        // A status panel that cannot show its text whole shows it in its hint; one that can
        // has none.
        QLabel *user = form.StatusPanel(0);
        QVERIFY(user->fontMetrics().horizontalAdvance(user->text()) > user->contentsRect().width());
        QCOMPARE(user->toolTip(), QStringLiteral("Пользователь: ") + fio);
        SendMainFormMessage(QStringLiteral("Готово"));
        QCOMPARE(form.StatusPanel(2)->toolTip(), QString());
        const QString longStatus = QStringLiteral("Идет загрузка очень длинного списка файлов ").repeated(8);
        SendMainFormMessage(longStatus);
        QCOMPARE(form.StatusPanel(2)->toolTip(), longStatus);

        // The drop panel keeps its text off its edges.
        QVERIFY(form.pnOutlook->contentsRect().adjusted(-2, -2, 2, 2).contains(form.pnOutlook->rect()) == false);
        const QRect textRect = form.pnOutlook->fontMetrics().boundingRect(
            form.pnOutlook->contentsRect(), Qt::AlignCenter | Qt::TextWordWrap, form.pnOutlook->text());
        QVERIFY2(form.pnOutlook->contentsRect().contains(textRect), "the drop panel cuts its text");
    }

    // The user panel takes the width its text needs, up to a third of the window; beyond
    // that the whole text is its hint.
    void userPanelTakesItsTextsWidth()
    {
        const QList<int> ns = addBusinesses(1);
        const QString fio = QStringLiteral("Смирнова-Преображенская Ольга Петровна");
        m_server->addUser(QStringLiteral("petrov"), kPassword, false, ns, fio);
        logIn(QStringLiteral("petrov"));
        TMainForm form;
        form.resize(1500, 500);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QLabel *user = form.StatusPanel(0);
        const QString text = QStringLiteral("Пользователь: ") + fio;
        QCOMPARE(user->text(), text);
        const int textWidth = user->fontMetrics().horizontalAdvance(text);
        QVERIFY(textWidth <= form.width() / 3);
        QTRY_VERIFY2(user->contentsRect().width() >= textWidth,
                     qPrintable(QStringLiteral("%1 < %2").arg(user->contentsRect().width()).arg(textWidth)));
        QCOMPARE(user->toolTip(), QString());

        // Narrowed below three times the text: the panel stays within its bound, the hint shows it.
        form.resize(textWidth * 3 - 60, 500);
        QTRY_VERIFY(user->width() <= form.width() / 3);
        QCOMPARE(user->text(), text);
        QCOMPARE(user->toolTip(), text);
    }

    // A user who is no administrator and has no business is told so and the program ends;
    // the window then goes without a message and keeps the business stored before.
    void noBusinessForUser()
    {
        addBusinesses(1);
        m_server->addUser(QStringLiteral("sidorov"), kPassword, false);
        ui::RegWrite(regkey::MainForm(), QStringLiteral("ID_NS"), 77);
        logIn(QStringLiteral("sidorov"));
        {
            TMainForm form;
            QCOMPARE(m_ui->messages().size(), 1);
            const ui::MessageRequest box = m_ui->messages().constFirst();
            QCOMPARE(box.text, kNoAccess);
            QCOMPARE(box.caption, QStringLiteral("В доступе отказано!!!"));
            QCOMPARE(box.icon, ui::Icon::Error);
            QCOMPARE(box.buttons, ui::Buttons::Ok);
            QVERIFY(ApplicationTerminated());
            QVERIFY(ApplicationExitCode() != 0);
            QCOMPARE(form.cbNS->count(), 0);
            QCOMPARE(form.cbNS->currentIndex(), -1);
        }
        QCOMPARE(m_ui->messages().size(), 1);
        QCOMPARE(storedNS().toInt(), 77);
    }

    // An administrator without businesses may start (to create one); asking for the business
    // then says so and cancels the operation, except while the list is being filled.
    void getSelectedNSWithoutBusiness()
    {
        m_server->addUser(QStringLiteral("admin"), kPassword, true);
        logIn(QStringLiteral("admin"));
        TMainForm form;
        QVERIFY(m_ui->messages().isEmpty());
        QVERIFY(!ApplicationTerminated());
        QVERIFY(!form.sPanel1Action->isVisible());

        QVERIFY_THROWS_EXCEPTION(EAbort, DM->GetCurrentNS());
        QCOMPARE(m_ui->texts(), QStringList{kNoBusiness});
        QCOMPARE(m_ui->messages().constFirst().buttons, ui::Buttons::Ok);
        QCOMPARE(m_ui->messages().constFirst().icon, ui::Icon::None);

        // A business with id 0 is selected but is no business: Null. While the list is being
        // filled the windows that follow the business ask quietly.
        QSqlQuery q(m_server->db());
        QVERIFY(q.exec(QStringLiteral("INSERT INTO NS (id_NS, NSName) VALUES (0, 'Zero')")));
        m_ui->clear();
        QList<QVariant> askedWhileFilling;
        connect(&form, &TMainForm::BusinessChanged, &form, [&] { askedWhileFilling << DM->GetCurrentNS(); });
        form.FillNSCombo(QVariant());
        // Chosen as the only business, then again as the first item, since it is no positive id.
        QCOMPARE(askedWhileFilling.size(), 2);
        for (const QVariant &asked : std::as_const(askedWhileFilling))
            QVERIFY(asked.isNull());
        QVERIFY(m_ui->messages().isEmpty());
        QVERIFY(!form.FillingNS());
        QVERIFY_THROWS_EXCEPTION(EAbort, form.GetSelectedNS());
        QCOMPARE(m_ui->texts(), QStringList{kNoBusiness});
    }

    // Choosing another business empties the attribute buffer and the recent-object list;
    // choosing the same one again changes nothing.
    void businessChangeEmptiesBuffers()
    {
        const QList<int> ns = addBusinesses(2);
        m_server->addUser(QStringLiteral("petrov"), kPassword, false, ns);
        logIn(QStringLiteral("petrov"));
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.GetSelectedNS().toInt(), ns.at(0));

        auto fillBuffers = [] {
            TRxMemoryData *buff = DM->mdOperBuff;
            if (!buff->FindField(QStringLiteral("DocNum")))
                buff->AddField(QStringLiteral("DocNum"), ftString, 50);
            buff->Open();
            buff->Append();
            buff->FieldByName(QStringLiteral("DocNum"))->SetAsString(QStringLiteral("A-1"));
            buff->Post();
            TRxMemoryData *recent = DM->mdClipBrd;
            recent->Open();
            recent->Append();
            recent->FieldByName(QStringLiteral("ObjType"))->SetAsInteger(3);
            recent->FieldByName(QStringLiteral("id_obj"))->SetAsInteger(10);
            recent->FieldByName(QStringLiteral("ObjName"))->SetAsString(QStringLiteral("ООО Ромашка"));
            recent->FieldByName(QStringLiteral("ItemType"))->SetAsInteger(1);
            recent->Post();
        };
        fillBuffers();
        int changes = 0;
        connect(&form, &TMainForm::BusinessChanged, &form, [&] { ++changes; });

        QTest::keyClick(form.cbNS, Qt::Key_Down);
        QCOMPARE(form.GetSelectedNS().toInt(), ns.at(1));
        QCOMPARE(changes, 1);
        QVERIFY(!DM->mdOperBuff->Active());
        QVERIFY(!DM->mdClipBrd->Active());

        fillBuffers();
        Q_EMIT form.cbNS->activated(form.cbNS->currentIndex());
        QCOMPARE(changes, 1);
        QCOMPARE(DM->mdOperBuff->RecordCount(), 1);
        QCOMPARE(DM->mdClipBrd->RecordCount(), 1);
    }

    // "Справочники" opens the dictionaries window once. A business change reaches it before
    // anything that follows the signal, and a failure of its re-read is shown while the
    // buffers are emptied all the same.
    void dictionariesFollowTheBusinessFirst()
    {
        const QList<int> ns = addBusinesses(2);
        m_server->addEntry(ns.at(0), QStringLiteral("Склад А"), 250);
        m_server->addEntry(ns.at(1), QStringLiteral("Склад Б"), 250);
        m_server->addUser(QStringLiteral("petrov"), kPassword, false, ns);
        logIn(QStringLiteral("petrov"));
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        form.aDict->trigger();
        form.aDict->trigger();
        TEForm *dict = DictionariesWindow();
        QVERIFY(dict);
        QCOMPARE(form.MdiArea->subWindowList().size(), 1);
        QCOMPARE(form.MdiArea->subWindowList().constFirst()->widget(), dict);
        TfUnDict *list = dict->fEForm1->FindUnDictFrame(4);
        QVERIFY(list);
        auto firstName = [list] {
            TClientDataSet *ds = list->cdsObjGetList;
            return ds->IsEmpty() ? QString() : ds->FieldByName(QStringLiteral("ObjName"))->AsString();
        };
        QCOMPARE(firstName(), QStringLiteral("Склад А"));

        QStringList seen;
        connect(&form, &TMainForm::BusinessChanged, &form, [&] { seen << firstName(); });
        form.cbNS->setCurrentIndex(1);
        Q_EMIT form.cbNS->activated(1);
        QCOMPARE(seen, QStringList{"Склад Б"});
        QVERIFY(m_ui->messages().isEmpty());

        DM->mdClipBrd->Open();
        m_server->stop();
        form.cbNS->setCurrentIndex(0);
        Q_EMIT form.cbNS->activated(0);
        QCOMPARE(m_ui->messages().size(), 1);
        QCOMPARE(seen.size(), 2);
        QVERIFY(!DM->mdClipBrd->Active());
        QCOMPARE(DictionariesWindow(), dict);
    }

    // "Архив" opens the search window once, as a maximised tool window. A business change
    // reaches it second, after the dictionaries window, and its failure is shown on its own
    // while the buffers are emptied all the same.
    void archiveFollowsTheBusinessSecond()
    {
        const QList<int> ns = addBusinesses(2);
        m_server->addEntry(ns.at(0), QStringLiteral("Склад А"), 250);
        m_server->addEntry(ns.at(1), QStringLiteral("Склад Б"), 250);
        m_server->addEntry(ns.at(0), QStringLiteral("ООО Альфа"), 300);
        m_server->addEntry(ns.at(1), QStringLiteral("ООО Бета"), 300);
        m_server->addUser(QStringLiteral("petrov"), kPassword, false, ns);
        logIn(QStringLiteral("petrov"));
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        form.aArc->trigger();
        form.aArc->trigger();
        TDataList *search = DataList.data();
        QVERIFY(search);
        QCOMPARE(form.MdiArea->subWindowList().size(), 1);
        QMdiSubWindow *sub = form.MdiArea->subWindowList().constFirst();
        QCOMPARE(sub->widget(), search);
        QVERIFY(sub->isMaximized());
        auto firstCounterparty = [search] {
            TClientDataSet *ds = search->cdsCAList;
            return ds->Active() && !ds->IsEmpty() ? ds->FieldByName(QStringLiteral("ObjName"))->AsString() : QString();
        };
        QCOMPARE(firstCounterparty(), QStringLiteral("ООО Альфа"));

        form.aDict->trigger();
        TfUnDict *list = DictionariesWindow()->fEForm1->FindUnDictFrame(4);
        QVERIFY(list);
        auto firstEntry = [list] {
            TClientDataSet *ds = list->cdsObjGetList;
            return ds->IsEmpty() ? QString() : ds->FieldByName(QStringLiteral("ObjName"))->AsString();
        };
        // The extra parameters window, third: it reads the new business's rules after the
        // search window has read its counterparties.
        QVERIFY(form.miExtDataCA->isEnabled());
        form.miExtDataCA->trigger();
        TExtData *extData = ExtDataWindow();
        QVERIFY(extData);
        QCOMPARE(extData->fExtData1->cdsDDD->Params().ParamByName(QStringLiteral("@id_NS"))->Value().toInt(), ns.at(0));
        QString searchedWhenRulesRead;
        // The rebuild starts by dropping the old frame.
        connect(extData->fExtData1, &QObject::destroyed, &form, [&] { searchedWhenRulesRead = firstCounterparty(); });

        // What the dictionaries list shows when the search window reads its counterparties.
        QStringList seenBySearch;
        connect(search->cdsCAList, &TDataSet::viewReset, &form, [&] { seenBySearch << firstEntry(); });
        form.cbNS->setCurrentIndex(1);
        Q_EMIT form.cbNS->activated(1);
        QVERIFY(!seenBySearch.isEmpty());
        for (const QString &entry : std::as_const(seenBySearch))
            QCOMPARE(entry, QStringLiteral("Склад Б"));
        QCOMPARE(firstCounterparty(), QStringLiteral("ООО Бета"));
        QCOMPARE(extData->fExtData1->cdsDDD->Params().ParamByName(QStringLiteral("@id_NS"))->Value().toInt(), ns.at(1));
        QCOMPARE(searchedWhenRulesRead, QStringLiteral("ООО Бета"));
        QVERIFY(m_ui->messages().isEmpty());

        // Both windows fail to follow: two boxes, the buffers still go.
        DM->mdClipBrd->Open();
        int changes = 0;
        connect(&form, &TMainForm::BusinessChanged, &form, [&] { ++changes; });
        m_server->stop();
        form.cbNS->setCurrentIndex(0);
        Q_EMIT form.cbNS->activated(0);
        QCOMPARE(m_ui->messages().size(), 3); // each of the three windows, one box each
        QCOMPARE(changes, 1);
        QVERIFY(!DM->mdClipBrd->Active());
        QCOMPARE(DataList.data(), search);
    }

    // A click on the status bar opens the search window on its "Буфер" node and lists the
    // buffer's files; with "Буфер" already chosen it reads the node again and lists them anew.
    void statusBarClickShowsTheBuffer()
    {
        const QList<int> ns = addBusinesses(1);
        m_server->addEntry(ns.at(0), QStringLiteral("ООО Альфа"), 300);
        m_server->addUser(QStringLiteral("petrov"), kPassword, false, ns);
        logIn(QStringLiteral("petrov"));
        QList<int> files;
        for (int i = 0; i < 4; ++i)
            files << addFile(ns.at(0));
        for (const int id : files.mid(0, 2))
            DM->rsCA->Call(QStringLiteral("VX_BuffAdd"), QVariantList{id, true});
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto listed = [] {
            QList<int> ids;
            TClientDataSet *ds = DataList->fFiles1->cdsFileList;
            const int field = ds->FieldByName(QStringLiteral("id_File"))->Index();
            for (int row = 0; row < ds->RecordCount(); ++row)
                ids << ds->ValueAt(row, field).toInt();
            std::sort(ids.begin(), ids.end());
            return ids;
        };
        auto chosenNode = [] {
            QTreeWidgetItem *node = DataList->fltTree->currentItem();
            return node ? node->data(0, Qt::UserRole).toInt() : -1;
        };

        QVERIFY(!DataList);
        form.MainStatusBarPanelClick(1);
        QVERIFY(DataList);
        QCOMPARE(form.MdiArea->subWindowList().size(), 1);
        QCOMPARE(chosenNode(), FLT_NODE_BUFFER);
        QCOMPARE(DataList->cdsCAList->FieldByName(QStringLiteral("id_Obj"))->AsInteger(), BUFFER_CA_ID);
        QCOMPARE(listed(), files.mid(0, 2));
        QCOMPARE(DataList->fFiles1->cdsFileList->Params().ParamByName(QStringLiteral("@ExtSQL"))->Value().toString(),
                 BufferFragment(DM->IdUser.toInt()));

        // "Буфер" stays chosen while the frames' query lists the counterparties; a third file
        // joins the buffer. The click reads the node again and lists the three.
        DataList->FilterValueChanged();
        QCOMPARE(DataList->cdsCAList->FieldByName(QStringLiteral("ObjName"))->AsString(), QStringLiteral("ООО Альфа"));
        QCOMPARE(chosenNode(), FLT_NODE_BUFFER);
        DM->rsCA->Call(QStringLiteral("VX_BuffAdd"), QVariantList{files.at(2), true});
        form.MainStatusBarPanelClick(0);
        QCOMPARE(form.MdiArea->subWindowList().size(), 1);
        QCOMPARE(DataList->cdsCAList->FieldByName(QStringLiteral("id_Obj"))->AsInteger(), BUFFER_CA_ID);
        QCOMPARE(listed(), files.mid(0, 3));
        QVERIFY(m_ui->messages().isEmpty());
    }

    // Status panel 2 keeps a window's text while it is active and is cleared when no window
    // is active any more.
    void statusTextClearedWithoutActiveWindow()
    {
        const QList<int> ns = addBusinesses(1);
        m_server->addUser(QStringLiteral("petrov"), kPassword, false, ns);
        logIn(QStringLiteral("petrov"));
        TMainForm form;
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));

        auto *tool = new QWidget;
        tool->setWindowTitle(QStringLiteral("Окно"));
        QMdiSubWindow *sub = form.MdiArea->addSubWindow(tool);
        sub->setAttribute(Qt::WA_DeleteOnClose);
        sub->show();
        form.MdiArea->setActiveSubWindow(sub);
        QTRY_COMPARE(tool->property("Tag").toInt(), GRID_MENUS_TAG);

        SendMainFormMessage(QStringLiteral("Найдено файлов: 12"));
        QCOMPARE(form.StatusPanelText(2), QStringLiteral("Найдено файлов: 12"));

        sub->close();
        QTRY_COMPARE(form.StatusPanelText(2), QString());
    }

    // Every data grid of a window gets the export and the settings item once, the settings
    // item not on a one-column grid, and nothing a grid's own menu already offers.
    void gridMenusAddedOnce()
    {
        const QList<int> ns = addBusinesses(1);
        m_server->addUser(QStringLiteral("petrov"), kPassword, false, ns);
        logIn(QStringLiteral("petrov"));
        TMainForm form;
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));

        auto *tool = new QWidget;
        auto *frame = new QWidget(tool); // grids inside a frame are found too
        auto *wide = new TDBGridEh(frame);
        for (const char *f : {"A", "B", "C"})
            wide->Columns().Add(QString::fromLatin1(f));
        auto *single = new TDBGridEh(tool);
        single->Columns().Add(QStringLiteral("A"));
        auto *own = new TDBGridEh(tool);
        own->Columns().Add(QStringLiteral("A"));
        own->Columns().Add(QStringLiteral("B"));
        auto *ownMenu = new QMenu(tool);
        ownMenu->addAction(QStringLiteral("Выгрузить в excel"));
        own->SetPopupMenu(ownMenu);

        QMdiSubWindow *sub = form.MdiArea->addSubWindow(tool);
        sub->show();
        form.MdiArea->setActiveSubWindow(sub);
        QTRY_COMPARE(tool->property("Tag").toInt(), GRID_MENUS_TAG);
        form.AddGridMenus(tool); // a second pass adds nothing

        auto texts = [](TDBGridEh *g) {
            QStringList t;
            for (QAction *a : g->PopupMenu()->actions())
                t << (a->isSeparator() ? QStringLiteral("-") : a->text());
            return t;
        };
        QCOMPARE(texts(wide), (QStringList{"-", "Экспорт в Excel", "-", "Настройка таблицы"}));
        QCOMPARE(texts(single), (QStringList{"-", "Экспорт в Excel"}));
        QCOMPARE(texts(own), (QStringList{"Выгрузить в excel", "-", "Настройка таблицы"}));
        QCOMPARE(wide->PopupMenu()->actions().at(1)->icon().cacheKey(), ImageAt(IMG_EXCEL).cacheKey());
    }

    // A click anywhere on status panel 1, on its link or beside it, opens the search window
    // on its "Буфер" node.
    void bufferPanelClick_data()
    {
        QTest::addColumn<bool>("onLink");
        QTest::newRow("link") << true;
        QTest::newRow("empty point") << false;
    }
    void bufferPanelClick()
    {
        QFETCH(bool, onLink);
        const QList<int> ns = addBusinesses(1);
        m_server->addUser(QStringLiteral("petrov"), kPassword, false, ns);
        logIn(QStringLiteral("petrov"));
        DM->rsCA->Call(QStringLiteral("VX_BuffAdd"), QVariantList{addFile(ns.at(0)), true});
        DM->RefreshBuffCount();
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QLabel *panel = form.StatusPanel(1);
        QVERIFY(!panel->text().isEmpty());
        const QRect r = panel->contentsRect();
        const int linkWidth = panel->fontMetrics().horizontalAdvance(QStringLiteral("Буфер: 1 файлов"));
        QVERIFY(linkWidth + 20 < r.width());
        const QPoint at = onLink ? QPoint(r.left() + panel->fontMetrics().horizontalAdvance(u'x') + 8, r.center().y())
                                 : QPoint(r.right() - 4, r.center().y());
        QVERIFY(!DataList);
        QTest::mouseClick(panel, Qt::LeftButton, {}, at);
        QTRY_VERIFY(DataList);
        QCOMPARE(form.MdiArea->subWindowList().size(), 1);
        QTreeWidgetItem *node = DataList->fltTree->currentItem();
        QVERIFY(node);
        QCOMPARE(node->data(0, Qt::UserRole).toInt(), FLT_NODE_BUFFER);
    }

    // Status panel 1: the buffer link for 0, 1 and 3 files.
    void bufferLink_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<QString>("link");
        QTest::newRow("empty") << 0 << QString();
        QTest::newRow("one") << 1 << QStringLiteral("<a href=\"#\">Буфер: 1 файлов</a>");
        QTest::newRow("three") << 3 << QStringLiteral("<a href=\"#\">Буфер: 3 файлов</a>");
    }
    void bufferLink()
    {
        QFETCH(int, files);
        QFETCH(QString, link);
        const QList<int> ns = addBusinesses(1);
        m_server->addUser(QStringLiteral("petrov"), kPassword, false, ns);
        logIn(QStringLiteral("petrov"));
        for (int i = 0; i < files; ++i) {
            const int id = addFile(ns.at(0));
            QVERIFY(id > 0);
            DM->rsCA->Call(QStringLiteral("VX_BuffAdd"), QVariantList{id, true});
        }
        TMainForm form;
        QCOMPARE(form.StatusPanelText(1), link);
        QCOMPARE(form.StatusPanel(1)->textFormat(), Qt::RichText);

        // Emptied while the window is open: the next count clears the panel.
        DM->rsCA->Call(QStringLiteral("VX_BuffClear"));
        DM->RefreshBuffCount();
        QCOMPARE(form.StatusPanelText(1), QString());
    }

    // "Завершать работу с программой?": No keeps the window, Yes closes it with its tool windows.
    void closingQuestion()
    {
        const QList<int> ns = addBusinesses(1);
        m_server->addUser(QStringLiteral("petrov"), kPassword, false, ns);
        logIn(QStringLiteral("petrov"));
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QPointer<QMdiSubWindow> sub = form.MdiArea->addSubWindow(new QWidget);
        sub->setAttribute(Qt::WA_DeleteOnClose);
        sub->show();

        m_ui->answer(ui::mrNo, kCloseQuestion);
        QVERIFY(!form.close());
        QVERIFY(form.isVisible());
        QVERIFY(sub);
        const ui::MessageRequest box = m_ui->messages().constLast();
        QCOMPARE(box.caption, QStringLiteral("Дориплан"));
        QCOMPARE(box.buttons, ui::Buttons::YesNo);
        QCOMPARE(box.defaultButton, ui::mrNo);
        QCOMPARE(box.icon, ui::Icon::Question);
        QCOMPARE(box.owner, static_cast<QWidget *>(&form));

        m_ui->answer(ui::mrYes, kCloseQuestion);
        QVERIFY(form.close());
        QVERIFY(!form.isVisible());
        QTRY_VERIFY(!sub);
        QCOMPARE(m_ui->messages().size(), 2);
    }

    // The window stores the selected business and its placement when it goes.
    void storesBusinessOnDestruction()
    {
        const QList<int> ns = addBusinesses(3);
        m_server->addUser(QStringLiteral("petrov"), kPassword, false, ns);
        logIn(QStringLiteral("petrov"));
        {
            TMainForm form;
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            form.cbNS->setCurrentIndex(2);
            Q_EMIT form.cbNS->activated(2);
            QCOMPARE(form.GetSelectedNS().toInt(), ns.at(2));
        }
        QCOMPARE(storedNS().toInt(), ns.at(2));
        QVERIFY(ui::RegValueExists(regkey::MainForm(), QStringLiteral("WindowState")));

        // The next start chooses it again.
        TMainForm again;
        QCOMPARE(again.GetSelectedNS().toInt(), ns.at(2));
        QVERIFY(m_ui->messages().isEmpty());
    }

    // "Проверить наличие файлов": the progress line while the walk runs, one server check per
    // live file of the business, the count at the end; choosing it again meanwhile does nothing.
    void checkFiles()
    {
        const QList<int> ns = addBusinesses(2);
        const QList<int> files = checkFixture(ns);
        logIn(QStringLiteral("petrov"));
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(form.miCheckFiles->isEnabled());

        QStringList seen;
        connect(&form, &TMainForm::CheckFilesProgress, &form, [&] {
            seen << (form.pnLog->isVisible() ? form.pnLog->text() : QStringLiteral("(hidden)"));
            if (form.pnLog->text() == QStringLiteral("Проверяется файл 2 из 3"))
                form.miCheckFiles->trigger();
        });
        form.miCheckFiles->trigger();

        QCOMPARE(seen, (QStringList{"Подготавливается список файлов", "Проверяется файл 1 из 3",
                                    "Проверяется файл 2 из 3", "Проверяется файл 3 из 3"}));
        QCOMPARE(m_ui->texts(), QStringList{"Проверено файлов: 3"});
        QCOMPARE(m_ui->messages().constFirst().icon, ui::Icon::None);
        QVERIFY(form.pnLog->isHidden());
        QVERIFY(!form.CheckFilesRunning());
        // Whole and empty contents pass, the gap does not; nothing else was checked.
        QCOMPARE(checkResults(), (QMap<int, int>{{files.at(0), 1}, {files.at(1), 0}, {files.at(2), 1}}));

        // It runs again once done.
        seen.clear();
        form.miCheckFiles->trigger();
        QCOMPARE(seen.size(), 4);
        QCOMPARE(m_ui->lastText(), QStringLiteral("Проверено файлов: 3"));
    }

    // Closing the window or changing the business ends the walk before the next file; a
    // failure ends it too. pnLog goes in every case.
    void checkFilesEndsEarly_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("window closed") << "close" << QStringList{kCloseQuestion, "Проверено файлов: 1"};
        QTest::newRow("business changed") << "business" << QStringList{"Проверено файлов: 1"};
        QTest::newRow("server gone") << "server" << QStringList();
    }
    void checkFilesEndsEarly()
    {
        QFETCH(QString, what);
        QFETCH(QStringList, texts);
        const QList<int> ns = addBusinesses(2);
        const QList<int> files = checkFixture(ns);
        logIn(QStringLiteral("petrov"));
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        connect(&form, &TMainForm::CheckFilesProgress, &form, [&] {
            if (form.pnLog->text() != QStringLiteral("Проверяется файл 2 из 3"))
                return;
            if (what == u"close") {
                m_ui->answer(ui::mrYes, kCloseQuestion);
                form.close();
            } else if (what == u"business") {
                form.cbNS->setCurrentIndex(1);
                Q_EMIT form.cbNS->activated(1);
            } else {
                m_server->stop();
            }
        });
        form.miCheckFiles->trigger();

        if (what == u"server") {
            // The application's handler shows the failure; no count is claimed.
            QCOMPARE(m_ui->messages().size(), 1);
            QVERIFY(!m_ui->lastText().startsWith(QStringLiteral("Проверено")));
        } else {
            QCOMPARE(m_ui->texts(), texts);
        }
        QVERIFY(form.pnLog->isHidden());
        QVERIFY(!form.CheckFilesRunning());
        // Only the first file of the list was checked.
        const QList<int> done = checkResults().keys();
        QCOMPARE(done.size(), 1);
        QVERIFY(files.contains(done.constFirst()));
    }
};

QTEST_MAIN(TestMainForm)
#include "tst_shell_mainform.moc"
