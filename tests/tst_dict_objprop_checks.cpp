// The entry card's checks and save without a window, against a real server on 127.0.0.1: the
// seven checks in their order with their texts and the edit each points at, which of them ask
// the server, the 42 arguments of the save in their order, and the save's transaction (kept
// whole, or rolled back whole when the edit or the kinds are refused).

#include "support/ClientSandbox.h"
#include "support/TestServer.h"

#include "core/uDM.h"
#include "dictionaries/ObjPropChecks.h"

#include "base/Exception.h"
#include "remote/TSocketConnection.h"

#include <QStandardPaths>
#include <QTest>

#include <memory>
#include <optional>

namespace {

// The account created on the test server in initTestCase and used by the client to log in through
// m_dm.
const QString kLogin = QStringLiteral("olga");
const QString kPassword = QStringLiteral("пароль-16");
// Expected caption for failures on blank fields; kWrong is the caption for the forbidden-character
// row and for the two "used" rows.
const QString kIncomplete = QStringLiteral("Введены не все данные");
const QString kWrong = QStringLiteral("ОШИБКА");

} // namespace

// Registers objprop::Edit with Qt's meta-type system so it can be a QTest data column and be read
// back with QFETCH.
Q_DECLARE_METATYPE(objprop::Edit)

class TestDictObjPropChecks : public QObject
{
    Q_OBJECT

    std::unique_ptr<ClientSandbox> m_sandbox;
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TDM> m_dm;
    // Addresses of probes from m_server, each counting calls to one server method; the edit and
    // kinds probes can also be set to refuse, so these pointers are used only while m_server is
    // alive.
    TestServer::Probe *m_emailProbe = nullptr, *m_objCheckProbe = nullptr;
    TestServer::Probe *m_unEditProbe = nullptr, *m_setWTProbe = nullptr;
    // Ids created in initTestCase: m_ns is the business passed to the checks as ns, and the others
    // are entries under it.
    int m_ns = 0, m_alpha = 0, m_aff = 0, m_wtA = 0, m_wtB = 0;

    // Reads the first value of a query run through m_server, not through the client's connection,
    // as an int; this is how rows left on the server are counted.
    int count(const QString &sql, const QVariantList &values) { return m_server->value(sql, values).toInt(); }

private slots:
    void initTestCase()
    {
        // Qt's test mode moves the standard locations to test-only folders, so the sandbox and
        // login do not touch the user's real settings.
        QStandardPaths::setTestModeEnabled(true);
        m_sandbox = std::make_unique<ClientSandbox>();
        QVERIFY(m_sandbox->isValid());
        m_server = std::make_unique<TestServer>();
        m_ns = m_server->addBusiness(QStringLiteral("Ромашка"));
        m_server->addUser(kLogin, kPassword, false, {m_ns});
        m_aff = m_server->addEntry(m_ns, QStringLiteral("Головная"), 250);
        m_wtA = m_server->addEntry(m_ns, QStringLiteral("Аудит"), 200);
        m_wtB = m_server->addEntry(m_ns, QStringLiteral("Бухучет"), 200);
        // Alpha is created with 300, the same value counterparty rows pass as ext, so its name,
        // file name and address are what the "used" rows collide with.
        m_alpha = m_server->addEntry(m_ns, QStringLiteral("ООО Альфа"), 300);
        // Gives alpha a file name, Головная as parent and an address list; the ObjEmail row below
        // is the record the address check finds.
        m_server->exec(QStringLiteral("UPDATE Obj SET FileName = 'Альфа', PID = ?, EmailList = 'alpha@x.ru'"
                                      " WHERE id_Obj = ?"),
                       {m_aff, m_alpha});
        m_server->exec(QStringLiteral("INSERT INTO ObjEmail (id_Obj, Email) VALUES (?, 'alpha@x.ru')"), {m_alpha});
        m_emailProbe = &m_server->probeMethod(QStringLiteral("VX_CheckEmail"));
        m_objCheckProbe = &m_server->probeMethod(QStringLiteral("VX_Obj_Check"));
        m_unEditProbe = &m_server->probeMethod(QStringLiteral("VX_Obj_UnEdit"));
        m_setWTProbe = &m_server->probeMethod(QStringLiteral("VX_ObjSetWT"));
        m_server->start();
        m_dm = std::make_unique<TDM>();
        // Logs in over the server's port with the account above; every later test uses this open
        // m_dm->rsCA.
        QVERIFY(ClientSandbox::logIn(*m_dm, m_server->port(), kLogin, kPassword));
    }

