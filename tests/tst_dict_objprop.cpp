// The dictionary entry card against a real server on 127.0.0.1: its layout by the entry's own
// dictionary, the checks of OK in their order with their boxes, the 42 arguments of the save,
// failed saves (the card keeps everything and tells nobody), the change question, the
// suggestions, the kinds of activity with "+>", a copy, a card opened while the picker waits,
// and cards that cannot be read. Boxes and modal windows go through the scripted answerer.

#include "support/ClientSandbox.h"
#include "support/ScriptedUi.h"
#include "support/StandInMainWindow.h"
#include "support/TestServer.h"

#include "Schema.h"
#include "core/foMyFunc.h"
#include "core/uDM.h"
#include "dictionaries/frUnDict.h"
#include "dictionaries/uObjProp.h"
#include "dictionaries/uUnSelector.h"
#include "core/uImageList.h"

#include "dataset/TClientDataSet.h"
#include "remote/Decimal.h"
#include "remote/TSocketConnection.h"
#include "ui/Clipboard.h"
#include "ui/Registry.h"
#include "ui/WindowMessages.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMutex>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>

namespace {

// Credentials for the single account: addUser creates it with access to both businesses, and logIn
// uses the same pair.
const QString kLogin = QStringLiteral("olga");
const QString kPassword = QStringLiteral("пароль-16");
// Caption the checks data expects on the boxes for input that is missing: affiliation, name or
// file text.
const QString kIncomplete = QStringLiteral("Введены не все данные");
// Caption expected for a forbidden character and for a name or file text already in use.
const QString kWrong = QStringLiteral("ОШИБКА");
// Exact box text expected for each of the nine characters in the checks data; the backslash and
// quote are escaped in the literal.
const QString kCharsText = QStringLiteral("Нельзя использовать символы \\/:*\"?<>| в имени файла");

// What a server method was called with, kept from the server's threads.
class CallLog
{
public:
    // Called from the server's threads while the test thread may be reading, hence the lock.
    void add(const QVariantList &args)
    {
        QMutexLocker lock(&m_mutex);
        m_calls << args;
    }
    // Returns everything logged so far and empties the log, so each test sees only its own calls;
    // cleanup calls it on every log to reset between tests.
    QList<QVariantList> take()
    {
        QMutexLocker lock(&m_mutex);
        return std::exchange(m_calls, {});
    }
    // Reads the number of calls without clearing them, for checks that must leave the log intact.
    int count() const
    {
        QMutexLocker lock(&m_mutex);
        return int(m_calls.size());
    }

private:
    // Mutable so that count, a const method, can still lock.
    mutable QMutex m_mutex;
    QList<QVariantList> m_calls;
};

// Keeps the arguments of every call of the method as they arrived, before it runs.
void logCalls(TestServer &server, const QString &method, CallLog *log)
{
    // The registry hands out a const method spec, so the cast lets the spec's function be replaced
    // in place; QVERIFY2 fails the test with the method's name when the registry has no such
    // method.
    auto *entry = const_cast<srv::MethodSpec *>(server.registry().method(method));
    QVERIFY2(entry, qPrintable(method));
    // The previous function is captured by value as inner and called after logging. Whatever was
    // installed on the method before, such as the probes taken in initTestCase, still runs and
    // still decides the result.
    entry->fn = [log, inner = entry->fn](srv::CallContext &ctx, QVariantList &args) {
        log->add(args);
        return inner(ctx, args);
    };
}

// The window a card tells about its saves.
class Notified : public QObject
{
public:
    QList<int> ids;

protected:
    // Keeps the wParam of each WM_RECORDSAVED message as a saved entry's id and returns true so it
    // goes no further; any other event goes to QObject.
    bool event(QEvent *e) override
    {
        if (ui::WindowMessage::msgOf(e) == ui::WM_RECORDSAVED) {
            ids << int(static_cast<ui::WindowMessage *>(e)->wParam());
            return true;
        }
        return QObject::event(e);
    }
};

// Types as the keyboard does (Cyrillic included): the edit's text is replaced.
void type(QLineEdit *edit, const QString &text)
{
    ClientSandbox::typeText(edit, text);
}

// Posted messages delivered, closed cards freed.
void settle()
{
    // The first call delivers ordinary posted events; the second runs the DeferredDelete events it
    // leaves out. Cards closed with WA_DeleteOnClose are freed only then, which lets the QPointer
    // checks see null.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Texts in row order, so comparisons also check the lists' ordering.
QStringList itemTexts(const QListWidget *list)
{
    QStringList out;
    for (int row = 0; row < list->count(); ++row)
        out << list->item(row)->text();
    return out;
}

// Every top-level TObjProp, modal kind cards included; cleanup deletes them and unreadable checks
// that none is left.
QList<TObjProp *> openCards()
{
    QList<TObjProp *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *card = qobject_cast<TObjProp *>(w))
            out << card;
    return out;
}

} // namespace

class TestDictObjProp : public QObject
{
    Q_OBJECT

    std::unique_ptr<ClientSandbox> m_sandbox;
    // Server holding the businesses, the user and the fixture entries, with the methods that
    // initTestCase wraps.
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TDM> m_dm;
    std::unique_ptr<StandInMainWindow> m_main;
    // Owner passed to ShowObjProp by open; collects the ids of saved entries.
    Notified m_notified;
    // One log per wrapped server method: the save, the kinds, the address check and the name
    // check.
    CallLog m_unEdit, m_setWT, m_checkEmail, m_objCheck;
    // Probes on the save and kinds methods, which tests switch to refusing and cleanup switches
    // back to serving.
    TestServer::Probe *m_unEditProbe = nullptr, *m_setWTProbe = nullptr;
    // The two businesses; tests move m_main->ns to m_ns2 to check that a card keeps its entry's
    // business.
    int m_ns = 0, m_ns2 = 0;
    // Ids of fixture entries. Their dictionary codes are set in initTestCase: 250 for the
    // affiliation, 200 for the three kinds and 100 for the two document types.
    int m_aff = 0, m_wtA = 0, m_wtB = 0, m_wtC = 0, m_doc = 0, m_docQ = 0;
    // Counterparties (code 300): alpha with one kind and an address, beta with fields at the ends
    // of each group, plain with no kinds.
    int m_alpha = 0, m_beta = 0, m_plain = 0;

    // Adds an entry to business ns under dictionary code ext. FileName is written only when given,
    // so the affiliation and the kinds have none.
    int entry(const QVariant &ns, int ext, const QString &name, const QString &fileName = QString())
    {
        const int id = m_server->addEntry(ns, name, ext);
        if (!fileName.isEmpty())
            m_server->exec(QStringLiteral("UPDATE Obj SET FileName = ? WHERE id_Obj = ?"), {fileName, id});
        return id;
    }
    // Links kind of activity kind to counterparty ca.
    void link(int ca, int kind)
    {
        m_server->exec(QStringLiteral("INSERT INTO ObjWorkType (id_Obj, id_WorkType) VALUES (?, ?)"), {ca, kind});
    }
    // First column of the first row as an int. It serves both COUNT(*) queries and single-value
    // lookups such as PID, isBayer or id_NS.
    int count(const QString &sql, const QVariantList &values)
    {
        return m_server->value(sql, values).toInt();
    }

