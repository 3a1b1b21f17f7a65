// The file card against a real server on 127.0.0.1: opening (new, existing, copy, a record
// that cannot be read), the rows of the kinds of activity and the card's height, the typed
// fields, the 59 arguments of the save, the save sequences with the upload inside the server
// transaction and their failures, the seller/buyer check with the close box, and the one
// placement of all cards. Boxes go through the scripted answerer.

#include "support/ClientSandbox.h"
#include "support/ScriptedUi.h"
#include "support/StandInMainWindow.h"
#include "support/TestServer.h"

#include "Schema.h"
#include "archive/uDataList.h"
#include "archive/uFileProp.h"
#include "core/LogInUnit.h"
#include "core/foMyFunc.h"
#include "core/uDM.h"
#include "core/uImageList.h"

#include "dataset/TClientDataSet.h"
#include "remote/Decimal.h"
#include "remote/TSocketConnection.h"
#include "ui/Registry.h"
#include "ui/WindowMessages.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMutex>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <atomic>
#include <memory>

namespace {

// The one user the client logs in with throughout.
const QString kLogin = QStringLiteral("olga");
const QString kPassword = QStringLiteral("пароль-18");
// The save method; its arguments are logged and it can be made to answer -1.
const QString kUnEdit = QStringLiteral("VX_File_UnEdit_v2");
// The method that stores a file's content; it can be refused or made to answer -1.
const QString kSetData = QStringLiteral("FileUpl_SetFileData");
// The method that starts an upload; its arguments are logged, showing which record the content
// went to.
const QString kOpenFile = QStringLiteral("FileUpl_OpenFile");
// Compared word for word with the text of the box the card shows.
const QString kSameParty = QStringLiteral("нельзя указвать одно юрлицо и как продавца, и как покупателя.");

// What a server method was called with, kept from the server's threads.
class CallLog
{
public:
    // Server methods run on the server's threads while the test thread takes the log, so both
    // sides lock the same mutex.
    void add(const QVariantList &args)
    {
        QMutexLocker lock(&m_mutex);
        m_calls << args;
    }
    // Swaps the calls out and leaves an empty list, so each take sees only the calls made since
    // the previous one.
    QList<QVariantList> take()
    {
        QMutexLocker lock(&m_mutex);
        return std::exchange(m_calls, {});
    }

private:
    QMutex m_mutex;
    QList<QVariantList> m_calls;
};

// The window a card tells about its saves.
class Notified : public QObject
{
public:
    // The ids of saved records, in the order the cards reported them.
    QList<int> ids;

protected:
    // Catches the card's WM_RECORDSAVED message and keeps its wParam, the saved record's id; other
    // events go on to QObject.
    bool event(QEvent *e) override
    {
        if (ui::WindowMessage::msgOf(e) == ui::WM_RECORDSAVED) {
            ids << int(static_cast<ui::WindowMessage *>(e)->wParam());
            // The message is consumed so it goes no further.
            return true;
        }
        return QObject::event(e);
    }
};

void settle()
{
    // Delivers the card's posted events, such as a close.
    QCoreApplication::sendPostedEvents();
    // The deferred deletions are delivered only when asked for by this type, so a card closed with
    // WA_DeleteOnClose is really gone afterwards and its QPointer reads null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Every card currently shown as a top-level window.
QList<TFileProp *> openCards()
{
    QList<TFileProp *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *card = qobject_cast<TFileProp *>(w))
            out << card;
    return out;
}

// Writes fields of the card's record as a command of the card does: edit, set, post.
void setFields(TFileProp *card, const QList<QPair<QString, QVariant>> &values)
{
    // Edit and Post bracket the changes as one post; the card's layout follows every post.
    card->cdsFileProp->Edit();
    for (const auto &[name, value] : values)
        card->cdsFileProp->FieldByName(name)->SetValue(value);
    card->cdsFileProp->Post();
}

// Row heights of the kinds of activity in order: 29 for an open row and 1 for a collapsed one.
QList<int> rowHeights(const TFileProp *card)
{
    QList<int> out;
    for (QWidget *row : card->ppW)
        out << row->height();
    return out;
}

} // namespace

class TestArchiveFileProp : public QObject
{
    Q_OBJECT

    std::unique_ptr<ClientSandbox> m_sandbox;
    // A real server started in initTestCase with every method the card calls.
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TDM> m_dm;
    std::unique_ptr<StandInMainWindow> m_main;
    // The window every card is opened with and reports its saves to.
    Notified m_notified;
    // Calls of the save method and of the upload start, taken by the test that expects them.
    CallLog m_unEdit, m_openFile;
    // Control whether the save and content methods serve or refuse; cleanup sets both back to
    // serve.
    TestServer::Probe *m_unEditProbe = nullptr, *m_setDataProbe = nullptr;
    // Read on the server's threads, hence atomic; cleanup resets both to false.
    std::atomic<bool> m_unEditAnswersMinusOne{false};
    std::atomic<bool> m_setDataAnswersMinusOne{false};
    int m_ns = 0, m_ns2 = 0, m_user = 0;
    int m_alpha = 0, m_beta = 0, m_doc = 0, m_rub = 0, m_state = 0, m_dic1 = 0, m_dic10 = 0;
    // Five kinds of activity, one for each slot of the card.
    int m_kinds[5] = {};
    int m_rich = 0; // a record with every attribute the card sends back

    // Returns the first value of the query's first row as an integer; also used to read a single
    // id or size.
    int count(const QString &sql, const QVariantList &values = {})
    {
        return m_server->value(sql, values).toInt();
    }
    // Joins the stored chunks in ChunkNo order; a record with no content gives an empty array.
    QByteArray storedContent(int id)
    {
        QByteArray out;
        QSqlQuery q(m_server->db());
        q.prepare(QStringLiteral("SELECT Data FROM FileChunks WHERE id_File = ? ORDER BY ChunkNo"));
        q.addBindValue(id);
        q.exec();
        while (q.next())
            out += q.value(0).toByteArray();
        return out;
    }
    // Writes the fixture file into the sandbox and returns its full path; a short write records a
    // failure.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_sandbox->filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            QTest::qFail("fixture file not written", __FILE__, __LINE__);
        return path;
    }
    // id -1 opens a new card; copy opens a copy of the record; a card that does not open records a
    // failure and returns null.
    TFileProp *open(int id, bool copy = false)
    {
        TFileProp *card = ShowFileProp(id, &m_notified, copy);
        if (!card)
            QTest::qFail("the card did not open", __FILE__, __LINE__);
        return card;
    }
    // A save after OK: the card closed and told its window, or stayed open with the box.
    static void ok(TFileProp *card)
    {
        // Clicking OK starts the save; on success the card closes itself.
        card->btnOk->click();
        // settle lets the close and deletion finish, so a caller's QPointer is null after a
        // successful save.
        settle();
    }