    void cleanup()
    {
        // QTest calls cleanup after each data row, so a refusal armed by one save row is cleared
        // before the next row runs.
        m_unEditProbe->serve();
        m_setWTProbe->serve();
    }

    void cleanupTestCase()
    {
        // Closes the client's connection while the server is still running, then destroys the
        // client, the server and the sandbox in the reverse of their creation.
        m_dm->rsCA->Close();
        m_dm.reset();
        m_server.reset();
        m_sandbox.reset();
    }

    // The first failing check wins; the typed ones never ask the server, the address check
    // asks once per address, the two "used" checks once each.
    void checks_data()
    {
        QTest::addColumn<bool>("counterparty");
        QTest::addColumn<QString>("affiliation");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("fileText");
        QTest::addColumn<QString>("emails");
        QTest::addColumn<int>("self"); // 0: a new entry, 1: alpha itself
        QTest::addColumn<QString>("text"); // "": passes
        QTest::addColumn<QString>("caption");
        QTest::addColumn<objprop::Edit>("edit");
        QTest::addColumn<bool>("onCard");
        QTest::addColumn<int>("emailCalls");
        QTest::addColumn<int>("objCalls");
        // Placeholder for passing rows; checks() returns before comparing edit when text is empty.
        const auto none = objprop::Edit::Name;
        // An affiliation of one blank counts as missing, and this check fails first, so no server
        // method is called.
        QTest::newRow("no affiliation") << true << " " << "" << "" << "x@y.ru" << 0 << "Не введена принадлежность"
                                        << kIncomplete << objprop::Edit::Affiliation << false << 0 << 0;
        // Affiliation is not checked outside counterparties; both "used" checks run, which makes
        // two VX_Obj_Check calls.
        QTest::newRow("no affiliation asked outside counterparties")
            << false << "" << "Акт" << "Акт" << "" << 0 << "" << "" << none << false << 0 << 2;
        // Blanks in the name fail before the file text is looked at.
        QTest::newRow("name of blanks") << true << "Головная" << "  " << "Гм" << "" << 0 << "Не введено название"
                                        << kIncomplete << objprop::Edit::Name << false << 0 << 0;
        QTest::newRow("file text of blanks") << false << "" << "Акт" << "\t " << "" << 0
                                             << "Не введено название для файла" << kIncomplete
                                             << objprop::Edit::FileText << false << 0 << 0;
        // The "?" in the file text is rejected by the typed checks, before any server call.
        QTest::newRow("forbidden character") << false << "" << "Акт" << "а?б" << "" << 0
                                             << "Нельзя использовать символы \\/:*\"?<>| в имени файла" << kWrong
                                             << objprop::Edit::FileText << false << 0 << 0;
        QTest::newRow("one address of three used")
            << true << "Головная" << "Гамма" << "Гамма" << "new@x.ru; ALPHA@x.ru,,other@x.ru" << 0
            << "Указанные адреса уже использованы\r\nALPHA@x.ru - ООО Альфа\r\n" << "Ошибка во внесенных данных"
            << objprop::Edit::Emails << false << 3 << 0;
        // self is 1, so idObj is alpha: its own address, name and file name are not reported as
        // used.
        QTest::newRow("own address passes") << true << "Головная" << "ООО Альфа" << "Альфа" << "alpha@x.ru" << 1 << ""
                                            << "" << none << false << 1 << 2;
        // The name check ignores case, so "ооо альфа" matches "ООО Альфа"; it fails on the first
        // call, so the file-text check is never asked (objCalls 1).
        QTest::newRow("name used") << true << "Головная" << "ооо альфа" << "Гамма" << "" << 0
                                   << "Название ооо альфа уже использовано." << kWrong << objprop::Edit::Name << true
                                   << 0 << 1;
        // The name passes on the first call, and "альфа" matches alpha's file name "Альфа" on the
        // second.
        QTest::newRow("file text used") << true << "Головная" << "Гамма" << "альфа" << "" << 0
                                        << "Текст для файла альфа уже использован." << kWrong
                                        << objprop::Edit::FileText << true << 0 << 2;
    }
    void checks()
    {
        QFETCH(bool, counterparty);
        QFETCH(QString, affiliation);
        QFETCH(QString, name);
        QFETCH(QString, fileText);
        QFETCH(QString, emails);
        QFETCH(int, self);
        QFETCH(QString, text);
        QFETCH(QString, caption);
        QFETCH(objprop::Edit, edit);
        QFETCH(bool, onCard);
        QFETCH(int, emailCalls);
        QFETCH(int, objCalls);

        objprop::CheckInput in;
        in.counterparty = counterparty;
        in.affiliation = affiliation;
        in.name = name;
        in.fileText = fileText;
        in.emails = emails;
        // -1 marks a new entry, so no existing record is excluded from the "used" checks.
        in.idObj = self ? m_alpha : -1;
        int nsAsked = 0;
        // The business id is supplied lazily; nsAsked shows it is fetched exactly once when any
        // VX_Obj_Check call is made and never otherwise.
        in.ns = [&] {
            ++nsAsked;
            return QVariant(m_ns);
        };
        in.ext = counterparty ? 300 : 100;
        in.nameValue = name;
        in.fileValue = fileText;
        // The probe counts accumulate across rows and test functions, so only each row's
        // difference is compared.
        const int emailBefore = m_emailProbe->count();
        const int objBefore = m_objCheckProbe->count();

        const std::optional<objprop::CheckFailure> failed = objprop::CheckEntry(in, *m_dm->rsCA);
        QCOMPARE(m_emailProbe->count() - emailBefore, emailCalls);
        QCOMPARE(m_objCheckProbe->count() - objBefore, objCalls);
        QCOMPARE(nsAsked, objCalls > 0 ? 1 : 0);
        if (text.isEmpty()) {
            QVERIFY2(!failed, qPrintable(failed ? failed->text : QString()));
            return;
        }
        QVERIFY(failed);
        QCOMPARE(failed->text, text);
        QCOMPARE(failed->caption, caption);
        QCOMPARE(failed->edit, edit);
        QCOMPARE(failed->onCard, onCard);
        // The typed checks alone give the same answer where they decide.
        if (objCalls == 0 && emailCalls == 0) {
            const auto typed = objprop::CheckTyped(in);
            QVERIFY(typed);
            QCOMPARE(typed->text, text);
        }
    }