    // A modeless card as the lists open it, telling m_notified.
    TObjProp *open(int id, int ext, bool copy = false)
    {
        // ShowObjProp opens modeless with m_notified as the window told of saves; copy opens a
        // copy of entry id. When it returns null, a failure is recorded with this file and line.
        TObjProp *card = ShowObjProp(id, ext, &m_notified, copy);
        if (!card)
            QTest::qFail("the card did not open", __FILE__, __LINE__);
        return card;
    }
    // Writes PID and Pname straight into the card's dataset between Edit and Post. This sets an
    // affiliation without the picker, which only the affiliation test goes through.
    static void setAffiliation(TObjProp *card, int id, const QString &name)
    {
        card->cdsObjProp->Edit();
        card->cdsObjProp->FieldByName(QStringLiteral("PID"))->SetValue(id);
        card->cdsObjProp->FieldByName(QStringLiteral("Pname"))->SetValue(name);
        card->cdsObjProp->Post();
    }

private slots:
    // Order matters. Businesses, user and fixtures come before start. Probes and logging wrap the
    // methods before the server begins taking calls. The client logs in only once the server has a
    // port, and the main window's business starts as m_ns.
    void initTestCase()
    {
        // Test mode points the standard locations at test directories, away from the user's own.
        QStandardPaths::setTestModeEnabled(true);
        m_sandbox = std::make_unique<ClientSandbox>();
        QVERIFY(m_sandbox->isValid());
        m_server = std::make_unique<TestServer>();
        m_ns = m_server->addBusiness(QStringLiteral("Ромашка"));
        m_ns2 = m_server->addBusiness(QStringLiteral("Лютик"));
        m_server->addUser(kLogin, kPassword, false, {m_ns, m_ns2});

        m_aff = entry(m_ns, 250, QStringLiteral("Головная"));
        m_wtA = entry(m_ns, 200, QStringLiteral("Аудит"));
        m_wtB = entry(m_ns, 200, QStringLiteral("Бухучет"));
        m_wtC = entry(m_ns, 200, QStringLiteral("Право"));
        m_doc = entry(m_ns, 100, QStringLiteral("Договор"), QStringLiteral("Дог"));
        m_docQ = entry(m_ns, 100, QStringLiteral("Счет"), QStringLiteral("Сч"));

        // Alpha is a buyer and not a seller, has one address in both EmailList and ObjEmail, and
        // one kind.
        m_alpha = entry(m_ns, 300, QStringLiteral("ООО Альфа"), QStringLiteral("Альфа"));
        m_server->exec(QStringLiteral("UPDATE Obj SET PID = ?, isBayer = 1, isSeller = 0, EmailList = 'alpha@x.ru'"
                                      " WHERE id_Obj = ?"),
                       {m_aff, m_alpha});
        m_server->exec(QStringLiteral("INSERT INTO ObjEmail (id_Obj, Email) VALUES (?, 'alpha@x.ru')"), {m_alpha});
        link(m_alpha, m_wtA);

        // Every field the card sends back unchanged, at the edges of the argument list.
        m_beta = entry(m_ns, 300, QStringLiteral("ООО Бета"), QStringLiteral("Бета"));
        // Beta fills only the first and tenth of the digit, date and reference fields; argumentMap
        // finds them at the ends of each group of the save and the middle ones null. Digits are
        // stored scaled, as Decimal keeps them.
        m_server->exec(
            QStringLiteral("UPDATE Obj SET PID = ?, isSeller = 1, isDef = 1, Obj_Digit1 = ?, Obj_Digit10 = ?,"
                           " Obj_Date1 = ?, Obj_Date10 = ?, EmailList = 'beta@x.ru', id_Dic1 = ?, id_Dic10 = ?"
                           " WHERE id_Obj = ?"),
            {m_aff, Decimal::fromString(QStringLiteral("12.5"))->scaled, Decimal::fromInt(3).scaled,
             srv::db::dateTime(QDateTime(QDate(2026, 3, 1), QTime(10, 30))),
             srv::db::dateTime(QDateTime(QDate(2026, 4, 2), QTime(0, 0))), m_doc, m_wtB, m_beta});
        m_server->exec(QStringLiteral("INSERT INTO ObjEmail (id_Obj, Email) VALUES (?, 'beta@x.ru')"), {m_beta});
        // Право is linked before Аудит, so argumentMap can show the kinds are sent in the list's
        // order by name, not in link order.
        link(m_beta, m_wtC);
        link(m_beta, m_wtA);

        m_plain = entry(m_ns, 300, QStringLiteral("ООО Простое"), QStringLiteral("Простое"));
        // A counterparty with no kinds, for kindsSent.
        m_server->exec(QStringLiteral("UPDATE Obj SET PID = ? WHERE id_Obj = ?"), {m_aff, m_plain});

        // Probes are taken before logCalls wraps the same methods, so the log sees each call's
        // arguments even when the probe refuses it.
        m_unEditProbe = &m_server->probeMethod(QStringLiteral("VX_Obj_UnEdit"));
        m_setWTProbe = &m_server->probeMethod(QStringLiteral("VX_ObjSetWT"));
        logCalls(*m_server, QStringLiteral("VX_Obj_UnEdit"), &m_unEdit);
        logCalls(*m_server, QStringLiteral("VX_ObjSetWT"), &m_setWT);
        logCalls(*m_server, QStringLiteral("VX_CheckEmail"), &m_checkEmail);
        logCalls(*m_server, QStringLiteral("VX_Obj_Check"), &m_objCheck);
        // Started only after every method is wrapped.
        m_server->start();

        m_dm = std::make_unique<TDM>();
        // The image list has to exist before any card is built.
        EnsureImageList();
        QVERIFY(ClientSandbox::logIn(*m_dm, m_server->port(), kLogin, kPassword));
        m_main = std::make_unique<StandInMainWindow>();
        m_main->ns = m_ns;
        // From here the cards read the current business from m_main->ns.
        m_dm->SetMainForm(m_main.get(), m_main.get());
    }

    // Cards still open are deleted and the current business goes back to m_ns. Both probes serve
    // again, all four logs are emptied, and the notifications and clipboard are cleared, so no
    // test depends on the one before.
    void cleanup()
    {
        for (TObjProp *card : openCards())
            delete card;
        m_main->ns = m_ns;
        m_unEditProbe->serve();
        m_setWTProbe->serve();
        m_unEdit.take();
        m_setWT.take();
        m_checkEmail.take();
        m_objCheck.take();
        m_notified.ids.clear();
        ui::SetClipboardText(QString());
    }

    void cleanupTestCase()
    {
        // The main form is detached and rsCA closed before the data module goes; the rest is freed
        // in reverse order of creation.
        m_dm->SetMainForm(nullptr, nullptr);
        m_dm->rsCA->Close();
        m_dm.reset();
        m_main.reset();
        m_server.reset();
        m_sandbox.reset();
    }