private slots:
    void initTestCase()
    {
        // Standard paths point to test locations, so nothing is written to the user's real
        // settings.
        QStandardPaths::setTestModeEnabled(true);
        m_sandbox = std::make_unique<ClientSandbox>();
        QVERIFY(m_sandbox->isValid());
        m_server = std::make_unique<TestServer>();
        m_ns = m_server->addBusiness(QStringLiteral("Ромашка"));
        m_ns2 = m_server->addBusiness(QStringLiteral("Лютик"));
        // The user belongs to both businesses, so switching the main window's business changes
        // what a save sends.
        m_user = m_server->addUser(kLogin, kPassword, false, {m_ns, m_ns2});

        // addEntry's last number selects the kind of entry: 300 counterparties, 100 document type,
        // 1000 currency, 600 state, 5001 and 5010 dictionaries, 200 kinds of activity.
        m_alpha = m_server->addEntry(m_ns, QStringLiteral("ООО Альфа"), 300);
        m_beta = m_server->addEntry(m_ns, QStringLiteral("ООО Бета"), 300);
        m_doc = m_server->addEntry(m_ns, QStringLiteral("Договор"), 100);
        m_rub = m_server->addEntry(m_ns, QStringLiteral("RUB"), 1000);
        m_state = m_server->addEntry(m_ns, QStringLiteral("Подписан"), 600);
        m_dic1 = m_server->addEntry(m_ns, QStringLiteral("Склад"), 5001);
        m_dic10 = m_server->addEntry(m_ns, QStringLiteral("Проект"), 5010);
        const char *kinds[5] = {"Аудит", "Бухучет", "Право", "Налоги", "Кадры"};
        for (int i = 0; i < 5; ++i)
            m_kinds[i] = m_server->addEntry(m_ns, QString::fromUtf8(kinds[i]), 200);

        // A record given every attribute the card sends back; DocSumm and Adv_Digit1 are stored as
        // Decimal's scaled integers, and the kinds sit in slots 1 and 3 only.
        m_rich = m_server->addFile(m_ns);
        m_server->exec(
            QStringLiteral(
                "UPDATE Files SET id_Seller = ?, id_Bayer = ?, id_DocType = ?, id_WorkType = ?, id_WorkType3 = ?,"
                " id_Crn = ?, id_State = ?, DocNum = 'А-17', DocDate = ?, DocSumm = ?, Comment = 'Годовой',"
                " CalcName = 'Договор А-17.pdf', OrigName = 'C:\\Docs\\договор.pdf', FileInfo = 'сведения',"
                " FileSize = 4321, Adv_Digit1 = ?, Adv_Date10 = ?, id_DicFile1 = ?, id_DicFile10 = ?,"
                " EmailFrom = 'ivan@x.ru (Иван Петров)', EmailTo = 'olga@y.ru', Subj = 'Договор',"
                " EmailDate = ? WHERE id_File = ?"),
            {m_alpha, m_beta, m_doc, m_kinds[0], m_kinds[2], m_rub, m_state,
             srv::db::dateTime(QDateTime(QDate(2026, 5, 4), QTime(0, 0))),
             Decimal::fromString(QStringLiteral("1234.56"))->scaled, Decimal::fromString(QStringLiteral("12.5"))->scaled,
             srv::db::dateTime(QDateTime(QDate(2026, 4, 2), QTime(10, 30))), m_dic1, m_dic10,
             srv::db::dateTime(QDateTime(QDate(2026, 5, 3), QTime(9, 15))), m_rich});

        // The probes are taken before the methods are wrapped.
        m_unEditProbe = &m_server->probeMethod(kUnEdit);
        m_setDataProbe = &m_server->probeMethod(kSetData);
        // Replaces a registered method's function with one that logs its arguments and, while its
        // flag is set, answers -1 without calling the original; the registry returns it as const,
        // hence the const_cast.
        auto wrap = [this](const QString &name, CallLog *log, std::atomic<bool> *minusOne) {
            auto *entry = const_cast<srv::MethodSpec *>(m_server->registry().method(name));
            QVERIFY2(entry, qPrintable(name));
            entry->fn = [log, minusOne, inner = entry->fn](srv::CallContext &ctx, QVariantList &args) {
                if (log)
                    log->add(args);
                // A stand-in that answers -1 instead of doing its work.
                if (minusOne && minusOne->load())
                    return QVariant(-1);
                // Otherwise the original method does its work as before.
                return inner(ctx, args);
            };
        };
        // The save is both logged and switchable; the upload start is only logged; content storing
        // is only switchable.
        wrap(kUnEdit, &m_unEdit, &m_unEditAnswersMinusOne);
        wrap(kOpenFile, &m_openFile, nullptr);
        wrap(kSetData, nullptr, &m_setDataAnswersMinusOne);
        // The server starts only after the methods are wrapped, so every call passes through the
        // wrappers.
        m_server->start();

        // The data module is created and logged in only after the server is listening on its port.
        m_dm = std::make_unique<TDM>();
        EnsureImageList();
        QVERIFY(ClientSandbox::logIn(*m_dm, m_server->port(), kLogin, kPassword));
        m_main = std::make_unique<StandInMainWindow>();
        m_main->ns = m_ns;
        // The cards read the business from this main window.
        m_dm->SetMainForm(m_main.get(), m_main.get());
    }

    void cleanup()
    {
        // Deletes any card a test left open, so openCards starts empty in the next test.
        for (TFileProp *card : openCards())
            delete card;
        m_main->ns = m_ns;
        // Both methods serve normally again, so a refusal set by one test does not reach the next.
        m_unEditProbe->serve();
        m_setDataProbe->serve();
        m_unEditAnswersMinusOne = false;
        m_setDataAnswersMinusOne = false;
        // Emptying the logs makes each test's take see only its own calls.
        m_unEdit.take();
        m_openFile.take();
        m_notified.ids.clear();
    }

    void cleanupTestCase()
    {
        // The main form is detached before the data module that refers to it is destroyed.
        m_dm->SetMainForm(nullptr, nullptr);
        m_dm->rsCA->Close();
        m_dm.reset();
        m_main.reset();
        m_server.reset();
        m_sandbox.reset();
    }

    // A new card: its window, caption, design and the first items of the value menus.
    void newCard()
    {
        ScriptedUi ui(ScriptedUi::Strict);
        // QPointer reads null once the card is deleted.
        QPointer<TFileProp> card = open(-1);
        QCOMPARE(card->windowTitle(), QStringLiteral("Файл"));
        QVERIFY(!card->parentWidget());
        QCOMPARE(card->windowType(), Qt::Window);
        QVERIFY(card->testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(card->isVisible());
        QCOMPARE(card->FileId(), -1);
        QCOMPARE(card->NotifyWnd(), static_cast<QObject *>(&m_notified));
        QCOMPARE(card->PageControl1->currentWidget(), card->tsInfo);
        QVERIFY(card->edOrigName->text().isEmpty());
        QVERIFY(!card->btnFile->isEnabled());
        // 382 is pnCA's 148 plus 234; 148 is 84 and 31 plus one open row of 29 and four collapsed
        // rows of 1.
        QCOMPARE(card->height(), 382);
        QCOMPARE(card->width(), 813);
        // Only the first row of kinds is open on a new card.
        QCOMPARE(rowHeights(card), (QList<int>{29, 1, 1, 1, 1}));
        QVERIFY(card->btnOk->isDefault());
        for (QLineEdit *e : {card->edEmailFrom, card->edEmailTo, card->edSubj, card->edEmailDate, card->edCalcName,
                             card->edOrigName})
            QVERIFY(e->isReadOnly());
        for (QLineEdit *e : card->edValue)
            QVERIFY(e->isReadOnly());
        // Every caption shows whole ("Название системное" was cut once).
        for (QLabel *l : card->findChildren<QLabel *>())
            if (l->isVisible())
                QVERIFY2(l->width() >= l->fontMetrics().horizontalAdvance(l->text()), qPrintable(l->text()));
        // The fixed heights that make up the card's height.
        QCOMPARE(card->Panel1->height(), 41);
        QCOMPARE(card->gbMail->height(), 63);
        QCOMPARE(card->pnNames->height(), 84);
        QCOMPARE(card->pnState->height(), 31);
        QCOMPARE(card->pnDoc->height(), 74);
        QCOMPARE(card->pnCA->height(), 148);
        // Everything of the page fits: the document panel ends inside it.
        QVERIFY(card->pnDoc->geometry().bottom() < card->tsInfo->height());

        // Each value menu with the Tag it must carry.
        const QList<QPair<QMenu *, int>> menus{{card->pmSellerName, 3}, {card->pmBayerName, 3},
                                               {card->pmStateName, 7}, {card->pmWorkTypeName, 6},
                                               {card->pmDocTypeName, 5}};
        // Every menu starts with "Добавить в буфер" carrying data 1, then a separator carrying
        // data 0.
        for (const auto &[menu, tag] : menus) {
            QCOMPARE(menu->property("Tag").toInt(), tag);
            const QList<QAction *> items = menu->actions();
            QVERIFY(items.size() >= 2);
            QCOMPARE(items.at(0)->text(), QStringLiteral("Добавить в буфер"));
            QCOMPARE(items.at(0)->data().toInt(), 1);
            QVERIFY(items.at(1)->isSeparator());
            QCOMPARE(items.at(1)->data().toInt(), 0);
        }
        // Drop areas and the buttons' texts.
        for (QWidget *area : {static_cast<QWidget *>(card->gbMail), card->pnCA, card->pnDoc})
            QVERIFY(area->acceptDrops());
        const QList<QPair<QString, QString>> texts{
            {card->btnNote->text(), QStringLiteral("Блокнот")},
            {card->btnCopyToBuff->text(), QStringLiteral("Данные в буфер")},
            {card->btnPasteFromBuff->text(), QStringLiteral("Вставить из буфера")},
            {card->btnOk->text(), QStringLiteral("OK")},
            {card->btnCancel->text(), QStringLiteral("Отмена")},
            {card->PageControl1->tabText(0), QStringLiteral("Информация")},
            {card->PageControl1->tabText(1), QStringLiteral("Блокнот")},
            {card->gbMail->title(), QStringLiteral("Письмо")},
            {card->btnUpload->text(), QStringLiteral("Загрузить")},
            {card->btnFile->text(), QStringLiteral("Файл")},
            {card->miOpen->text(), QStringLiteral("Открыть")},
            {card->miSave->text(), QStringLiteral("Сохранить")},
            {card->btnSumm->text(), QStringLiteral("<<--")},
            {card->btnSelect[TFileProp::vSeller]->text(), QStringLiteral("...")},
            {card->btnMenu[TFileProp::vSeller]->text(), QStringLiteral("<")},
        };
        for (const auto &t : texts)
            QCOMPARE(t.first, t.second);
        // The currencies of the business and an empty item for none.
        QCOMPARE(card->cbCrn->count(), 2);
        QVERIFY(!card->cbCrn->itemData(0).isValid());
        QCOMPARE(card->cbCrn->itemText(1), QStringLiteral("RUB"));
        QCOMPARE(card->cbCrn->itemData(1).toInt(), m_rub);

        // "Отмена" saves nothing and frees the card.
        card->btnCancel->click();
        settle();
        QVERIFY(!card);
        QVERIFY(m_unEdit.take().isEmpty());
        QVERIFY(m_notified.ids.isEmpty());
    }

    // Rows of the kinds of activity: row 1 always open; row N+1 opens once row N has a value
    // and stays open while it has one itself. The card is pnCA's sum + 234 high.
    void workTypeRows_data()
    {
        // Each listed slot gets a kind id and a name, one post per slot.
        QTest::addColumn<QList<int>>("set"); // the kinds (1..5) with a value
        QTest::addColumn<QList<int>>("rows");
        QTest::newRow("none") << QList<int>{} << QList<int>{29, 1, 1, 1, 1};
        QTest::newRow("first") << QList<int>{1} << QList<int>{29, 29, 1, 1, 1};
        QTest::newRow("first and second") << QList<int>{1, 2} << QList<int>{29, 29, 29, 1, 1};
        // Row 2 opens because row 1 has a value, row 4 opens because row 3 has one; row 5 stays
        // collapsed.
        QTest::newRow("first and third") << QList<int>{1, 3} << QList<int>{29, 29, 29, 29, 1};
        // Row 2 is open because it holds a value and row 3 opens after it, though row 1 is empty.
        QTest::newRow("second only") << QList<int>{2} << QList<int>{29, 29, 29, 1, 1};
        // Only row 5 besides row 1: it holds a value, while rows 2 to 4 have none and none before
        // them.
        QTest::newRow("fifth only") << QList<int>{5} << QList<int>{29, 1, 1, 1, 29};
        QTest::newRow("all five") << QList<int>{1, 2, 3, 4, 5} << QList<int>{29, 29, 29, 29, 29};
    }
    void workTypeRows()
    {
        QFETCH(QList<int>, set);
        QFETCH(QList<int>, rows);
        ScriptedUi ui(ScriptedUi::Strict);
        TFileProp *card = open(-1);
        // One post per kind: the layout follows every post.
        for (int n : set) {
            // Slot 1's id field is id_WorkType with no digit, slots 2 to 5 add theirs; the name
            // fields are always WorkTypeName1 to 5.
            const QString suffix = n == 1 ? QString() : QString::number(n);
            setFields(card, {{QStringLiteral("id_WorkType") + suffix, m_kinds[n - 1]},
                             {QStringLiteral("WorkTypeName") + QString::number(n), QStringLiteral("k")}});
        }
        QCOMPARE(rowHeights(card), rows);
        // 84 and 31 are the parts of pnCA besides the rows.
        int sum = 84 + 31;
        for (int h : rows)
            sum += h;
        QCOMPARE(card->pnCA->height(), sum);
        // The card is always 234 higher than pnCA.
        QCOMPARE(card->height(), sum + 234);
        // A collapsed row's controls are out of reach.
        for (int n = 0; n < 5; ++n)
            QCOMPARE(card->edValue[TFileProp::vWorkType1 + n]->isVisibleTo(card), rows.at(n) == 29);
    }

    // An existing record: caption with its id, every value shown, "Файл" enabled; a copy of
    // it is a new record with the same attributes and no file, saved as a new record.
    void existingAndCopy()
    {
        ScriptedUi ui(ScriptedUi::Strict);
        TFileProp *card = open(m_rich);
        QCOMPARE(card->windowTitle(), QStringLiteral("Файл - ") + QString::number(m_rich));
        QCOMPARE(card->FileId(), m_rich);
        QVERIFY(card->btnFile->isEnabled());
        // The file name as loaded from the record.
        QCOMPARE(card->LoadedOrigName(), QStringLiteral("C:\\Docs\\договор.pdf"));
        // Slots 1 and 3 hold values: rows 1 to 4 open, row 5 collapsed.
        QCOMPARE(rowHeights(card), (QList<int>{29, 29, 29, 29, 1}));
        // 466 high: 84, four open rows, one collapsed row, 31, then 234.
        QCOMPARE(card->height(), 84 + 4 * 29 + 1 + 31 + 234);
        delete card;

        // The same record opened as a copy.
        QPointer<TFileProp> copy = open(m_rich, true);
        QCOMPARE(copy->windowTitle(), QStringLiteral("Файл"));
        QCOMPARE(copy->FileId(), -1);
        // The copy's record carries id -1, so it saves as a new one.
        QCOMPARE(copy->fieldValue(QStringLiteral("id_File")).toInt(), -1);
        QVERIFY(copy->edOrigName->text().isEmpty());
        QVERIFY(copy->LoadedOrigName().isEmpty());
        QVERIFY(!copy->btnFile->isEnabled());
        const QList<QPair<QLineEdit *, QString>> shown{
            {copy->edValue[TFileProp::vSeller], QStringLiteral("ООО Альфа")},
            {copy->edValue[TFileProp::vBayer], QStringLiteral("ООО Бета")},
            {copy->edValue[TFileProp::vDocType], QStringLiteral("Договор")},
            {copy->edValue[TFileProp::vState], QStringLiteral("Подписан")},
            {copy->edValue[TFileProp::vWorkType1], QStringLiteral("Аудит")},
            {copy->edValue[TFileProp::vWorkType3], QStringLiteral("Право")},
            {copy->edDocNum, QStringLiteral("А-17")},
            {copy->edDocDate, QStringLiteral("04.05.2026")},
            {copy->edDocSumm, QStringLiteral("1234,56")},
            {copy->edComment, QStringLiteral("Годовой")},
            {copy->edCalcName, QStringLiteral("Договор А-17.pdf")},
            {copy->edEmailFrom, QStringLiteral("ivan@x.ru (Иван Петров)")},
            {copy->edEmailTo, QStringLiteral("olga@y.ru")},
            {copy->edSubj, QStringLiteral("Договор")},
            {copy->edEmailDate, QStringLiteral("03.05.2026 09:15")},
        };
        for (const auto &[edit, text] : shown)
            QCOMPARE(edit->text(), text);
        QCOMPARE(copy->cbCrn->currentText(), QStringLiteral("RUB"));

        // The copy saves as a new record and closes.
        ok(copy);
        QVERIFY(!copy);
        QCOMPARE(m_notified.ids.size(), 1);
        const int id = m_notified.ids.first();
        QVERIFY(id > 0 && id != m_rich);
        // The first argument is -1 and argument 21 is false: no content came with the copy.
        const QVariantList args = m_unEdit.take().value(0);
        QCOMPARE(args.value(0).toInt(), -1);
        QCOMPARE(args.value(20), QVariant(false));
        // No upload started because the copy has no file.
        QVERIFY(m_openFile.take().isEmpty());
        // Every attribute the copy kept must match the original in storage; EmailFrom is left out,
        // as argumentMap shows it is sent cut before " (".
        for (const char *column : {"id_Seller", "id_Bayer", "id_DocType", "id_WorkType", "id_WorkType3", "id_Crn",
                                   "id_State", "DocNum", "DocDate", "DocSumm", "Comment", "Adv_Digit1", "Adv_Date10",
                                   "id_DicFile1", "id_DicFile10", "EmailTo", "Subj", "EmailDate"}) {
            const QString sql = QStringLiteral("SELECT %1 FROM Files WHERE id_File = ?").arg(QString::fromLatin1(column));
            QCOMPARE(m_server->value(sql, {id}), m_server->value(sql, {m_rich}));
        }
        // The copy stores no size and no content.
        QVERIFY(m_server->value(QStringLiteral("SELECT FileSize FROM Files WHERE id_File = ?"), {id}).isNull());
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM FileChunks WHERE id_File = ?"), {id}), 0);
    }

    // A record that cannot be read opens no card; its error reaches the application's handler.
    void unreadable()
    {
        ScriptedUi ui(ScriptedUi::Strict);
        // The answer for the error box the application's handler shows.
        ui.answer(ui::mrOk, QStringLiteral("Файл не найден"));
        // The card is not created, so ShowFileProp returns null.
        QVERIFY(!ShowFileProp(987654, &m_notified, false));
        settle();
        QVERIFY(openCards().isEmpty());
        QCOMPARE(ui.messages().size(), 1);
        // Exactly one box, shown with the error icon.
        QCOMPARE(ui.messages().first().icon, ui::Icon::Error);
    }

    // The 59 arguments: the ends of each group, the sender cut before " (", the business the
    // user works in, the read mark as an integer, the name part of OrigName.
    void argumentMap_data()
    {
        QTest::addColumn<QString>("emailFrom");
        QTest::addColumn<QVariant>("sender");
        QTest::addColumn<QString>("origName");
        QTest::addColumn<QVariant>("namePart");
        QTest::newRow("sender with a name") << "ivan@x.ru (Иван Петров)" << QVariant(QStringLiteral("ivan@x.ru"))
                                            << "C:\\Docs\\договор.pdf" << QVariant(QStringLiteral("договор.pdf"));
        // Leading blanks go and the text is cut at the first " (".
        QTest::newRow("blanks before two names") << "  a@b.ru   (А) (Б)" << QVariant(QStringLiteral("a@b.ru"))
                                                 << "/home/olga/акт.docx" << QVariant(QStringLiteral("акт.docx"));
        // Cut at the first " (" even with more text after it.
        QTest::newRow("sender alone") << "a@b.ru (no blank)x" << QVariant(QStringLiteral("a@b.ru"))
                                      << "D:акт.doc" << QVariant(QStringLiteral("акт.doc"));
        // Without " (" the whole text is sent.
        QTest::newRow("no \" (\"") << "Иван <ivan@x.ru>" << QVariant(QStringLiteral("Иван <ivan@x.ru>"))
                                   << "акт" << QVariant(QStringLiteral("акт"));
        // An empty field sends null for both values.
        QTest::newRow("empty") << "" << QVariant() << "" << QVariant();
    }
    void argumentMap()
    {
        QFETCH(QString, emailFrom);
        QFETCH(QVariant, sender);
        QFETCH(QString, origName);
        QFETCH(QVariant, namePart);
        ScriptedUi ui(ScriptedUi::Strict);
        // Gives the user a read mark on the record, so argument 26 is 1; OR IGNORE keeps repeat
        // rows from failing.
        m_server->exec(QStringLiteral("INSERT OR IGNORE INTO FileRead (id_File, id_User, ReadDate) VALUES (?, ?, '2026-01-01T00:00:00')"),
                       {m_rich, m_user});
        TFileProp *card = open(m_rich);
        // Empty strings are stored as null values.
        setFields(card, {{QStringLiteral("EmailFrom"), emailFrom.isEmpty() ? QVariant() : QVariant(emailFrom)},
                         {QStringLiteral("OrigName"), origName.isEmpty() ? QVariant() : QVariant(origName)}});
        m_main->ns = m_ns2; // argument 7 is the business the user works in now
        const QVariantList args = card->SaveArguments();
        QCOMPARE(args.size(), 59);
        // Positions are counted from 1, as the arguments are numbered.
        auto at = [&](int position) { return args.at(position - 1); };
        QCOMPARE(at(1), QVariant(m_rich));
        QCOMPARE(at(3), sender);
        QCOMPARE(at(7).toInt(), m_ns2);
        // Argument 21 is true whenever OrigName differs from the loaded name, including when it is
        // cleared.
        QCOMPARE(at(21), QVariant(origName != QStringLiteral("C:\\Docs\\договор.pdf")));
        // The read mark of the user saving, as an integer.
        QCOMPARE(at(26), QVariant(1));
        QCOMPARE(at(27), namePart);
        QCOMPARE(at(28), QVariant(QStringLiteral("сведения")));
        QCOMPARE(at(29).toInt(), 4321);
        // Argument 30 is Adv_Digit1, sent as a Decimal.
        QCOMPARE(at(30).value<Decimal>(), *Decimal::fromString(QStringLiteral("12.5")));
        // Of the checked ends 30, 31, 40, 49, 50, 51 and 59, only Adv_Digit1, Adv_Date10,
        // id_DicFile1 and id_DicFile10 hold values, so the others are null.
        QVERIFY(at(31).isNull());
        QVERIFY(at(40).isNull());
        QCOMPARE(at(49).toDateTime(), QDateTime(QDate(2026, 4, 2), QTime(10, 30)));
        QCOMPARE(at(50).toInt(), m_dic1);
        QVERIFY(at(51).isNull());
        QCOMPARE(at(59).toInt(), m_dic10);
        // The fields between them, in the order of the table.
        QCOMPARE(at(8).toInt(), m_doc);
        // Arguments 9 to 11 are the kinds in slots 1 to 3; slot 2 is empty and sends null.
        QCOMPARE(at(9).toInt(), m_kinds[0]);
        QVERIFY(at(10).isNull());
        QCOMPARE(at(11).toInt(), m_kinds[2]);
        QCOMPARE(at(14).toInt(), m_alpha);
        QCOMPARE(at(15).toInt(), m_beta);
        QCOMPARE(at(18).toString(), QStringLiteral("А-17"));
        QCOMPARE(at(22).value<Decimal>(), *Decimal::fromString(QStringLiteral("1234.56")));
        QCOMPARE(at(23).toInt(), m_rub);
        QCOMPARE(at(24).toInt(), m_state);
        // Another user's mark is not this user's: an unread record sends 0, not Null.
        m_server->exec(QStringLiteral("DELETE FROM FileRead WHERE id_File = ? AND id_User = ?"), {m_rich, m_user});
        delete card;
        card = open(m_rich);
        QCOMPARE(card->SaveArguments().at(25), QVariant(0));
        // The static helpers give the same sender and name part.
        QCOMPARE(TFileProp::SenderAddress(emailFrom), sender.toString());
        QCOMPARE(TFileProp::FileNamePart(origName), namePart.toString());
    }

    // Typing puts the record in edit state; OK posts it first. A sum in the Russian style is
    // read; one that is no number refuses the post with a box and stays as typed.
    void typedFields()
    {
        ScriptedUi ui(ScriptedUi::Strict);
        QPointer<TFileProp> card = open(-1);
        // Typing alone puts the record in edit state.
        ClientSandbox::typeText(card->edDocNum, QStringLiteral("№ 5/2"));
        QCOMPARE(card->cdsFileProp->State(), dsEdit);
        ClientSandbox::typeText(card->edComment, QStringLiteral("Акт сверки"));
        // The date is typed from the start of the field: "07082026" becomes 7 August 2026.
        card->edDocDate->setFocus();
        card->edDocDate->setCursorPosition(0);
        for (const char c : QByteArrayLiteral("07082026"))
            QTest::keyClick(card->edDocDate, c);
        card->cbCrn->setCurrentIndex(1);
        // setCurrentIndex alone does not emit activated, so the signal is emitted by hand as a
        // user's choice would.
        emit card->cbCrn->activated(1);
        ClientSandbox::typeText(card->edDocSumm, QStringLiteral("12 34x"));

        const QString refused = QStringLiteral("Сумма \"12 34x\" не является числом");
        // The answer for the box refusing the sum.
        ui.answer(ui::mrOk, refused);
        ok(card);
        // The post is refused, so the card stays open.
        QVERIFY(card && card->isVisible());
        QCOMPARE(ui.texts().size(), 1);
        // Compared by its start, as the box may add text after it.
        QVERIFY(ui.lastText().startsWith(refused));
        // The refused sum and the other input stay as typed.
        QCOMPARE(card->edDocSumm->text(), QStringLiteral("12 34x"));
        QCOMPARE(card->edDocNum->text(), QStringLiteral("№ 5/2"));
        // No save reached the server.
        QVERIFY(m_unEdit.take().isEmpty());

        // A blank as thousands separator and a decimal comma: read as 1234.56.
        ClientSandbox::typeText(card->edDocSumm, QStringLiteral("1 234,56"));
        ok(card);
        QVERIFY(!card);
        QCOMPARE(m_notified.ids.size(), 1);
        const int id = m_notified.ids.first();
        const QString sql = QStringLiteral("SELECT DocNum, Comment, DocDate, DocSumm, id_Crn FROM Files WHERE id_File = ?");
        QSqlQuery q(m_server->db());
        q.prepare(sql);
        q.addBindValue(id);
        QVERIFY(q.exec() && q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("№ 5/2"));
        QCOMPARE(q.value(1).toString(), QStringLiteral("Акт сверки"));
        // The date typed as 07082026 is stored as 7 August 2026.
        QCOMPARE(q.value(2), srv::db::dateTime(QDateTime(QDate(2026, 8, 7), QTime(0, 0))));
        QCOMPARE(q.value(3).toLongLong(), Decimal::fromString(QStringLiteral("1234.56"))->scaled);
        QCOMPARE(q.value(4).toInt(), m_rub);
    }

    // The save sequences: what reaches the server, what is stored, what the user reads. A
    // failure is rolled back, shown by the application's handler, leaves the card open with
    // its input and a new record's id -1; nothing is told.
    void saveSequences_data()
    {
        QTest::addColumn<QString>("content");  // "file", "missing", "relative", "large", "" (none)
        QTest::addColumn<QString>("failure");  // "", "record", "minusOne", "content", "contentMinusOne"
        QTest::addColumn<QString>("text");     // the box's text; "" when saved
        QTest::addColumn<bool>("edited");      // VX_File_UnEdit_v2 called
        // Every failure box starts with these words.
        const QString prefix = QStringLiteral("Ошибка при заливке файла. ");
        QTest::newRow("new with a file") << "file" << "" << "" << true;
        QTest::newRow("new without a file") << "" << "" << "" << true;
        // The save call is made and refused by the probe.
        QTest::newRow("record refused") << "file" << "record" << prefix + "Сервер отказал в сохранении" << true;
        // The save runs but answers -1 through the wrapper.
        QTest::newRow("edit answers -1") << "" << "minusOne" << prefix + "Ошибка при сохранении свойств" << true;
        QTest::newRow("content refused") << "file" << "content" << prefix + "Сервер отказал в сохранении" << true;
        QTest::newRow("content not stored")
            << "file" << "contentMinusOne"
            << prefix + "Ошибка при заливке файла. Запись в базе создана, но файл не сохранен." << true;
        // The file is checked before any save, so the save method is never called.
        QTest::newRow("unreadable file") << "missing" << "" << prefix + "Не удалось открыть файл " << false;
        QTest::newRow("relative name") << "relative" << "" << prefix + "Для файла акт.pdf не указан полный путь"
                                       << false;
        // Above what a save may send inside its bracket: refused before the bracket begins.
        QTest::newRow("content too large")
            << "large" << "" << prefix + "Файл " << false;
    }
    void saveSequences()
    {
        QFETCH(QString, content);
        QFETCH(QString, failure);
        QFETCH(QString, text);
        QFETCH(bool, edited);
        const QString refusal = QStringLiteral("Сервер отказал в сохранении");
        // Only the rows that name a failure change the methods' behaviour; cleanup resets all of
        // it.
        if (failure == QLatin1String("record"))
            m_unEditProbe->refuse(refusal);
        m_unEditAnswersMinusOne = failure == QLatin1String("minusOne");
        if (failure == QLatin1String("content"))
            m_setDataProbe->refuse(refusal);
        m_setDataAnswersMinusOne = failure == QLatin1String("contentMinusOne");
        // Each row's comment is unique, so its record can be found by comment.
        const QString comment = QStringLiteral("Сохранение ") + QString::fromLatin1(QTest::currentDataTag());
        // The content holds zero bytes, so it must travel as binary data.
        const QByteArray bytes = QByteArrayLiteral("%PDF-1.4 \x00\x01 content of ") + comment.toUtf8();
        QString origName;
        if (content == QLatin1String("file"))
            origName = writeFile(QStringLiteral("акт.pdf"), bytes);
        else if (content == QLatin1String("missing"))
            origName = m_sandbox->filePath(QStringLiteral("нет такого.pdf"));
        else if (content == QLatin1String("relative"))
            origName = QStringLiteral("акт.pdf");
        else if (content == QLatin1String("large")) {
            origName = writeFile(QStringLiteral("большой.pdf"), QByteArray());
            QFile big(origName);
            QVERIFY(big.resize(wire::kMaxSaveContentBytes + 1)); // sparse: nothing is written
        }

        ScriptedUi ui(ScriptedUi::Strict);
        // A box is scripted only for the rows that fail.
        if (!text.isEmpty())
            ui.answer(ui::mrOk, text);
        QPointer<TFileProp> card = open(-1);
        // A seller is set so the failure rows can check the card keeps it.
        setFields(card, {{QStringLiteral("id_Seller"), m_alpha}, {QStringLiteral("SellerName"), QStringLiteral("ООО Альфа")}});
        if (!origName.isEmpty())
            setFields(card, {{QStringLiteral("OrigName"), origName}});
        ClientSandbox::typeText(card->edComment, comment);
        ok(card);

        const QList<QVariantList> calls = m_unEdit.take();
        QCOMPARE(calls.size(), edited ? 1 : 0);
        if (edited) {
            // Argument 1 is -1 for a new record; argument 21 is true exactly when a file name was
            // given.
            QCOMPARE(calls.first().value(0).toInt(), -1);
            QCOMPARE(calls.first().value(20), QVariant(!origName.isEmpty()));
        }
        // No busy cursor is left behind after success or failure.
        QVERIFY(!QApplication::overrideCursor());
        const int stored = count(QStringLiteral("SELECT COUNT(*) FROM Files WHERE Comment = ?"), {comment});
        if (text.isEmpty()) {
            QVERIFY(!card);
            QVERIFY(ui.messages().isEmpty());
            QCOMPARE(stored, 1);
            QCOMPARE(m_notified.ids.size(), 1);
            const int id = m_notified.ids.first();
            // The record found by comment has the id the card reported.
            QCOMPARE(count(QStringLiteral("SELECT id_File FROM Files WHERE Comment = ?"), {comment}), id);
            const QList<QVariantList> uploads = m_openFile.take();
            QCOMPARE(uploads.size(), origName.isEmpty() ? 0 : 1);
            if (!origName.isEmpty()) {
                QCOMPARE(uploads.first().value(0).toInt(), id);
                // The upload names the record and the name part of the file.
                QCOMPARE(uploads.first().value(1).toString(), QStringLiteral("акт.pdf"));
                QCOMPARE(storedContent(id), bytes);
                // The stored size is the size of the uploaded content.
                QCOMPARE(count(QStringLiteral("SELECT FileSize FROM Files WHERE id_File = ?"), {id}), bytes.size());
            }
            return;
        }
        // A failure shows exactly one box.
        QCOMPARE(ui.messages().size(), 1);
        QVERIFY2(ui.lastText().startsWith(text), qPrintable(ui.lastText()));
        if (content == QLatin1String("large"))
            QVERIFY2(ui.lastText().contains(QStringLiteral("слишком велик")), qPrintable(ui.lastText()));
        QVERIFY(card && card->isVisible());
        // A failed new save leaves the card's id at -1 and its result at OK.
        QCOMPARE(card->FileId(), -1);
        QCOMPARE(card->CardResult(), ui::mrOk);
        QCOMPARE(card->edComment->text(), comment);
        QCOMPARE(card->edValue[TFileProp::vSeller]->text(), QStringLiteral("ООО Альфа"));
        QCOMPARE(card->edOrigName->text(), origName);
        // No record stays stored, even when the record was created before the content failed.
        QCOMPARE(stored, 0);
        QVERIFY(m_notified.ids.isEmpty());
        // Where the save never ran, no upload started either.
        if (!edited)
            QVERIFY(m_openFile.take().isEmpty());
    }

    // After a failed new save the close box saves again from -1: one record, its content.
    void retryAfterFailure()
    {
        const QString refusal = QStringLiteral("Нет места");
        // Storing the content is refused on the first save.
        m_setDataProbe->refuse(refusal);
        const QByteArray bytes = QByteArrayLiteral("retry content");
        const QString path = writeFile(QStringLiteral("повтор.txt"), bytes);
        const QString comment = QStringLiteral("Повтор");
        ScriptedUi ui(ScriptedUi::Strict);
        ui.answer(ui::mrOk, refusal);
        QPointer<TFileProp> card = open(-1);
        setFields(card, {{QStringLiteral("OrigName"), path}});
        ClientSandbox::typeText(card->edComment, comment);
        ok(card);
        // The failed save leaves the card open with id -1.
        QVERIFY(card && card->isVisible());
        QCOMPARE(card->FileId(), -1);

        // The content is accepted from now on.
        m_setDataProbe->serve();
        // Closing a card whose result is OK saves again through the close box.
        card->close();
        settle();
        QVERIFY(!card);
        const QList<QVariantList> calls = m_unEdit.take();
        // Two save calls, the second again from -1, since the first was rolled back.
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls.at(1).value(0).toInt(), -1);
        // Only one record with this comment exists after both saves.
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM Files WHERE Comment = ?"), {comment}), 1);
        QCOMPARE(m_notified.ids.size(), 1);
        QCOMPARE(storedContent(m_notified.ids.first()), bytes);
    }

    // The server restarts while a card is being filled in: its save meets the ended session,
    // the login dialog comes (the login fixed), and after the password the save goes
    // through. Cancelled, the save fails with the server's words and the card keeps every
    // value; a later save logs in and stores it once.
    void saveAcrossServerRestart_data()
    {
        QTest::addColumn<bool>("cancelFirst");
        QTest::newRow("logged in again") << false;
        QTest::newRow("dialog cancelled, then saved") << true;
    }
    void saveAcrossServerRestart()
    {
        QFETCH(bool, cancelFirst);
        // The program's state after its own login, so a lost session leads to the login dialog.
        m_dm->LoginFailed = false; // as after the program's own login
        m_dm->LoginName = kLogin;
        // Sets LoginFailed back to true on every way out of this slot, including a failing check
        // that returns early.
        struct Back
        {
            TDM *dm;
            ~Back() { dm->LoginFailed = true; }
        } back{m_dm.get()};
        const QString comment = QStringLiteral("После перезапуска ") + QString::fromLatin1(QTest::currentDataTag());

        ScriptedUi ui(ScriptedUi::Strict);
        QStringList shownLogins;
        bool fixed = true;
        int cancels = cancelFirst ? 1 : 0;
        // Records the login shown and whether it is read-only with the "again" caption visible;
        // the first call cancels when cancelFirst, later calls enter the password and click
        // Button1, returning FromDialog so the dialog's own result counts.
        ui.onDialog(QStringLiteral("TLogInForm"), [&](QDialog *d) {
            auto *form = static_cast<TLogInForm *>(d);
            shownLogins << form->edUserID->text();
            fixed = fixed && form->edUserID->isReadOnly() && form->lbAgain->isVisible();
            if (cancels > 0) {
                --cancels;
                return int(ui::mrCancel);
            }
            form->edPassword->setText(kPassword);
            form->Button1->click();
            return ScriptedUi::FromDialog;
        });
        QPointer<TFileProp> card = open(-1);
        setFields(card, {{QStringLiteral("id_Seller"), m_alpha}, {QStringLiteral("SellerName"), QStringLiteral("ООО Альфа")}});
        ClientSandbox::typeText(card->edComment, comment);

        // The server restarts on the same port, so the client reconnects to the same address but
        // its session is gone.
        const quint16 port = m_server->port();
        m_server->stop();
        m_server->settings().port = port;
        m_server->start();

        if (cancelFirst) {
            // After a cancelled login the save fails with the server's message.
            ui.answer(ui::mrOk, QStringLiteral("Сеанс работы завершён"));
            ok(card);
            QVERIFY(card && card->isVisible());
            QCOMPARE(card->edComment->text(), comment);
            QCOMPARE(card->edValue[TFileProp::vSeller]->text(), QStringLiteral("ООО Альфа"));
            // Nothing was stored by the failed save.
            QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM Files WHERE Comment = ?"), {comment}), 0);
        }
        // This save meets the login dialog and goes through after the password.
        ok(card);
        QVERIFY(!card);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM Files WHERE Comment = ?"), {comment}), 1);
        // The dialog showed the same login each time: twice when cancelled first.
        QCOMPARE(shownLogins, QStringList(cancelFirst ? 2 : 1, kLogin));
        QVERIFY(fixed);
        QVERIFY(!QApplication::overrideCursor());
        // Emptied here since the calls and reports of this slot are not checked.
        m_unEdit.take();
        m_notified.ids.clear();
    }

    // An existing record whose file was replaced: its own id, argument 21 True, the content
    // goes to that id; the size and information are sent as loaded.
    void replaceContent()
    {
        // An existing record with a file name, size and information already stored.
        const int id = m_server->addFile(m_ns);
        m_server->exec(QStringLiteral("UPDATE Files SET OrigName = 'старый.txt', FileSize = 7, FileInfo = 'i'"
                                      " WHERE id_File = ?"),
                       {id});
        const QByteArray bytes = QByteArrayLiteral("new content");
        const QString path = writeFile(QStringLiteral("новый.txt"), bytes);
        ScriptedUi ui(ScriptedUi::Strict);
        TFileProp *card = open(id);
        QCOMPARE(card->windowTitle(), QStringLiteral("Файл - ") + QString::number(id));
        setFields(card, {{QStringLiteral("OrigName"), path}});
        // Changing OrigName to another path counts as new content.
        QVERIFY(card->HasNewContent());
        ok(card);
        // The existing record's id is reported, not a new one.
        QCOMPARE(m_notified.ids, QList<int>{id});
        const QVariantList args = m_unEdit.take().value(0);
        QCOMPARE(args.value(0).toInt(), id);
        // Argument 21 is true for the replaced file.
        QCOMPARE(args.value(20), QVariant(true));
        // Arguments 28 and 29 keep the information and size as loaded, not those of the new file.
        QCOMPARE(args.value(27).toString(), QStringLiteral("i"));
        QCOMPARE(args.value(28).toInt(), 7);
        // The upload goes to the existing record.
        QCOMPARE(m_openFile.take().value(0).value(0).toInt(), id);
        QCOMPARE(storedContent(id), bytes);
    }

    // The same counterparty as seller and buyer: the box, the focus on the buyer; the close
    // box checks again and never saves past it; "Отмена" closes without saving.
    void sameCounterparty()
    {
        ScriptedUi ui(ScriptedUi::Strict);
        // The answer for the box about the same counterparty.
        ui.answer(ui::mrOk, kSameParty);
        QPointer<TFileProp> card = open(-1);
        setFields(card, {{QStringLiteral("id_Seller"), m_alpha}, {QStringLiteral("id_Bayer"), m_alpha},
                         {QStringLiteral("SellerName"), QStringLiteral("ООО Альфа")},
                         {QStringLiteral("BayerName"), QStringLiteral("ООО Альфа")}});
        // Switched to the note page so the check can be seen bringing back the information page.
        card->PageControl1->setCurrentWidget(card->tsNote);
        ok(card);
        QVERIFY(card && card->isVisible());
        QCOMPARE(ui.messages().size(), 1);
        const ui::MessageRequest box = ui.messages().first();
        QCOMPARE(box.text, kSameParty);
        QCOMPARE(box.caption, QStringLiteral("Ошибка в данных"));
        QCOMPARE(box.icon, ui::Icon::Error);
        QCOMPARE(box.buttons, ui::Buttons::Ok);
        // The box is owned by the buyer's field, which also gets the focus.
        QCOMPARE(box.owner, static_cast<QWidget *>(card->edValue[TFileProp::vBayer]));
        QCOMPARE(card->PageControl1->currentWidget(), card->tsInfo);
        QCOMPARE(card->focusWidget(), static_cast<QWidget *>(card->edValue[TFileProp::vBayer]));
        // The result stays OK though nothing was saved.
        QCOMPARE(card->CardResult(), ui::mrOk);
        QVERIFY(m_unEdit.take().isEmpty());

        // The close box repeats the check and shows the box again.
        ui.answer(ui::mrOk, kSameParty);
        card->close();
        settle();
        // The card stays open and nothing is saved.
        QVERIFY(card && card->isVisible());
        QCOMPARE(ui.messages().size(), 2);
        QVERIFY(m_unEdit.take().isEmpty());

        // A buyer of its own: the close box saves (the result is still OK).
        setFields(card, {{QStringLiteral("id_Bayer"), m_beta}, {QStringLiteral("BayerName"), QStringLiteral("ООО Бета")}});
        card->close();
        settle();
        QVERIFY(!card);
        QCOMPARE(m_unEdit.take().size(), 1);
        QCOMPARE(m_notified.ids.size(), 1);

        // Nothing but OK saves: a card closed without OK, or with "Отмена" after OK, is gone.
        ui.answer(ui::mrOk, kSameParty);
        QPointer<TFileProp> other = open(-1);
        setFields(other, {{QStringLiteral("id_Seller"), m_beta}, {QStringLiteral("id_Bayer"), m_beta}});
        ok(other);
        // Cancel after a refused OK closes without saving.
        other->btnCancel->click();
        settle();
        QVERIFY(!other);
        QPointer<TFileProp> third = open(-1);
        // A card closed without OK saves nothing.
        third->close();
        settle();
        QVERIFY(!third);
        QVERIFY(m_unEdit.take().isEmpty());
        // Still only the one save from above.
        QCOMPARE(m_notified.ids.size(), 1);
    }

    // All cards share one placement, under "3TFileProp"; the layout keeps the height.
    void placement()
    {
        ScriptedUi ui(ScriptedUi::Strict);
        const QString key = regkey::FileProp();
        QCOMPARE(key, REG_ROOT_KEY + QStringLiteral("\\3TFileProp"));
        // The key is removed first, so only positions written here are read back.
        ui::RegDeleteKey(key);
        QPointer<TFileProp> card = open(-1);
        QCOMPARE(card->PlacementKey(), key);
        // The position is written when the card closes.
        card->move(37, 41);
        card->btnCancel->click();
        settle();
        QVERIFY(!card);
        QCOMPARE(ui::RegRead(key, QStringLiteral("Left")).toInt(), 37);
        QCOMPARE(ui::RegRead(key, QStringLiteral("Top")).toInt(), 41);

        TFileProp *first = open(-1);
        TFileProp *second = open(m_rich);
        // A new card and an existing one both open at the saved place.
        QCOMPARE(first->pos(), QPoint(37, 41));
        QCOMPARE(second->pos(), QPoint(37, 41));
        // The heights come from each card's rows, not from the saved placement.
        QCOMPARE(first->height(), 382);
        QCOMPARE(second->height(), 84 + 4 * 29 + 1 + 31 + 234);
    }
};

// Creates the application object, which the cards need, and runs every private slot.
QTEST_MAIN(TestArchiveFileProp)
#include "tst_archive_fileprop.moc"