    // The fields in the order the server method takes them; the three flags as booleans.
    void unEditArgs()
    {
        QStringList asked;
        // Passes 7 as the id and 3 as ns; the getter echoes each field name so positions can be
        // read back, and it returns null for the fields starting with "is".
        const QVariantList args = objprop::UnEditArgs(7, QVariant(3), [&](const QString &field) {
            asked << field;
            return field.startsWith(QLatin1String("is")) ? QVariant() : QVariant(field);
        });
        // 42 = id + ns + 40 fields: 6 named, 3 flags at 8..10, 10 digits, 10 dates, EmailList at
        // 31 and 10 dictionaries at 32..41; asked.size() shows the getter runs once per field.
        QCOMPARE(args.size(), 42);
        QCOMPARE(args.at(0), QVariant(7));
        QCOMPARE(args.at(1), QVariant(3));
        const QStringList named{"PID", "ExtID", "ObjName", "FileName", "DateStart", "DateStop"};
        for (int i = 0; i < named.size(); ++i)
            QCOMPARE(args.at(2 + i).toString(), named.at(i));
        for (int i = 8; i <= 10; ++i)
            QCOMPARE(args.at(i), QVariant(false));
        QCOMPARE(args.at(11).toString(), QStringLiteral("Obj_Digit1"));
        QCOMPARE(args.at(20).toString(), QStringLiteral("Obj_Digit10"));
        QCOMPARE(args.at(21).toString(), QStringLiteral("Obj_Date1"));
        QCOMPARE(args.at(30).toString(), QStringLiteral("Obj_Date10"));
        QCOMPARE(args.at(31).toString(), QStringLiteral("EmailList"));
        QCOMPARE(args.at(32).toString(), QStringLiteral("id_Dic1"));
        QCOMPARE(args.at(41).toString(), QStringLiteral("id_Dic10"));
        QCOMPARE(asked.size(), 40);
    }