    // The layout follows the entry's own dictionary code, also for a card opened with -1.
    void layout_data()
    {
        // The entry column names a fixture: "alpha" or "doc", or empty for a new card opened with
        // id -1.
        QTest::addColumn<QString>("entry"); // "" for a new entry
        QTest::addColumn<int>("ext");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("counterparty");
        QTest::addColumn<int>("code");
        // Codes 1000 and 100 get the short layout 168 high; code 300 gets 481 with the
        // counterparty panels.
        QTest::newRow("new currency") << "" << 1000 << "Новое значение Валюта" << 168 << false << 1000;
        QTest::newRow("new counterparty") << "" << 300 << "Новое значение Юр. лица" << 481 << true << 300;
        // Alpha opened with ext -1 still gets code 300 from its own record, and with it the
        // counterparty caption, height and key.
        QTest::newRow("counterparty opened with -1") << "alpha" << -1 << "Юр. лица - ООО Альфа" << 481 << true << 300;
        QTest::newRow("document type") << "doc" << 100 << "Тип документов - Договор" << 168 << false << 100;
    }
    void layout()
    {
        QFETCH(QString, entry);
        QFETCH(int, ext);
        QFETCH(QString, caption);
        QFETCH(int, height);
        QFETCH(bool, counterparty);
        QFETCH(int, code);
        ScriptedUi ui(ScriptedUi::Strict);
        // Maps the row's entry name to a fixture id; an empty name gives -1 for a new card.
        const int id = entry == QLatin1String("alpha") ? m_alpha : entry == QLatin1String("doc") ? m_doc : -1;
        // The placement key is per dictionary code. Deleting it first makes the card open at its
        // designed 478 width and the row's height.
        const QString key = regkey::ObjProp(code);
        QVERIFY(key.endsWith(QStringLiteral("\\TObjProp") + QString::number(code)));
        ui::RegDeleteKey(key);

        // A QPointer, so freeing the card on close shows as null.
        QPointer<TObjProp> card = open(id, ext);
        QVERIFY(card);
        QCOMPARE(card->windowTitle(), caption);
        QCOMPARE(card->size(), QSize(478, height));
        QCOMPARE(card->PlacementKey(), key);
        QCOMPARE(card->pnCA1->isHidden(), !counterparty);
        QCOMPARE(card->pnCA2->isHidden(), !counterparty);
        QCOMPARE(card->btnName->isHidden(), !counterparty);
        QVERIFY(!card->pnUn->isHidden());
        // The info tab exists on every card but is visible only for counterparties.
        QCOMPARE(card->sPageControl1->isTabVisible(card->sPageControl1->indexOf(card->tsInfo)), counterparty);
        QCOMPARE(card->sPageControl1->currentWidget(), card->tsMain);
        // A window of its own, freed when closed.
        QVERIFY(!card->parentWidget());
        QCOMPARE(card->windowType(), Qt::Window);
        QVERIFY(card->testAttribute(Qt::WA_DeleteOnClose));
        // IdObj is the id the card was opened with, -1 for a new entry.
        QCOMPARE(card->IdObj(), id);
        if (entry == QLatin1String("alpha")) {
            QCOMPARE(card->DBEdit3->text(), QStringLiteral("Головная"));
            QCOMPARE(card->DBEdit1->text(), QStringLiteral("ООО Альфа"));
            QCOMPARE(card->DBEdit2->text(), QStringLiteral("Альфа"));
            QVERIFY(card->DBCheckBox1->isChecked());  // isBayer
            QVERIFY(!card->DBCheckBox2->isChecked()); // isSeller
            QCOMPARE(card->sDBEdit1->text(), QStringLiteral("alpha@x.ru"));
            // Alpha's one linked kind is chosen; the other two are offered in order by name.
            QCOMPARE(itemTexts(card->DstList), QStringList{QStringLiteral("Аудит")});
            QCOMPARE(itemTexts(card->SrcList), (QStringList{QStringLiteral("Бухучет"), QStringLiteral("Право")}));
        }

        // "Отмена" saves nothing and frees the card; the placement goes under the code.
        card->move(37, 41);
        card->btnCancel->click();
        settle();
        QVERIFY(!card);
        QCOMPARE(m_unEdit.count(), 0);
        QVERIFY(m_notified.ids.isEmpty());
        // With the placement stored under the code's key, a move to 37 reads back as Left 37.
        QCOMPARE(ui::RegRead(key, QStringLiteral("Left")).toInt(), 37);
        // The same dictionary shows there again.
        QPointer<TObjProp> again = open(id, ext);
        QCOMPARE(again->pos(), QPoint(37, 41));
    }

    // Every text of the card as designed, and the roles' fields behind their boxes.
    void designTexts()
    {
        ScriptedUi ui(ScriptedUi::Strict);
        TObjProp *card = open(-1, 300);
        const QList<QPair<QString, QString>> texts{
            {card->Label1->text(), QStringLiteral("Название")},
            {card->Label2->text(), QStringLiteral("Текст для файла (10 знаков)")},
            {card->Label3->text(), QStringLiteral("Принадлежность")},
            {card->sLabel1->text(), QStringLiteral("e-mail:")},
            {card->DBCheckBox1->text(), QStringLiteral("Продавец")},
            {card->DBCheckBox2->text(), QStringLiteral("Покупатель")},
            {card->SrcLabel->text(), QStringLiteral("Виды деятельности")},
            {card->DstLabel->text(), QStringLiteral("Выбранные")},
            {card->IncBtn->text(), QStringLiteral(">")},
            {card->IncAllBtn->text(), QStringLiteral(">>")},
            {card->ExclBtn->text(), QStringLiteral("<")},
            {card->ExclAllBtn->text(), QStringLiteral("<<")},
            {card->sButton2->text(), QStringLiteral("+>")},
            {card->btnName->text(), QStringLiteral("<=")},
            {card->sButton1->text(), QStringLiteral("<=")},
            {card->Button2->text(), QStringLiteral("...")},
            {card->btnOk->text(), QStringLiteral("OK")},
            {card->btnCancel->text(), QStringLiteral("Отмена")},
            {card->sPageControl1->tabText(0), QStringLiteral("Основные данные")},
            {card->sPageControl1->tabText(1), QStringLiteral("Связи")},
            {card->aNote->text(), QStringLiteral("Блокнот")},
            {card->sSpeedButton1->text(), QStringLiteral("Блокнот")},
        };
        // QCOMPARE returns at the first mismatch, so only the first wrong text is reported.
        for (const auto &t : texts)
            QCOMPARE(t.first, t.second);
        // OK is the default button, the affiliation edit is read-only (filled only through "..."
        // or the dataset), and the name edit gets the first focus.
        QVERIFY(card->btnOk->isDefault());
        QVERIFY(card->DBEdit3->isReadOnly());
        QCOMPARE(card->focusWidget(), card->DBEdit1);

        // DBCheckBox1 is bound to isBayer and DBCheckBox2 to isSeller. An untouched box leaves its
        // field null, not false.
        QTest::mouseClick(card->DBCheckBox1, Qt::LeftButton);
        QCOMPARE(card->cdsObjProp->FieldByName(QStringLiteral("isBayer"))->Value(), QVariant(true));
        QVERIFY(card->cdsObjProp->FieldByName(QStringLiteral("isSeller"))->IsNull());
        QTest::mouseClick(card->DBCheckBox2, Qt::LeftButton);
        QCOMPARE(card->cdsObjProp->FieldByName(QStringLiteral("isSeller"))->Value(), QVariant(true));
        // Typing stops at ten characters.
        type(card->DBEdit2, QStringLiteral("Двенадцать12"));
        QCOMPARE(card->DBEdit2->text(), QStringLiteral("Двенадцать"));
    }