    // One transaction: a refusal of either call leaves nothing behind and reaches the caller.
    void save_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("counterparty");
        QTest::addColumn<QString>("refused"); // "": saved
        QTest::newRow("document type") << "Акт сверки" << false << "";
        QTest::newRow("counterparty with kinds") << "ООО Дельта" << true << "";
        QTest::newRow("edit refused") << "ООО Эпсилон" << true << "VX_Obj_UnEdit";
        QTest::newRow("kinds refused after the edit") << "ООО Зета" << true << "VX_ObjSetWT";
    }
    void save()
    {
        QFETCH(QString, name);
        QFETCH(bool, counterparty);
        QFETCH(QString, refused);
        const QString refusal = QStringLiteral("Сервер отказал в сохранении");
        if (!refused.isEmpty())
            (refused == QLatin1String("VX_Obj_UnEdit") ? m_unEditProbe : m_setWTProbe)->refuse(refusal);
        const int wtBefore = m_setWTProbe->count();
        // Fields left out of this map reach UnEditArgs as null. FileName takes the last five
        // characters, for example "Акт сверки" gives "верки", and PID is set only for
        // counterparties.
        const QVariantMap fields{{"ExtID", counterparty ? 300 : 100},
                                 {"PID", counterparty ? QVariant(m_aff) : QVariant()},
                                 {"ObjName", name},
                                 {"FileName", name.right(5)}};
        const QVariantList args =
            objprop::UnEditArgs(-1, m_ns, [&](const QString &field) { return fields.value(field); });
        const QString countSql = QStringLiteral("SELECT COUNT(*) FROM Obj WHERE ObjName = ?");
        int id = -1;
        try {
            // -1 saves a new entry; the two kind ids are passed for every row, but only
            // counterparty rows call VX_ObjSetWT.
            id = objprop::SaveEntry(*m_dm->rsCA, -1, args, counterparty, {m_wtB, m_wtA});
        } catch (const Exception &e) {
            QVERIFY2(!refused.isEmpty(), qPrintable(e.Message()));
            QVERIFY2(e.Message().contains(refusal), qPrintable(e.Message()));
            // Nothing stays open on the server: the next save commits only itself.
            m_unEditProbe->serve();
            m_setWTProbe->serve();
            QVariantMap next = fields;
            next["ObjName"] = name + QStringLiteral(" 2");
            // The second save uses a new name and no kinds, so the counts below tell its row apart
            // from the refused one.
            const int nextId = objprop::SaveEntry(*m_dm->rsCA, -1, objprop::UnEditArgs(-1, m_ns, [&](const QString &f) {
                return next.value(f);
            }), counterparty, {});
            QVERIFY(nextId > 0);
            // No row remains for the refused name, even when the kinds were refused after the edit
            // had gone through.
            QCOMPARE(count(countSql, {name}), 0);
            QCOMPARE(count(countSql, {next["ObjName"]}), 1);
            return;
        }
        QVERIFY(refused.isEmpty());
        QVERIFY(id > 0);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM Obj WHERE ObjName = ? AND id_Obj = ?"), {name, id}), 1);
        // VX_ObjSetWT is called once for a counterparty and not at all otherwise, and one
        // ObjWorkType row is written per kind id.
        QCOMPARE(m_setWTProbe->count() - wtBefore, counterparty ? 1 : 0);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM ObjWorkType WHERE id_Obj = ?"), {id}), counterparty ? 2 : 0);
    }
};

// Generates main() to run every private slot; the moc include is needed because the Q_OBJECT class
// is declared in this .cpp.
QTEST_MAIN(TestDictObjPropChecks)
#include "tst_dict_objprop_checks.moc"