    // "...": the affiliation through the picker of affiliations; Cancel keeps the one there.
    void affiliation()
    {
        ScriptedUi ui(ScriptedUi::Strict);
        TObjProp *card = open(-1, 300);
        int kind = 0;
        // The first picker reports its dictionary code, moves to the affiliation entry and
        // confirms.
        ui.onDialog(QStringLiteral("TUnSelector"), [&](QDialog *d) {
            auto *picker = static_cast<TUnSelector *>(d);
            kind = picker->fUnDict1->ExtID();
            picker->fUnDict1->LocateObj(m_aff);
            picker->btnOk->click();
            return ScriptedUi::FromDialog;
        });
        card->Button2->click();
        // The picker opened by "..." shows dictionary 250, the affiliations.
        QCOMPARE(kind, 250);
        QCOMPARE(card->DBEdit3->text(), QStringLiteral("Головная"));
        QCOMPARE(card->cdsObjProp->FieldByName(QStringLiteral("PID"))->AsInteger(), m_aff);

        // The second picker is cancelled; the affiliation chosen before stays in both the edit and
        // PID.
        ui.onDialog(QStringLiteral("TUnSelector"), [](QDialog *d) {
            static_cast<TUnSelector *>(d)->btnCancel->click();
            return ScriptedUi::FromDialog;
        });
        card->Button2->click();
        QCOMPARE(card->DBEdit3->text(), QStringLiteral("Головная"));
        QCOMPARE(card->cdsObjProp->FieldByName(QStringLiteral("PID"))->AsInteger(), m_aff);
        // Both clicks of "..." opened a picker, and nothing else was shown.
        QCOMPARE(ui.dialogs().size(), 2);
    }

    // The checks of OK in their order: the first that fails shows its box, focuses its edit,
    // leaves the card open and sends nothing to save.
    void checks_data()
    {
        QTest::addColumn<int>("ext");
        QTest::addColumn<bool>("affiliation");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("fileText");
        QTest::addColumn<QString>("email");
        // An empty text marks a row that passes every check and saves.
        QTest::addColumn<QString>("text"); // "": saved
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("focus");
        // Whether the box is owned by the card rather than by the edit that gets the focus.
        QTest::addColumn<bool>("ownedByCard");
        // For a counterparty the affiliation is checked before the name, so an empty affiliation
        // wins over a filled name.
        QTest::newRow("no affiliation") << 300 << false << "Гамма" << "Гамма" << "" << "Не введена принадлежность"
                                        << kIncomplete << "DBEdit3" << false;
        // A document type is not asked for an affiliation, so its empty name is the first check to
        // fail.
        QTest::newRow("document type: no affiliation asked")
            << 100 << false << "" << "Акт" << "" << "Не введено название" << kIncomplete << "DBEdit1" << false;
        // A name of blanks counts as empty.
        QTest::newRow("name of blanks") << 300 << true << "   " << "Гм" << "" << "Не введено название" << kIncomplete
                                        << "DBEdit1" << false;
        QTest::newRow("file text of blanks")
            << 100 << false << "Акт" << "  " << "" << "Не введено название для файла" << kIncomplete << "DBEdit2"
            << false;
        // One row for each of the nine forbidden characters, each set between two letters of the
        // file text.
        for (const QChar c : QStringLiteral("\\/:*\"?<>|"))
            QTest::addRow("character %s", qPrintable(QString(c)))
                << 100 << false << "Акт" << QStringLiteral("а") + c + QStringLiteral("б") << "" << kCharsText << kWrong
                << "DBEdit2" << false;
        QTest::newRow("address used") << 300 << true << "Гамма" << "Гамма" << "new@x.ru, ALPHA@x.ru"
                                      << "Указанные адреса уже использованы\r\nALPHA@x.ru - ООО Альфа\r\n"
                                      << "Ошибка во внесенных данных" << "sDBEdit1" << false;
        // " ооо альфа" matches "ООО Альфа" despite the case and the leading blank. The box quotes
        // it as typed, hence the two spaces after "Название".
        QTest::newRow("name used") << 300 << true << " ооо альфа" << "Гамма" << ""
                                   << "Название  ооо альфа уже использовано." << kWrong << "DBEdit1" << true;
        // File text "альфа" matches alpha's "Альфа" regardless of case.
        QTest::newRow("file text used") << 300 << true << "Гамма" << "альфа" << ""
                                        << "Текст для файла альфа уже использован." << kWrong << "DBEdit2" << true;
        // A dot and a blank are allowed in the file text.
        QTest::newRow("a dot and a blank pass") << 100 << false << "Акт сверки" << "Акт св.1" << "" << "" << ""
                                                << "" << false;
    }
    void checks()
    {
        QFETCH(int, ext);
        QFETCH(bool, affiliation);
        QFETCH(QString, name);
        QFETCH(QString, fileText);
        QFETCH(QString, email);
        QFETCH(QString, text);
        QFETCH(QString, caption);
        QFETCH(QString, focus);
        QFETCH(bool, ownedByCard);
        ScriptedUi ui(ScriptedUi::Strict);
        // An answer is queued only when a box is expected.
        if (!text.isEmpty())
            ui.answer(ui::mrOk, text);
        QPointer<TObjProp> card = open(-1, ext);
        if (affiliation)
            setAffiliation(card, m_aff, QStringLiteral("Головная"));
        type(card->DBEdit1, name);
        type(card->DBEdit2, fileText);
        // The address edit is filled only for counterparties.
        if (ext == 300)
            type(card->sDBEdit1, email);
        // The info tab is made current first, so the test can see a failed check bring back the
        // main tab.
        card->sPageControl1->setCurrentWidget(card->tsInfo);
        card->btnOk->click();
        settle();

        // On success the card is freed, one save was sent, and one id was told, whose FileName
        // holds the file text as typed.
        if (text.isEmpty()) {
            QVERIFY(!card);
            QCOMPARE(m_unEdit.count(), 1);
            QCOMPARE(m_notified.ids.size(), 1);
            const QString sql = QStringLiteral("SELECT FileName FROM Obj WHERE id_Obj = ?");
            QCOMPARE(m_server->value(sql, {m_notified.ids.first()}).toString(), fileText);
            return;
        }
        QCOMPARE(ui.messages().size(), 1);
        const ui::MessageRequest box = ui.messages().first();
        QCOMPARE(box.text, text);
        QCOMPARE(box.caption, caption);
        QCOMPARE(box.icon, ui::Icon::Error);
        QCOMPARE(box.buttons, ui::Buttons::Ok);
        QVERIFY(card);
        QVERIFY(card->isVisible());
        QCOMPARE(card->sPageControl1->currentWidget(), card->tsMain);
        QVERIFY(card->focusWidget());
        QCOMPARE(card->focusWidget()->objectName(), focus);
        // Boxes for names or file texts in use belong to the card; every other check's box belongs
        // to the edit it focuses.
        QCOMPARE(box.owner, ownedByCard ? static_cast<QWidget *>(card.data()) : card->focusWidget());
        // CloseResult mrNone shows OK did not close the card.
        QCOMPARE(card->CloseResult(), ui::mrNone);
        QCOMPARE(m_unEdit.count(), 0);
        QVERIFY(m_notified.ids.isEmpty());
        QCOMPARE(card->DBEdit1->text(), name);
    }

    // The addresses are split at ",", ";" and blanks; empty pieces are never asked about.
    void emailAddresses_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QStringList>("asked");
        // "a@x, b@y;c@z" gives three checks in order. ",," gives pieces that are all empty, so
        // nothing is asked.
        QTest::newRow("three") << "a@x, b@y;c@z" << QStringList{"a@x", "b@y", "c@z"};
        QTest::newRow("separators only") << ",," << QStringList{};
        QTest::newRow("blanks around") << "  d@x;; " << QStringList{"d@x"};
        QTest::newRow("none") << "" << QStringList{};
    }
    void emailAddresses()
    {
        QFETCH(QString, email);
        QFETCH(QStringList, asked);
        ScriptedUi ui(ScriptedUi::Strict);
        TObjProp *card = open(-1, 300);
        setAffiliation(card, m_aff, QStringLiteral("Головная"));
        type(card->DBEdit1, QStringLiteral("Эпсилон"));
        type(card->DBEdit2, QStringLiteral("Эпс"));
        type(card->sDBEdit1, email);
        // ValidateInput runs the checks without saving. Each address check carries the address
        // first and -1, the new card's id, second.
        QVERIFY(card->ValidateInput());
        QStringList got;
        for (const QVariantList &call : m_checkEmail.take()) {
            got << call.at(0).toString();
            QCOMPARE(call.at(1).toInt(), -1);
        }
        QCOMPARE(got, asked);
        // The static splitter gives the same list the checks asked about.
        QCOMPARE(TObjProp::EmailAddresses(email), asked);
    }

    // The save's arguments at the ends of each group, from an entry that has them all; an
    // existing entry keeps its business after the user switched to another one, also in the
    // checks.
    void argumentMap()
    {
        ScriptedUi ui(ScriptedUi::Strict);
        // Beta is opened with -1, and the user moves to the second business before OK.
        TObjProp *card = open(m_beta, -1);
        m_main->ns = m_ns2;
        card->btnOk->click();
        settle();
        QCOMPARE(m_notified.ids, QList<int>{m_beta});

        const QList<QVariantList> calls = m_unEdit.take();
        QCOMPARE(calls.size(), 1);
        const QVariantList args = calls.first();
        QCOMPARE(args.size(), 42);
        // Positions count from 1. Digits take positions 12 to 21, dates 22 to 31, the address list
        // 32 and the references 33 to 42; for example, at(42) is args[41], beta's id_Dic10.
        auto at = [&](int position) { return args.at(position - 1); };
        QCOMPARE(at(1).toInt(), m_beta);
        // The entry's own business, m_ns, not the current m_ns2.
        QCOMPARE(at(2).toInt(), m_ns);
        QCOMPARE(at(4).toInt(), 300);
        QCOMPARE(at(10), QVariant(true)); // isSeller
        QCOMPARE(at(11), QVariant(true)); // isDef
        QCOMPARE(at(12).value<Decimal>(), *Decimal::fromString(QStringLiteral("12.5")));
        QVERIFY(at(13).isNull());
        QCOMPARE(at(21).value<Decimal>(), Decimal::fromInt(3));
        QCOMPARE(at(22).toDateTime(), QDateTime(QDate(2026, 3, 1), QTime(10, 30)));
        QVERIFY(at(23).isNull());
        QCOMPARE(at(31).toDateTime(), QDateTime(QDate(2026, 4, 2), QTime(0, 0)));
        QCOMPARE(at(32).toString(), QStringLiteral("beta@x.ru"));
        QCOMPARE(at(33).toInt(), m_doc);
        QVERIFY(at(34).isNull());
        QCOMPARE(at(42).toInt(), m_wtB);
        // The kinds in the list's order (by name).
        const QList<QVariantList> wt = m_setWT.take();
        QCOMPARE(wt.size(), 1);
        QCOMPARE(wt.first().at(0).toInt(), m_beta);
        // Kinds are joined with commas in list order: Аудит then Право, so m_wtA before m_wtC
        // though Право was linked first.
        QCOMPARE(wt.first().at(1).toString(), QString::number(m_wtA) + QLatin1Char(',') + QString::number(m_wtC));
        // Every name check also carried the entry's business.
        for (const QVariantList &check : m_objCheck.take())
            QCOMPARE(check.at(1).toInt(), m_ns);
        QCOMPARE(count(QStringLiteral("SELECT id_NS FROM Obj WHERE id_Obj = ?"), {m_beta}), m_ns);
    }

    // Only counterparties send their kinds; none is an empty list. No listed field changed:
    // no question.
    void kindsSent_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("sent");
        // A document type sends no kinds call.
        QTest::newRow("document type") << "doc" << false;
        QTest::newRow("counterparty without kinds") << "plain" << true;
    }
    void kindsSent()
    {
        QFETCH(QString, entry);
        QFETCH(bool, sent);
        ScriptedUi ui(ScriptedUi::Strict);
        const int id = entry == QLatin1String("doc") ? m_doc : m_plain;
        TObjProp *card = open(id, -1);
        // isSeller is not among the fields the change question lists, so no box comes and the save
        // goes straight through.
        if (sent)
            QTest::mouseClick(card->DBCheckBox2, Qt::LeftButton); // a field the question does not list
        card->btnOk->click();
        settle();
        QCOMPARE(m_notified.ids, QList<int>{id});
        const QList<QVariantList> wt = m_setWT.take();
        QCOMPARE(wt.size(), sent ? 1 : 0);
        if (sent) {
            // A counterparty without kinds still sends the call, with a string that is empty
            // rather than null.
            QCOMPARE(wt.first().at(1).typeId(), QMetaType::QString);
            QCOMPARE(wt.first().at(1).toString(), QString());
        }
    }

    // A refused save (the edit itself, or the kinds after the edit went through) is rolled
    // back and shown; the card keeps everything, its id stays -1, nobody is told. The close
    // box then checks again before it saves, and a good save tells once.
    void failedSave_data()
    {
        QTest::addColumn<QString>("refused");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::newRow("edit refused") << "VX_Obj_UnEdit" << "Дельта один" << "delta1@x.ru";
        QTest::newRow("kinds refused after the edit") << "VX_ObjSetWT" << "Дельта два" << "delta2@x.ru";
    }
    void failedSave()
    {
        QFETCH(QString, refused);
        QFETCH(QString, name);
        QFETCH(QString, email);
        // Row "edit refused" fails the save itself; the other lets the save pass and fails the
        // kinds call after it.
        TestServer::Probe *probe = refused == QLatin1String("VX_Obj_UnEdit") ? m_unEditProbe : m_setWTProbe;
        const QString refusal = QStringLiteral("Сервер отказал в сохранении");
        probe->refuse(refusal);
        // The last three characters of the name, for example "дин" from "Дельта один".
        const QString fileText = name.right(3);
        const QString countSql = QStringLiteral("SELECT COUNT(*) FROM Obj WHERE ObjName = ?");

        ScriptedUi ui(ScriptedUi::Strict);
        ui.answer(ui::mrOk, refusal);
        QPointer<TObjProp> card = open(-1, 300);
        setAffiliation(card, m_aff, QStringLiteral("Головная"));
        type(card->DBEdit1, name);
        type(card->DBEdit2, fileText);
        type(card->sDBEdit1, email);
        QTest::mouseClick(card->DBCheckBox1, Qt::LeftButton);
        // Every offered kind is chosen, so the kinds call has something to send.
        card->IncAllBtn->click();
        const QStringList kinds = itemTexts(card->DstList);
        card->btnOk->click();
        settle();

        // The refusal is the only box.
        QCOMPARE(ui.texts(), QStringList{refusal});
        QVERIFY(card && card->isVisible());
        QCOMPARE(card->IdObj(), -1);
        QCOMPARE(card->DBEdit1->text(), name);
        QCOMPARE(card->DBEdit2->text(), fileText);
        QCOMPARE(card->sDBEdit1->text(), email);
        QCOMPARE(card->DBEdit3->text(), QStringLiteral("Головная"));
        QVERIFY(card->DBCheckBox1->isChecked());
        QCOMPARE(itemTexts(card->DstList), kinds);
        QVERIFY(m_notified.ids.isEmpty());
        // Neither the entry nor its address is left in the database, also in the row where the
        // save itself had passed.
        QCOMPARE(count(countSql, {name}), 0);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM ObjEmail WHERE Email = ?"), {email}), 0);

        // The close box after OK: the changed name is checked again, and refused.
        probe->serve();
        ui.clear();
        ui.answer(ui::mrOk, QStringLiteral("уже использовано"));
        type(card->DBEdit1, QStringLiteral("ООО Альфа"));
        card->close();
        settle();
        QVERIFY(card && card->isVisible());
        // Closing the card ran the name check again and showed its box.
        QCOMPARE(ui.texts(), QStringList{QStringLiteral("Название ООО Альфа уже использовано.")});
        QCOMPARE(card->CloseResult(), ui::mrNone);

        // The original name is restored and OK pressed; the card is freed and exactly one id is
        // told.
        type(card->DBEdit1, name);
        card->btnOk->click();
        settle();
        QVERIFY(!card);
        QCOMPARE(m_notified.ids.size(), 1);
        const int id = m_notified.ids.first();
        QVERIFY(id > 0);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM Obj WHERE ObjName = ? AND id_Obj = ?"), {name, id}), 1);
        // One kind link per chosen kind, as kept through the failure.
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM ObjWorkType WHERE id_Obj = ?"), {id}), kinds.size());
        QCOMPARE(count(QStringLiteral("SELECT isBayer FROM Obj WHERE id_Obj = ?"), {id}), 1);
        QCOMPARE(count(QStringLiteral("SELECT PID FROM Obj WHERE id_Obj = ?"), {id}), m_aff);
    }

    // Renaming an existing entry asks, with the old and new values; No keeps the card.
    void changeQuestion()
    {
        ScriptedUi ui(ScriptedUi::Strict);
        // The first answer is No: the question shows, but nothing is saved and the card stays.
        ui.answer(ui::mrNo);
        QPointer<TObjProp> card = open(m_docQ, -1);
        type(card->DBEdit1, QStringLiteral("Счет-фактура"));
        type(card->DBEdit2, QStringLiteral("СФ"));
        card->btnOk->click();
        settle();
        QCOMPARE(ui.messages().size(), 1);
        const ui::MessageRequest ask = ui.messages().first();
        // Each changed field is listed with its old and new value; lines are separated by CRLF.
        QCOMPARE(ask.text, QStringLiteral("Были изменены следующие данные:\r\n"
                                          "изменено название: \"Счет\" -> \"Счет-фактура\"\r\n"
                                          "изменено короткое название: \"Сч\" -> \"СФ\""));
        QCOMPARE(ask.caption, QStringLiteral("Подтвердите изменения"));
        QCOMPARE(ask.buttons, ui::Buttons::YesNo);
        QCOMPARE(ask.icon, ui::Icon::Question);
        QCOMPARE(ask.owner, card.data());
        QVERIFY(card && card->isVisible());
        QCOMPARE(m_unEdit.count(), 0);

        // The second answer, Yes, is matched to the box by a piece of its text.
        ui.answer(ui::mrYes, QStringLiteral("изменено название"));
        card->btnOk->click();
        settle();
        QVERIFY(!card);
        QCOMPARE(m_notified.ids, QList<int>{m_docQ});
        QCOMPARE(m_server->value(QStringLiteral("SELECT ObjName FROM Obj WHERE id_Obj = ?"), {m_docQ}).toString(),
                 QStringLiteral("Счет-фактура"));
    }

    // The file-text suggestion: "ООО", "ЗАО" and quotes gone in any case, 10 characters,
    // trimmed; the clipboard as a second item when it holds more than blanks.
    void suggestions_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("suggested");
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<bool>("clipItem");
        QTest::newRow("quoted company") << "ООО \"Ромашка\"" << "Ромашка" << "" << false;
        // A clipboard of blanks adds no second item.
        QTest::newRow("lower case ооо") << "ооо Лютик" << "Лютик" << "   " << false;
        // The first ten characters of "  Очень длинное имя" are "  Очень дл", which trims to
        // "Очень дл".
        QTest::newRow("long name: 10, then trimmed") << "  Очень длинное имя" << "Очень дл" << "" << false;
        // With "ЗАО" and the quotes removed, " Рога & Копыта" cut to ten gives " Рога & Ко",
        // trimmed "Рога & Ко"; the clipboard holds text, so each menu gets a second item.
        QTest::newRow("ampersand kept") << "ЗАО \"Рога & Копыта\"" << "Рога & Ко" << "Рога & Копыта" << true;
    }
    void suggestions()
    {
        QFETCH(QString, name);
        QFETCH(QString, suggested);
        QFETCH(QString, clipboard);
        QFETCH(bool, clipItem);
        ScriptedUi ui(ScriptedUi::Strict);
        ui::SetClipboardText(clipboard);
        TObjProp *card = open(-1, 300);
        setAffiliation(card, m_aff, QStringLiteral("Головная"));
        type(card->DBEdit1, name);

        // "<=" next to the file text fills pmInsFile. The first item's data is the suggestion and
        // its caption comes from SuggestionCaption.
        card->sButton1->click();
        QList<QAction *> items = card->pmInsFile->actions();
        QCOMPARE(items.size(), clipItem ? 2 : 1);
        QCOMPARE(items.first()->data().toString(), suggested);
        QCOMPARE(items.first()->text(), TObjProp::SuggestionCaption(suggested));
        items.first()->trigger();
        QCOMPARE(card->DBEdit2->text(), suggested);
        QCOMPARE(card->cdsObjProp->FieldByName(QStringLiteral("FileName"))->AsString(), suggested);

        // "<=" next to the name fills pmInsName; its first item inserts the affiliation's name.
        card->btnName->click();
        QList<QAction *> names = card->pmInsName->actions();
        QCOMPARE(names.size(), clipItem ? 2 : 1);
        QCOMPARE(names.first()->text(), QStringLiteral("Вставить \"Головная\""));
        if (clipItem) {
            // The caption shows "&" (doubled for the menu); the text comes from the item's data.
            QCOMPARE(names.at(1)->text(), QStringLiteral("Вставить \"Рога && Копыта\""));
            names.at(1)->trigger();
            QCOMPARE(card->DBEdit1->text(), clipboard);
            QCOMPARE(card->cdsObjProp->FieldByName(QStringLiteral("ObjName"))->AsString(), clipboard);
            // Longer than the ten the user may type, and inserted whole.
            card->sButton1->click();
            card->pmInsFile->actions().at(1)->trigger();
            QCOMPARE(card->DBEdit2->text(), clipboard);
            QTest::keyClick(card->DBEdit2, Qt::Key_End);
            // The clipboard text is 13 characters, more than the ten allowed, so a typed letter is
            // dropped; Backspace still removes one.
            QTest::sendKeyEvent(QTest::Click, card->DBEdit2, Qt::Key_A, QStringLiteral("ж"), Qt::NoModifier);
            QCOMPARE(card->DBEdit2->text(), clipboard);
            QTest::keyClick(card->DBEdit2, Qt::Key_Backspace);
            QCOMPARE(card->DBEdit2->text(), clipboard.chopped(1));
        } else {
            names.first()->trigger();
            QCOMPARE(card->DBEdit1->text(), QStringLiteral("Головная"));
        }
        // The menus are hidden so none stays open into the next row.
        card->pmInsName->hide();
        card->pmInsFile->hide();
    }

    // The two lists: the buttons keep their design state until the first click, then follow
    // the lists; double clicks move single kinds; both lists stay in order.
    void kindMoves()
    {
        ScriptedUi ui(ScriptedUi::Strict);
        TObjProp *card = open(m_alpha, -1);
        // Before any click, all four buttons are enabled as designed.
        for (QPushButton *b : {card->IncBtn, card->IncAllBtn, card->ExclBtn, card->ExclAllBtn})
            QVERIFY(b->isEnabled());
        QListWidget *src = card->SrcList;
        QListWidget *dst = card->DstList;
        // A click on an offered kind updates the buttons from the lists' state.
        QTest::mouseClick(src->viewport(), Qt::LeftButton, {}, src->visualItemRect(src->item(0)).center());
        QVERIFY(card->IncBtn->isEnabled());
        QVERIFY(card->IncAllBtn->isEnabled());
        QVERIFY(!card->ExclBtn->isEnabled()); // nothing chosen is selected
        QVERIFY(card->ExclAllBtn->isEnabled());

        // "<<" returns Аудит; the offered list stays sorted, with Аудит first.
        card->ExclAllBtn->click();
        QVERIFY(dst->count() == 0);
        QVERIFY(!card->ExclBtn->isEnabled());
        QVERIFY(!card->ExclAllBtn->isEnabled());
        QStringList sorted = itemTexts(src);
        QVERIFY(sorted.contains(QStringLiteral("Аудит")));
        QCOMPARE(sorted.indexOf(QStringLiteral("Аудит")), 0);

        const QRect pravo = src->visualItemRect(src->findItems(QStringLiteral("Право"), Qt::MatchExactly).first());
        QTest::mouseClick(src->viewport(), Qt::LeftButton, {}, pravo.center());
        // The first click selects the row; the double click moves that one kind, and its item
        // keeps the kind's id under UserRole.
        QTest::mouseDClick(src->viewport(), Qt::LeftButton, {}, pravo.center());
        QCOMPARE(itemTexts(dst), QStringList{QStringLiteral("Право")});
        QVERIFY(!itemTexts(src).contains(QStringLiteral("Право")));
        QCOMPARE(dst->item(0)->data(Qt::UserRole).toInt(), m_wtC);

        // ">>" empties the offered list; the moving buttons then turn off and "<<" stays on.
        card->IncAllBtn->click();
        QVERIFY(src->count() == 0);
        QVERIFY(!card->IncBtn->isEnabled());
        QVERIFY(!card->IncAllBtn->isEnabled());
        QVERIFY(card->ExclAllBtn->isEnabled());
        const QStringList all = itemTexts(dst);
        QStringList expected = all;
        std::sort(expected.begin(), expected.end());
        QCOMPARE(all, expected);

        const QRect back = dst->visualItemRect(dst->findItems(QStringLiteral("Бухучет"), Qt::MatchExactly).first());
        QTest::mouseClick(dst->viewport(), Qt::LeftButton, {}, back.center());
        // A double click on a chosen kind moves it back alone.
        QTest::mouseDClick(dst->viewport(), Qt::LeftButton, {}, back.center());
        QCOMPARE(itemTexts(src), QStringList{QStringLiteral("Бухучет")});
    }

    // "+>": a modal card for a new kind of activity. Cancel changes nothing; a refused save
    // keeps that card open with its input; the saved kind joins "Выбранные" only.
    void newKind()
    {
        ScriptedUi ui(ScriptedUi::Strict);
        TObjProp *card = open(m_alpha, -1);
        const QStringList offered = itemTexts(card->SrcList);
        const QStringList chosen = itemTexts(card->DstList);

        // The first kind card is cancelled; both lists stay as they were.
        ui.onDialog(QStringLiteral("TObjProp"), [](QDialog *d) {
            static_cast<TObjProp *>(d)->btnCancel->click();
            return ScriptedUi::FromDialog;
        });
        card->sButton2->click();
        QCOMPARE(itemTexts(card->SrcList), offered);
        QCOMPARE(itemTexts(card->DstList), chosen);

        const QString refusal = QStringLiteral("Вид деятельности не сохранен");
        // The kind card saves through the same save method, so refusing it fails that card's first
        // OK.
        m_unEditProbe->refuse(refusal);
        ui.answer(ui::mrOk, refusal);
        QString caption;
        int height = 0;
        bool openAfterFailure = false;
        QString keptName;
        QWidget *owner = nullptr;
        // The first OK is refused while the modal card stays open with its input; the probe then
        // serves and the second OK saves.
        ui.onDialog(QStringLiteral("TObjProp"), [&](QDialog *d) {
            auto *kind = static_cast<TObjProp *>(d);
            caption = kind->windowTitle();
            height = kind->height();
            owner = kind->parentWidget();
            type(kind->DBEdit1, QStringLiteral("Маркетинг"));
            type(kind->DBEdit2, QStringLiteral("Марк"));
            kind->btnOk->click();
            openAfterFailure = kind->isVisible();
            keptName = kind->DBEdit1->text();
            m_unEditProbe->serve();
            kind->btnOk->click();
            return ScriptedUi::FromDialog;
        });
        card->sButton2->click();
        QCOMPARE(caption, QStringLiteral("Новое значение Виды деятельности"));
        // A kind card has the short 168 layout and a parent, the counterparty's card.
        QCOMPARE(height, 168);
        QVERIFY(owner);
        QVERIFY(openAfterFailure);
        QCOMPARE(keptName, QStringLiteral("Маркетинг"));
        QCOMPARE(ui.texts(), QStringList{refusal});
        // The saved kind joins only the chosen list.
        QCOMPARE(itemTexts(card->SrcList), offered);
        QVERIFY(itemTexts(card->DstList).contains(QStringLiteral("Маркетинг")));
        QCOMPARE(card->DstList->count(), chosen.size() + 1);
        // Saved by its own card at once; the counterparty itself is not saved.
        const QString saved =
            QStringLiteral("SELECT COUNT(*) FROM Obj WHERE ObjName = 'Маркетинг' AND ExtID = 200 AND id_NS = ?");
        // Saved at once as code 200 in the counterparty's business; the counterparty itself was
        // not saved, so nobody was told.
        QCOMPARE(count(saved, {m_ns}), 1);
        QVERIFY(m_notified.ids.isEmpty());
    }

    // "+>" after the user moved the main window to another business: the new kind belongs to
    // the counterparty's business, so the card finds it and adds it to "Выбранные".
    void newKindInCardsBusiness()
    {
        ScriptedUi ui(ScriptedUi::Strict);
        TObjProp *card = open(m_alpha, -1);
        const int chosen = card->DstList->count();
        // The current business changes before "+>".
        m_main->ns = m_ns2;
        ui.onDialog(QStringLiteral("TObjProp"), [&](QDialog *d) {
            auto *kind = static_cast<TObjProp *>(d);
            type(kind->DBEdit1, QStringLiteral("Страхование"));
            type(kind->DBEdit2, QStringLiteral("Страх"));
            kind->btnOk->click();
            return ScriptedUi::FromDialog;
        });
        card->sButton2->click();
        QCOMPARE(ui.texts(), QStringList());
        const QString saved =
            QStringLiteral("SELECT COUNT(*) FROM Obj WHERE ObjName = 'Страхование' AND ExtID = 200 AND id_NS = ?");
        // The kind goes to the counterparty's business, m_ns, not to the current m_ns2.
        QCOMPARE(count(saved, {m_ns}), 1);
        QCOMPARE(count(saved, {m_ns2}), 0);
        QVERIFY(itemTexts(card->DstList).contains(QStringLiteral("Страхование")));
        QCOMPARE(card->DstList->count(), chosen + 1);
    }

    // A copy keeps affiliation, roles, addresses and kinds and is saved as a new entry of
    // the current business; the copied entry stays as it was.
    void copy()
    {
        ScriptedUi ui(ScriptedUi::Strict);
        // A copy opens with id -1 but alpha's caption, affiliation, role, address and kinds.
        QPointer<TObjProp> card = open(m_alpha, 300, true);
        QCOMPARE(card->IdObj(), -1);
        QCOMPARE(card->windowTitle(), QStringLiteral("Юр. лица - ООО Альфа"));
        QCOMPARE(card->DBEdit3->text(), QStringLiteral("Головная"));
        QVERIFY(card->DBCheckBox1->isChecked());
        QCOMPARE(card->sDBEdit1->text(), QStringLiteral("alpha@x.ru"));
        QVERIFY(itemTexts(card->DstList).contains(QStringLiteral("Аудит")));
        const int kinds = card->DstList->count();
        type(card->DBEdit1, QStringLiteral("ООО Альфа-2"));
        type(card->DBEdit2, QStringLiteral("Альфа2"));
        type(card->sDBEdit1, QStringLiteral("alpha2@x.ru"));
        card->btnOk->click();
        settle();
        QVERIFY(!card);
        QCOMPARE(m_notified.ids.size(), 1);
        const int id = m_notified.ids.first();
        QVERIFY(id != m_alpha);
        const QVariantList args = m_unEdit.take().first();
        // Zero-based here: the first two arguments are the id, -1 for a new entry, and the
        // business.
        QCOMPARE(args.at(0).toInt(), -1);
        QCOMPARE(args.at(1).toInt(), m_ns);
        QCOMPARE(count(QStringLiteral("SELECT PID FROM Obj WHERE id_Obj = ?"), {id}), m_aff);
        QCOMPARE(count(QStringLiteral("SELECT isBayer FROM Obj WHERE id_Obj = ?"), {id}), 1);
        QCOMPARE(count(QStringLiteral("SELECT id_NS FROM Obj WHERE id_Obj = ?"), {id}), m_ns);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM ObjWorkType WHERE id_Obj = ?"), {id}), kinds);
        // The copied entry keeps its name.
        QCOMPARE(m_server->value(QStringLiteral("SELECT ObjName FROM Obj WHERE id_Obj = ?"), {m_alpha}).toString(),
                 QStringLiteral("ООО Альфа"));
    }

    // A card opened from the picker's tool bar takes input while the picker's modal loop
    // waits; after its save the picker stands on the new entry and OK returns it. A card
    // still open when the picker ends stays open on its own.
    void fromPicker()
    {
        // The handler hides the picker shown modeless, posts a zero timer, then enters its real
        // modal loop with exec, so the timer's body runs while that loop waits.
        ScriptedUi ui(ScriptedUi::Strict);
        QString typed;
        QWidget *cardOwner = nullptr;
        int current = -1;
        QPointer<TObjProp> left;
        ui.onDialog(QStringLiteral("TUnSelector"), [&](QDialog *d) {
            auto *picker = static_cast<TUnSelector *>(d);
            d->hide(); // the answerer showed it modeless; the real loop follows
            QTimer::singleShot(0, d, [&, picker] {
                // The card's owner is the picker's dictionary frame, which receives its saved
                // message.
                TObjProp *card = ShowObjProp(-1, 200, picker->fUnDict1, false);
                if (!card) {
                    picker->reject();
                    return;
                }
                cardOwner = card->parentWidget();
                // Keys as the window system delivers them: a blocked window drops them.
                card->DBEdit1->setFocus();
                // Keys go to the window handle as the window system would send them, so a window
                // blocked by the modal picker would not get them.
                for (const char c : QByteArrayLiteral("Globex"))
                    QTest::keyClick(card->windowHandle(), c);
                card->DBEdit2->setFocus();
                for (const char c : QByteArrayLiteral("Glb"))
                    QTest::keyClick(card->windowHandle(), c);
                typed = card->DBEdit1->text() + QLatin1Char('/') + card->DBEdit2->text();
                card->btnOk->click();
                // Delivering the frame's posted events lets the saved message move the picker to
                // the new entry before its current id is read.
                QCoreApplication::sendPostedEvents(picker->fUnDict1);
                current = picker->fUnDict1->GetCurrentId();
                // A second card with no owner, still open when the picker is confirmed.
                left = ShowObjProp(-1, 200, nullptr, false);
                picker->btnOk->click();
            });
            d->exec();
            return ScriptedUi::FromDialog;
        });
        TSelectedObj sel;
        sel.Kind = 6;
        sel.Id = 0;
        // SelectDictItem returns true and fills sel with the chosen entry's id and name.
        QVERIFY(SelectDictItem(sel, ExclList()));
        QCOMPARE(typed, QStringLiteral("Globex/Glb"));
        QVERIFY(cardOwner);
        // The new entry is found by its name.
        const int id = m_server->value(QStringLiteral("SELECT id_Obj FROM Obj WHERE ObjName = 'Globex'")).toInt();
        QVERIFY(id > 0);
        QCOMPARE(current, id);
        QCOMPARE(sel.Id, QVariant(id));
        QCOMPARE(sel.Name, QStringLiteral("Globex"));
        QVERIFY(left);
        QVERIFY(!left->parentWidget());
        QVERIFY(left->isVisible());
    }

    // A modeless card that cannot be read shows nothing and leaves a line in "Error.log"; a
    // modal one raises the error to its caller. Neither leaves a window behind.
    void unreadable()
    {
        ScriptedUi ui(ScriptedUi::Strict);
        const int missing = 987654;
        // A modeless card for an id that does not exist returns null and shows no box.
        QVERIFY(!ShowObjProp(missing, -1, &m_notified, false));
        settle();
        QVERIFY(openCards().isEmpty());
        // The first line of the log names the failure.
        const QStringList log = ClientSandbox::logLines();
        QVERIFY(!log.isEmpty());
        const QString line = log.first();
        QVERIFY2(line.contains(QStringLiteral("Карточка записи справочника не открыта: Запись справочника не найдена")),
                 qPrintable(line));

        int id = missing;
        bool thrown = false;
        try {
            // The modal card throws, and the id passed by reference keeps its value.
            ExecuteObjProp(id, -1);
        } catch (const Exception &) {
            thrown = true;
        }
        QVERIFY(thrown);
        QCOMPARE(id, missing);
        // No dialog was shown, and no card is left after posted deletes.
        QVERIFY(ui.dialogs().isEmpty());
        settle();
        QVERIFY(openCards().isEmpty());
    }
};

// Builds the application object and runs the slots in order.
QTEST_MAIN(TestDictObjProp)
#include "tst_dict_objprop.moc"
