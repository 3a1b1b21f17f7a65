// Administration on the server: businesses, users, their passwords and the names of the extra
// attributes, against a real server on 127.0.0.1 with a fresh database (two administrators, a
// plain user, three businesses).

#include "Registry.h"
#include "Store.h"
#include "support/ServerProcess.h"
#include "support/TestServer.h"

#include "base/Exception.h"

#include <QMutex>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The text of EConnectionError once a session is ended because its user's password changed or the
// user was deleted.
const QString kEnded = QStringLiteral("Сеанс работы завершён. Войдите в программу заново");
const QString kNoBusiness = QStringLiteral("Нет доступа к бизнесу");
const QString kOtherUser = QStringLiteral("Нет доступа к данным другого пользователя");

// Every message of the process, to show that no password reaches the log.
QMutex g_logMutex;
// Every message text, guarded by g_logMutex because keepMessage may run on whichever thread logs.
QStringList g_log;
// The handler that was installed before keepMessage. cleanupTestCase restores it.
QtMessageHandler g_previous = nullptr;

// Records every message, then forwards only warnings and worse to the previous handler. Debug and
// info lines are captured for the password check but not printed.
void keepMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        QMutexLocker lock(&g_logMutex);
        g_log << text;
    }
    // The previous handler may be null, so it is tested before the call.
    if (g_previous && type != QtDebugMsg && type != QtInfoMsg)
        g_previous(type, context, text);
}

// Runs call and returns the text of an EServerError, or "(answered)" when nothing was thrown.
// Other exception types pass through to the caller.
QString refusal(const std::function<void()> &call)
{
    try {
        call();
    } catch (const EServerError &e) {
        return e.Message();
    }
    return QStringLiteral("(answered)");
}

} // namespace

// Most slots share one server, where root and boss are administrators and ivanov is a plain user
// granted m_nsA. Users and businesses created by earlier slots stay, so later slots use fresh
// logins or their own TestServer.
class TestServerAdmin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void refusals_data();
    void refusals();
    void passwords();
    void passwordBound();
    void commandLineChecks();
    void revocation_data();
    void revocation();
    void revocationOnlyWhenCommitted();
    void lastAdministrator();
    void businesses();
    void deletionInfo();
    void softDeletes();
    void lastBusiness();
    void users();
    void nameRules();

private:
    // Builds the six arguments of USR_USER_UnEdit in order: id (-1 for a new user), FIO, login,
    // password (null keeps the old one), the comma-separated business ids, and the administrator
    // flag.
    QVariantList userArgs(int id, const QString &login, const QVariant &password, const QString &ns = QString(),
                          bool admin = false) const;
    // Creates a user through root, granted m_nsA, and returns the id the method answers.
    int newUser(const QString &login, const QString &password = QStringLiteral("password-8"), bool admin = false);
    // Reads a provider with the given @id_User and returns its rows. When fields is given, it also
    // receives the column descriptions.
    QList<QVariantList> rows(TSocketConnection &conn, const QString &provider, const QVariant &userId,
                             QList<wire::FieldDesc> *fields = nullptr);
    // Returns the NameRules id of one column of a business, or 0 when no such row exists, since
    // toInt of an invalid value is 0.
    int rule(int ns, const QString &column);
    // Serializes NS, Users, UserNS and NameRules, so a byte comparison shows whether a call
    // changed any of them. Files is not included.
    QByteArray digest();

    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TSocketConnection> m_root, m_boss, m_user;
    int m_rootId = 0, m_bossId = 0, m_userId = 0, m_nsA = 0, m_nsB = 0, m_nsC = 0;
};

void TestServerAdmin::initTestCase()
{
    g_previous = qInstallMessageHandler(keepMessage);
    m_server = std::make_unique<TestServer>();
    TestServer &s = *m_server;
    m_nsA = s.addBusiness(QStringLiteral("Торговля"));
    m_nsB = s.addBusiness(QStringLiteral("Строительство"));
    m_nsC = s.addBusiness(QStringLiteral("Логистика"));
    m_rootId = s.addUser(QStringLiteral("root"), QStringLiteral("root-password"), true, {}, QStringLiteral("Администратор"));
    m_bossId = s.addUser(QStringLiteral("boss"), QStringLiteral("boss-password"), true, {}, QStringLiteral("Начальник"));
    m_userId = s.addUser(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"), false, {m_nsA}, QStringLiteral("Иванов"));
    s.start();
    m_root = s.login(QStringLiteral("root"), QStringLiteral("root-password"));
    m_boss = s.login(QStringLiteral("boss"), QStringLiteral("boss-password"));
    m_user = s.login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
}

void TestServerAdmin::cleanupTestCase()
{
    m_root.reset();
    m_boss.reset();
    m_user.reset();
    m_server.reset();
    qInstallMessageHandler(g_previous);
}

QVariantList TestServerAdmin::userArgs(int id, const QString &login, const QVariant &password, const QString &ns,
                                       bool admin) const
{
    // The FIO is the login with a prefix, so it always differs from the login itself.
    return {id, QStringLiteral("ФИО ") + login, login, password, ns, admin};
}

int TestServerAdmin::newUser(const QString &login, const QString &password, bool admin)
{
    // -1 asks for a new user. The grant list is the text form of m_nsA.
    QVariantList args = userArgs(-1, login, password, QString::number(m_nsA), admin);
    return m_root->Call(QStringLiteral("USR_USER_UnEdit"), args).toInt();
}

QList<QVariantList> TestServerAdmin::rows(TSocketConnection &conn, const QString &provider, const QVariant &userId,
                                          QList<wire::FieldDesc> *fields)
{
    wire::VariantRowsSink sink;
    // Administrative providers take @id_User. @RETURN_VALUE is sent as null.
    conn.ReadProvider(provider, {{QStringLiteral("@RETURN_VALUE"), QVariant()}, {QStringLiteral("@id_User"), userId}},
                      sink);
    if (fields)
        *fields = sink.fieldList;
    return sink.rows;
}

int TestServerAdmin::rule(int ns, const QString &column)
{
    return m_server->value(QStringLiteral("SELECT id_NameRules FROM NameRules WHERE id_NS = ? AND ColName = ?"), {ns, column})
        .toInt();
}

QByteArray TestServerAdmin::digest()
{
    QByteArray all;
    for (const char *table : {"NS", "Users", "UserNS", "NameRules"}) {
        QSqlQuery q(m_server->db());
        // Ordering by the first two columns gives the same row order on every read, so two digests
        // compare reliably.
        if (!q.exec(QStringLiteral("SELECT * FROM %1 ORDER BY 1, 2").arg(QLatin1String(table))))
            qFatal("table not read");
        while (q.next())
            for (int i = 0; q.value(i).isValid(); ++i)
                all += q.value(i).toString().toUtf8() + '\x1f';
    }
    return all;
}

// Each refusal is an error with its text, and the database stays as it was.
void TestServerAdmin::refusals_data()
{
    QTest::addColumn<int>("caller"); // 0 root, 1 plain user
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariantList>("args"); // a provider's: the one value of "@id_User"
    QTest::addColumn<QString>("message");

    // The data function runs after initTestCase, so the fixture's NameRules rows already exist
    // here.
    const QString ruleA = QString::number(rule(m_nsA, QStringLiteral("Obj_Str1")));
    const int rA = ruleA.toInt(), rB = rule(m_nsB, QStringLiteral("Obj_Str1"));
    // The eight arguments of NS_NameRules_UnEdit. Only the first four vary; the checks tested here
    // fail before the rest is looked at.
    auto ruleArgs = [](int r, int ns, const QString &col, const QVariant &name) {
        return QVariantList{r, ns, col, name, 1, false, true, 0};
    };
    // root sending his own card with the administrator flag false is refused; he cannot drop his
    // own rights.
    QTest::newRow("own administrator flag")
        << 0 << "USR_USER_UnEdit" << userArgs(m_rootId, QStringLiteral("root"), QVariant(), QString(), false)
        << "Нельзя изменить свои собственные админские права";
    QTest::newRow("deleting oneself") << 0 << "USR_UserDel" << QVariantList{m_rootId} << "Нельзя удалить самого себя";
    // ivanov, not granted m_nsB, may not edit a rule of m_nsB.
    QTest::newRow("rule of an unreachable business")
        << 1 << "NS_NameRules_UnEdit" << ruleArgs(rB, m_nsB, QStringLiteral("Obj_Str1"), QStringLiteral("x")) << kNoBusiness;
    // Rule rB belongs to m_nsB but argument 2 says m_nsA. The message names the rule's id.
    QTest::newRow("argument 2 not the rule's business")
        << 1 << "NS_NameRules_UnEdit" << ruleArgs(rB, m_nsA, QStringLiteral("Obj_Str1"), QStringLiteral("x"))
        << QStringLiteral("Параметр с номером %1 не принадлежит этому бизнесу").arg(rB);
    // The rule exists in m_nsA but for another column; the message again names the rule's id.
    QTest::newRow("argument 3 not the rule's column")
        << 1 << "NS_NameRules_UnEdit" << ruleArgs(rA, m_nsA, QStringLiteral("Obj_Str2"), QStringLiteral("x"))
        << QStringLiteral("Параметр с номером %1 относится к другой колонке").arg(rA);
    // 256 characters is one over the limit named in the message.
    QTest::newRow("rule name over 255")
        << 1 << "NS_NameRules_UnEdit" << ruleArgs(rA, m_nsA, QStringLiteral("Obj_Str1"), QString(256, u'я'))
        << "Название параметра длиннее 255 символов";
    // Providers' names start with 'd'; refusals() uses that letter to read them instead of calling
    // them.
    QTest::newRow("dsNS of another user") << 1 << "dsNS" << QVariantList{m_bossId} << kOtherUser;
    // dsUsers and dsUserProp are administrator-only, even when a plain user asks about himself.
    for (const char *name : {"dsUsers", "dsUserProp"})
        QTest::newRow(name) << 1 << name << QVariantList{m_userId} << "Действие доступно только администратору";
    // A plain user may not change his own card.
    QTest::newRow("plain user edits himself")
        << 1 << "USR_USER_UnEdit" << userArgs(m_userId, QStringLiteral("ivanov"), QVariant())
        << "Действие доступно только администратору";
    // A name of blanks only counts as no name.
    QTest::newRow("business: blank name") << 0 << "NS_NSEdit" << QVariantList{-1, QStringLiteral("  "), QVariant()}
                                          << "Не введено название бизнеса";
    // Renaming m_nsB to " ТОРГОВЛЯ " clashes with m_nsA despite the case and the blanks. The
    // message shows the name trimmed.
    QTest::newRow("business: duplicate name, other case")
        << 0 << "NS_NSEdit" << QVariantList{m_nsB, QStringLiteral(" ТОРГОВЛЯ "), QVariant()} << "Бизнес ТОРГОВЛЯ уже есть";
    QTest::newRow("business: new with a duplicate name")
        << 0 << "NS_NSEdit" << QVariantList{-1, QStringLiteral("Логистика"), QVariant()} << "Бизнес Логистика уже есть";
    // 201 characters is one over the 200 the message names.
    QTest::newRow("business: template of 201")
        << 0 << "NS_NSEdit" << QVariantList{-1, QStringLiteral("Новый"), QString(201, u'ш')}
        << "Шаблон имени файла длиннее 200 символов";
    // The ids 999 rely on the fixture holding fewer rows than that.
    QTest::newRow("business: unknown id") << 0 << "NS_NSEdit" << QVariantList{999, QStringLiteral("Новый"), QVariant()}
                                          << "Бизнес с номером 999 не найден";
    QTest::newRow("delete unknown business") << 0 << "NS_NSDel" << QVariantList{999} << "Бизнес с номером 999 не найден";
    QTest::newRow("delete unknown user") << 0 << "USR_UserDel" << QVariantList{999} << "Пользователь с номером 999 не найден";
    QTest::newRow("deletion info of an unknown business")
        << 0 << "NS_NSDelInfo" << QVariantList{999, QVariant()} << "Бизнес с номером 999 не найден";
    QTest::newRow("deletion info asked by a plain user")
        << 1 << "NS_NSDelInfo" << QVariantList{m_nsA, QVariant()} << "Действие доступно только администратору";
    // Renaming ivanov to "BOSS" clashes with boss, regardless of case.
    QTest::newRow("user: login taken, other case")
        << 0 << "USR_USER_UnEdit" << userArgs(m_userId, QStringLiteral("BOSS"), QVariant(), QString::number(m_nsA))
        << "Логин BOSS уже занят";
    QTest::newRow("user: new with a taken login")
        << 0 << "USR_USER_UnEdit" << userArgs(-1, QStringLiteral("ivanov"), QStringLiteral("password-8"))
        << "Логин ivanov уже занят";
    QTest::newRow("user: blank login") << 0 << "USR_USER_UnEdit" << userArgs(m_userId, QStringLiteral(" "), QVariant())
                                       << "Не введён логин";
    // Tab and newline count as blanks, just like spaces.
    QTest::newRow("user: login of blanks, tab and newline")
        << 0 << "USR_USER_UnEdit" << userArgs(m_userId, QStringLiteral(" \t\n "), QVariant()) << "Не введён логин";
    // "ſ" (U+017F) folds to "s" under Unicode case folding, so "BOſS" clashes with boss.
    QTest::newRow("user: login taken, by case folding")
        << 0 << "USR_USER_UnEdit" << userArgs(m_userId, QStringLiteral("BOſS"), QVariant(), QString::number(m_nsA))
        << "Логин BOſS уже занят";
    // Control (Cc) and format (Cf) characters: nobody could type such a login at the window.
    const QList<QPair<QString, const char *>> unusable = {
        {QStringLiteral("iva") + QChar(0) + QStringLiteral("nov"), "0000"},
        {QStringLiteral("iva\nnov"), "000A"},
        {QStringLiteral("\x1b[31mivanov"), "001B"},
        {QStringLiteral("ivanov\x7f"), "007F"},
        {QStringLiteral("ivanov\u202Egnp"), "202E"},
        {QStringLiteral("iva\u200Bnov"), "200B"},
        {QStringLiteral("iva\u00ADnov"), "00AD"},
        {QStringLiteral("ivanov") + QString::fromUcs4(U"\U000E0001"), "E0001"},
    };
    // Each unusable login is tried twice: on ivanov's existing card without a password, and on a
    // new user with a valid one. The message names the code point in the same hex form listed
    // beside it.
    for (const auto &[login, code] : unusable) {
        // int(m_userId) makes both elements plain int, so the braced list deduces one type.
        for (int id : {int(m_userId), -1})
            QTest::addRow("user%s: login with U+%s", id == -1 ? " (new)" : "", code)
                << 0 << "USR_USER_UnEdit"
                << userArgs(id, login, id == -1 ? QVariant(QStringLiteral("password-8")) : QVariant(), QString::number(m_nsA))
                << QStringLiteral("Логин содержит недопустимый символ (U+%1)").arg(QLatin1String(code));
    }
    // An empty item, a blank, a sign, a letter and a lone comma each make the list invalid,
    // refused as argument 5.
    for (const char *list : {"1,,2", "1, 2", "+1", "x", ","})
        QTest::addRow("user: business list \"%s\"", list)
            << 0 << "USR_USER_UnEdit" << userArgs(m_userId, QStringLiteral("ivanov"), QVariant(), QString::fromLatin1(list))
            << "Неверное значение аргумента 5 метода USR_USER_UnEdit";
    // A well-formed list that names an unknown business is refused with the business's number.
    QTest::newRow("user: unknown business")
        << 0 << "USR_USER_UnEdit" << userArgs(m_userId, QStringLiteral("ivanov"), QVariant(), QStringLiteral("999"))
        << "Бизнес с номером 999 не найден";
}

void TestServerAdmin::refusals()
{
    QFETCH(int, caller);
    QFETCH(QString, name);
    QFETCH(QVariantList, args);
    QFETCH(QString, message);
    TSocketConnection &conn = caller == 0 ? *m_root : *m_user;
    const QByteArray before = digest();
    const QString seen = refusal([&] {
        // Providers are read with the first value as @id_User; anything else is called as a method
        // with all arguments.
        if (name.startsWith(u'd'))
            rows(conn, name, args.value(0));
        else
            conn.Call(name, args);
    });
    QCOMPARE(seen, message);
    // Checked after the text: a refused call must leave all four tables exactly as they were.
    QVERIFY(digest() == before);
}

void TestServerAdmin::passwords()
{
    const QString secret = QStringLiteral("тайный-пароль-1");
    // A new user is refused with no password, with the placeholder "********", and with 7
    // characters where 8 is the minimum.
    for (const auto &[password, message] :
         {std::pair{QVariant(), QStringLiteral("Не введён пароль нового пользователя")},
          std::pair{QVariant(QStringLiteral("********")), QStringLiteral("Пароль \"********\" не принимается: введите другой пароль")},
          std::pair{QVariant(QStringLiteral("1234567")), QStringLiteral("Пароль короче 8 символов")}}) {
        QVariantList args = userArgs(-1, QStringLiteral("petrov"), password);
        QCOMPARE(refusal([&] { m_root->Call(QStringLiteral("USR_USER_UnEdit"), args); }), message);
    }
    // None of the three refused attempts created petrov.
    QVERIFY(!srv::findUserByLogin(m_server->db(), QStringLiteral("petrov")));

    // A new user: his id comes back in argument 1, the password never in argument 4.
    QVariantList args = userArgs(-1, QStringLiteral("petrov"), secret, QString::number(m_nsB));
    const int id = m_root->Call(QStringLiteral("USR_USER_UnEdit"), args).toInt();
    QVERIFY(id > 0);
    // Index 0 (argument 1) is written back with the new id, and index 3 comes back emptied.
    QCOMPARE(args.at(0).toInt(), id);
    QCOMPARE(args.at(3).toString(), QString());
    QVERIFY(m_server->login(QStringLiteral("petrov"), secret));

    // The box left untouched sends Null: the old password stays, "********" is none.
    const QString hash = srv::findUserById(m_server->db(), id)->passwordHash;
    args = userArgs(id, QStringLiteral("petrov"), QVariant(), QString::number(m_nsB));
    QCOMPARE(m_root->Call(QStringLiteral("USR_USER_UnEdit"), args).toInt(), id);
    QCOMPARE(srv::findUserById(m_server->db(), id)->passwordHash, hash);
    QVERIFY(m_server->login(QStringLiteral("petrov"), secret));
    // The placeholder itself is not a password that logs in.
    QVERIFY_THROWS_EXCEPTION(std::exception, m_server->login(QStringLiteral("petrov"), QStringLiteral("********")));
    // An existing user's "********" is refused too, and the old one kept.
    args = userArgs(id, QStringLiteral("petrov"), QStringLiteral("********"), QString::number(m_nsB));
    QVERIFY(refusal([&] { m_root->Call(QStringLiteral("USR_USER_UnEdit"), args); }).contains(QStringLiteral("********")));
    QCOMPARE(srv::findUserById(m_server->db(), id)->passwordHash, hash);

    // The lock is held while scanning, because server threads may still be adding lines.
    QMutexLocker lock(&g_logMutex);
    // The password appeared in none of the captured messages.
    for (const QString &line : std::as_const(g_log))
        QVERIFY2(!line.contains(secret), qPrintable(line));
}

// The login frame carries a password only up to maxPasswordLength: a longer one is refused
// as a new user's and as a change, the bound itself is stored and logs in.
void TestServerAdmin::passwordBound()
{
    // The limit counts QString characters: 1024 'я' take 2048 bytes in UTF-8 and are still
    // accepted.
    const QString longest(1024, u'я');
    const QString tooLong = longest + u'я';
    const QString refused = QStringLiteral("Пароль длиннее 1024 символов");
    QVariantList args = userArgs(-1, QStringLiteral("longpass"), tooLong);
    QCOMPARE(refusal([&] { m_root->Call(QStringLiteral("USR_USER_UnEdit"), args); }), refused);
    // The refused attempt left no user behind.
    QVERIFY(!srv::findUserByLogin(m_server->db(), QStringLiteral("longpass")));
    args = userArgs(-1, QStringLiteral("longpass"), longest);
    const int id = m_root->Call(QStringLiteral("USR_USER_UnEdit"), args).toInt();
    QVERIFY(m_server->login(QStringLiteral("longpass"), longest));
    const QString hash = srv::findUserById(m_server->db(), id)->passwordHash;
    args = userArgs(id, QStringLiteral("longpass"), tooLong);
    // An existing user is also refused a password over the limit, and his stored hash stays.
    QCOMPARE(refusal([&] { m_root->Call(QStringLiteral("USR_USER_UnEdit"), args); }), refused);
    QCOMPARE(srv::findUserById(m_server->db(), id)->passwordHash, hash);

    // The setting decides.
    TestServer small;
    small.settings().maxPasswordLength = 12;
    small.addUser(QStringLiteral("root"), QStringLiteral("root-password"), true);
    small.start();
    auto root = small.login(QStringLiteral("root"), QStringLiteral("root-password"));
    for (const auto &[password, answer] : {std::pair{QString(13, u'x'), QStringLiteral("Пароль длиннее 12 символов")},
                                           std::pair{QString(12, u'x'), QStringLiteral("(answered)")}}) {
        // id -1, an FIO, the login "short", the password, no businesses, not administrator.
        QVariantList a{-1, QStringLiteral("Краткий"), QStringLiteral("short"), password, QString(), false};
        // 13 characters are refused and 12 are answered, so the bound itself is allowed.
        QCOMPARE(refusal([&] { root->Call(QStringLiteral("USR_USER_UnEdit"), a); }), answer);
    }
}

// doriplan-server adduser refuses what the user card refuses (the password bound at its
// default, since the command line has no settings).
void TestServerAdmin::commandLineChecks()
{
    // The database file lives in a temporary directory that is removed when the test ends.
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("archive.sqlite"));
    // The password is read from standard input as one line ending in a newline.
    const QByteArray password = "password-8\n";
    // All cases use the same database, in this order. The first creates puser, so "PUſER" clashes
    // with it. The refused 1025-character longpass leaves the login free for the 1024-character
    // one.
    const struct
    {
        QString login;
        QByteArray input;
        QString refusal; // empty: created
    } cases[] = {
        {QStringLiteral("puser"), password, {}},
        {QStringLiteral("PUſER"), password, QStringLiteral("Логин «PUſER» уже занят")},
        {QStringLiteral("pu\x1bser"), password, QStringLiteral("Логин содержит недопустимый символ (U+001B)")},
        {QStringLiteral("pu\u200Bser"), password, QStringLiteral("Логин содержит недопустимый символ (U+200B)")},
        {QStringLiteral("longpass"), QByteArray(1025, 'x') + '\n', QStringLiteral("Пароль длиннее 1024 символов")},
        {QStringLiteral("longpass"), QByteArray(1024, 'x') + '\n', {}},
    };
    for (const auto &c : cases) {
        QProcess p;
        // Error text on either channel is read through one readAll.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(ServerProcess::binary(), {QStringLiteral("adduser"), QStringLiteral("--db"), db, QStringLiteral("--login"),
                                          c.login, QStringLiteral("--fio"), QStringLiteral("Тест")});
        p.write(c.input);
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(60000));
        const QString output = QString::fromUtf8(p.readAll());
        // Exit code 0 means the user was created, 1 means refused.
        QCOMPARE(p.exitCode(), c.refusal.isEmpty() ? 0 : 1);
        // For a creation the expected text is empty, which any output contains, so only the exit
        // code decides.
        QVERIFY2(output.contains(c.refusal), qPrintable(output));
    }
}

void TestServerAdmin::revocation_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("password") << "password";
    QTest::newRow("deletion") << "deletion";
    QTest::newRow("demotion") << "demotion";
    QTest::newRow("name only") << "name";
}

// His open connection and his tokens follow the change; the administrator's own goes on.
void TestServerAdmin::revocation()
{
    QFETCH(QString, change);
    // A counter gives every data row a fresh login, since users persist on the shared server.
    static int n = 0;
    const QString login = QStringLiteral("victim%1").arg(++n);
    // Only the user of the demotion row starts as administrator; the edit below sends false for
    // every row.
    const bool admin = change == QLatin1String("demotion");
    const int id = newUser(login, QStringLiteral("password-8"), admin);
    auto open = m_server->login(login, QStringLiteral("password-8"));
    // The second login is closed at once. Its token is kept so that Open() can later show whether
    // it still works.
    auto later = m_server->login(login, QStringLiteral("password-8"));
    later->Close();

    if (change == QLatin1String("deletion")) {
        m_root->Call(QStringLiteral("USR_UserDel"), {id});
    } else {
        // Only the password row sends a new password. Null keeps the old one for the demotion and
        // name rows.
        QVariantList args = userArgs(id, login, change == QLatin1String("password") ? QVariant(QStringLiteral("new-password"))
                                                                                    : QVariant(),
                                     QString::number(m_nsA), false);
        // Every edit row also changes the FIO. The name row changes nothing else, so it must
        // revoke nothing.
        args[1] = QStringLiteral("Другое имя");
        m_root->Call(QStringLiteral("USR_USER_UnEdit"), args);
    }
    // The administrator's own session is untouched by changes to another user.
    QCOMPARE(m_root->Call(QStringLiteral("id_User")).toInt(), m_rootId);

    if (change == QLatin1String("name")) {
        QCOMPARE(open->Call(QStringLiteral("id_User")).toInt(), id);
        later->Open();
        QCOMPARE(later->Call(QStringLiteral("id_User")).toInt(), id);
        return;
    }
    QVERIFY_THROWS_EXCEPTION(EConnectionError, later->Open()); // the token is revoked
    if (change == QLatin1String("demotion")) {
        // The open session sees the demotion at once: is_Admin is false and dsUsers is refused.
        QCOMPARE(open->Call(QStringLiteral("is_Admin")).toBool(), false);
        QCOMPARE(refusal([&] { rows(*open, QStringLiteral("dsUsers"), QVariant()); }),
                 QStringLiteral("Действие доступно только администратору"));
        return;
    }
    // After a password change or a deletion, the open session ends on its next call with kEnded.
    try {
        open->Call(QStringLiteral("id_User"));
        QFAIL("the session goes on");
    } catch (const EConnectionError &e) {
        QCOMPARE(e.Message(), kEnded);
    }
}

void TestServerAdmin::revocationOnlyWhenCommitted()
{
    const int id = newUser(QStringLiteral("bracketed"));
    auto later = m_server->login(QStringLiteral("bracketed"), QStringLiteral("password-8"));
    later->Close();
    // root opens a transaction, so the deletion below is not yet committed.
    ServerBeginTrans(*m_root);
    m_root->Call(QStringLiteral("USR_UserDel"), {id});
    // Inside the open transaction the token still opens a session; revocation waits for the
    // commit.
    later->Open(); // inside the bracket: not yet
    later->Close();
    // After the rollback the user still exists, and his token keeps working.
    ServerRollbackTrans(*m_root);
    later->Open();
    QCOMPARE(later->Call(QStringLiteral("id_User")).toInt(), id);
    later->Close();
    QVERIFY(!srv::findUserById(m_server->db(), id)->deleted);

    ServerBeginTrans(*m_root);
    m_root->Call(QStringLiteral("USR_UserDel"), {id});
    // Only a committed deletion revokes the token.
    ServerCommitTrans(*m_root);
    QVERIFY_THROWS_EXCEPTION(EConnectionError, later->Open());
}

// A live administrator can reach neither case through a connection (his own flag and his own
// deletion are refused first): the handlers are called as a session that is no longer one.
void TestServerAdmin::lastAdministrator()
{
    TestServer single;
    const int only = single.addUser(QStringLiteral("root"), QStringLiteral("root-password"), true);
    const int former = single.addUser(QStringLiteral("former"), QStringLiteral("former-password"), false);
    // The registry is built without starting any server, so its handlers can be called directly.
    const srv::Registry registry = srv::buildRegistry();
    // A session for "former" built by hand; no connection or dispatcher takes part in these calls.
    srv::Session session{true, former, true, QStringLiteral("former"), QString()};
    srv::CallContext ctx{single.db(), session};
    // Turns srv::ServerError into EServerError so refusal() can read its text.
    auto call = [&](const char *name, QVariantList args) {
        return refusal([&] {
            try {
                registry.method(QString::fromLatin1(name))->fn(ctx, args);
            } catch (const srv::ServerError &e) {
                throw EServerError(e.text());
            }
        });
    };
    QCOMPARE(call("USR_UserDel", {only}), QStringLiteral("Нельзя удалить последнего администратора"));
    QCOMPARE(call("USR_USER_UnEdit", {only, QStringLiteral("Админ"), QStringLiteral("root"), QVariant(), QString(), false}),
             QStringLiteral("Нельзя снять админские права с последнего администратора"));
    // Both refusals left the only administrator as he was: still administrator and not deleted.
    QVERIFY(srv::findUserById(single.db(), only)->isAdmin);
    QVERIFY(!srv::findUserById(single.db(), only)->deleted);
}

void TestServerAdmin::businesses()
{
    // A new business: its id comes back in argument 1, with its 20 naming rules; the template
    // is kept as typed, Null and "" apart, up to 200 characters.
    const QString longest(200, u'ш');
    // The name has blanks around it and the template is exactly at the 200-character limit.
    QVariantList args{-1, QStringLiteral("  Производство "), longest};
    const int id = m_root->Call(QStringLiteral("NS_NSEdit"), args).toInt();
    QVERIFY(id > 0);
    QCOMPARE(args.at(0).toInt(), id);
    // The stored name is trimmed.
    QCOMPARE(m_server->value(QStringLiteral("SELECT NSName FROM NS WHERE id_NS = ?"), {id}).toString(),
             QStringLiteral("Производство"));
    QCOMPARE(m_server->value(QStringLiteral("SELECT FileNameRules FROM NS WHERE id_NS = ?"), {id}).toString(), longest);
    QCOMPARE(m_server->value(QStringLiteral("SELECT COUNT(*) FROM NameRules WHERE id_NS = ?"), {id}).toInt(), 20);

    // A rename keeps the id and the rules; the same name in another case is the business itself.
    for (const QVariant &tpl : {QVariant(QStringLiteral("")), QVariant()}) {
        // The business's own name in upper case is not a clash.
        args = {id, QStringLiteral("ПРОИЗВОДСТВО"), tpl};
        QCOMPARE(m_root->Call(QStringLiteral("NS_NSEdit"), args).toInt(), id);
        QCOMPARE(args.at(0).toInt(), id);
        const QVariant stored = m_server->value(QStringLiteral("SELECT FileNameRules FROM NS WHERE id_NS = ?"), {id});
        QCOMPARE(stored.isNull(), tpl.isNull());
    }
    QCOMPARE(m_server->value(QStringLiteral("SELECT COUNT(*) FROM NameRules WHERE id_NS = ?"), {id}).toInt(), 20);
    // Administrators see it at once; the plain user, not granted, does not.
    bool seen = false;
    // An administrator sees the new business without any grant.
    for (const QVariantList &r : rows(*m_boss, QStringLiteral("dsNS"), m_bossId))
        seen = seen || r.at(0).toInt() == id;
    QVERIFY(seen);
    // ivanov, granted only m_nsA, does not see it.
    for (const QVariantList &r : rows(*m_user, QStringLiteral("dsNS"), m_userId))
        QVERIFY(r.at(0).toInt() != id);
}

// What a business's deletion takes away: its live files, and the users left without any live
// business (administrators reach every business and lose nothing).
void TestServerAdmin::deletionInfo()
{
    TestServer &s = *m_server;
    const int ns = s.addBusiness(QStringLiteral("Склад"));
    const int gone = s.addBusiness(QStringLiteral("Закрытый")); // deleted once its users are made
    const int file = s.addFile(ns);
    s.addFile(ns);
    // A third file of ns is marked deleted, so it does not count.
    s.exec(QStringLiteral("UPDATE Files SET Deleted = 1 WHERE id_File = ?"), {s.addFile(ns)});
    // A file of m_nsB does not count for ns.
    s.addFile(m_nsB);
    struct Case
    {
        const char *login;
        QString fio;
        bool admin;
        QList<int> grants;
        bool deleted;
        bool listed;
    };
    // listed marks the users NS_NSDelInfo must name. "also" keeps m_nsB; "formerly" has only the
    // deleted gone as another business; the deleted user and the administrator are left out;
    // "elsewhere" was never granted ns.
    const QList<Case> cases = {
        {"only", QStringLiteral("Яковлева\nОльга"), false, {ns}, false, true}, // the break kept off the list
        {"also", QStringLiteral("Борисов"), false, {ns, m_nsB}, false, false},
        {"formerly", QStringLiteral("Абрамов Пётр"), false, {ns, gone}, false, true}, // the other one is deleted
        {"deleted", QStringLiteral("Власов"), false, {ns}, true, false},
        {"admin", QStringLiteral("Глебов"), true, {ns}, false, false},
        {"elsewhere", QStringLiteral("Денисов"), false, {m_nsB}, false, false},
    };
    for (const Case &c : cases) {
        const int id = s.addUser(QString::fromLatin1(c.login), QStringLiteral("password-8"), c.admin, c.grants, c.fio);
        if (c.deleted)
            s.exec(QStringLiteral("UPDATE Users SET deleted = 1 WHERE id_User = ?"), {id});
    }
    // gone is deleted after its grants were made, so "formerly" counts as left with ns alone.
    s.exec(QStringLiteral("UPDATE NS SET deleted = 1 WHERE id_NS = ?"), {gone});

    const QByteArray before = digest();
    QVariantList args{ns, QStringLiteral("anything")};
    // The answer counts the live files of ns: two, since the third is deleted. The digest shows
    // the question changed nothing.
    QCOMPARE(m_root->Call(QStringLiteral("NS_NSDelInfo"), args).toInt(), 2);
    QVERIFY(digest() == before);
    QCOMPARE(args.at(0).toInt(), ns);
    // Argument 2 is overwritten with "FIO (login)" entries joined by newlines, Абрамов before
    // Яковлева. The newline inside an FIO becomes a space.
    QCOMPARE(args.at(1).toString(), QStringLiteral("Абрамов Пётр (formerly)\nЯковлева Ольга (only)"));

    // A deleted file counts no more, and a business without files or
    // users answers 0 and "".
    s.exec(QStringLiteral("UPDATE Files SET Deleted = 1 WHERE id_File = ?"), {file});
    // With one of its two live files deleted, ns now counts 1.
    QCOMPARE(m_root->Call(QStringLiteral("NS_NSDelInfo"), args).toInt(), 1);
    const int empty = s.addBusiness(QStringLiteral("Пустой"));
    args = {empty, QVariant()};
    QCOMPARE(m_root->Call(QStringLiteral("NS_NSDelInfo"), args).toInt(), 0);
    // With nothing to list, argument 2 comes back as "", not as null.
    QCOMPARE(args.at(1), QVariant(QString(QLatin1String(""))));
    // A deleted business is gone for this question as for its deletion.
    args = {gone, QVariant()};
    QCOMPARE(refusal([&] { m_root->Call(QStringLiteral("NS_NSDelInfo"), args); }),
             QStringLiteral("Бизнес с номером %1 не найден").arg(gone));
}

void TestServerAdmin::softDeletes()
{
    QVariantList args{-1, QStringLiteral("Временный"), QVariant()};
    const int ns = m_root->Call(QStringLiteral("NS_NSEdit"), args).toInt();
    const int user = newUser(QStringLiteral("temporary"));
    // The grant and the file exist so the test can show that the deletion keeps them.
    m_server->grant(m_userId, ns);
    m_server->addFile(ns);

    for (int round = 0; round < 2; ++round) { // the second time: no error, nothing changes
        const QByteArray before = digest();
        // In the second round both objects are already deleted. The calls raise no error and the
        // digest stays the same.
        m_root->Call(QStringLiteral("NS_NSDel"), {ns});
        m_root->Call(QStringLiteral("USR_UserDel"), {user});
        if (round == 1)
            QVERIFY(digest() == before);
    }
    // The deletions are soft: the flag is set while the rules, the file and the grant stay.
    QCOMPARE(m_server->value(QStringLiteral("SELECT deleted FROM NS WHERE id_NS = ?"), {ns}).toInt(), 1);
    QCOMPARE(m_server->value(QStringLiteral("SELECT COUNT(*) FROM NameRules WHERE id_NS = ?"), {ns}).toInt(), 20);
    QCOMPARE(m_server->value(QStringLiteral("SELECT COUNT(*) FROM Files WHERE id_NS = ?"), {ns}).toInt(), 1);
    QCOMPARE(m_server->value(QStringLiteral("SELECT COUNT(*) FROM UserNS WHERE id_NS = ?"), {ns}).toInt(), 1);
    QVERIFY(srv::findUserById(m_server->db(), user)->deleted);
    // The deleted business and user disappear from dsNS, dsUsers and dsUserProp.
    for (const QVariantList &r : rows(*m_user, QStringLiteral("dsNS"), m_userId))
        QVERIFY(r.at(0).toInt() != ns);
    for (const QVariantList &r : rows(*m_root, QStringLiteral("dsUsers"), QVariant()))
        QVERIFY(r.at(0).toInt() != user);
    QCOMPARE(rows(*m_root, QStringLiteral("dsUserProp"), user).size(), 0);
    // A deleted business or user is changed no more.
    args = {ns, QStringLiteral("Временный 2"), QVariant()};
    // A deleted business cannot be edited.
    QCOMPARE(refusal([&] { m_root->Call(QStringLiteral("NS_NSEdit"), args); }), QStringLiteral("Бизнес удалён, его нельзя изменить"));
    // Their name and login may be used again.
    args = {-1, QStringLiteral("Временный"), QVariant()};
    // The name "Временный" is free again; the new business gets a larger id.
    QVERIFY(m_root->Call(QStringLiteral("NS_NSEdit"), args).toInt() > ns);
    QVERIFY(newUser(QStringLiteral("TEMPORARY")) > user);
    // Logging in as "temporary" succeeds, and the only live account with that login is spelled
    // "TEMPORARY".
    QVERIFY(m_server->login(QStringLiteral("temporary"), QStringLiteral("password-8")));
}

void TestServerAdmin::lastBusiness()
{
    // A separate server holding exactly two businesses.
    TestServer single;
    const int a = single.addBusiness(QStringLiteral("Первый"));
    const int b = single.addBusiness(QStringLiteral("Второй"));
    single.addUser(QStringLiteral("root"), QStringLiteral("root-password"), true);
    single.start();
    auto root = single.login(QStringLiteral("root"), QStringLiteral("root-password"));
    root->Call(QStringLiteral("NS_NSDel"), {a}); // the current one may go: the client moves on
    // Deleting the second is refused, because at least one business must remain.
    QCOMPARE(refusal([&] { root->Call(QStringLiteral("NS_NSDel"), {b}); }),
             QStringLiteral("Нельзя удалить последний бизнес: в архиве должен остаться хотя бы один"));
    QCOMPARE(single.value(QStringLiteral("SELECT deleted FROM NS WHERE id_NS = ?"), {b}).toInt(), 0);
}

void TestServerAdmin::users()
{
    // The card's record: never a password, whatever the fields.
    QList<wire::FieldDesc> fields;
    const QList<QVariantList> card = rows(*m_root, QStringLiteral("dsUserProp"), m_userId, &fields);
    QStringList names;
    for (const wire::FieldDesc &f : fields)
        names << f.name;
    // These four fields exactly; the card carries no password field.
    QCOMPARE(names, (QStringList{"id_User", "FIO", "USERNAME", "id_UADM"}));
    // The id arrives as qint64, and the administrator flag as false.
    QCOMPARE(card, (QList<QVariantList>{{qint64(m_userId), QStringLiteral("Иванов"), QStringLiteral("ivanov"), false}}));
    // An id that names no user gives no rows, not an error.
    QCOMPARE(rows(*m_root, QStringLiteral("dsUserProp"), -1).size(), 0);
    // The list: live users by name.
    QStringList list;
    for (const QVariantList &r : rows(*m_root, QStringLiteral("dsUsers"), QVariant()))
        list << r.at(1).toString();
    QStringList sorted = list;
    std::sort(sorted.begin(), sorted.end());
    // The list order must already be sorted by name, column 1.
    QCOMPARE(list, sorted);
    QVERIFY(list.contains(QStringLiteral("Начальник")));

    // The grants become the list sent, at once for the user's own connection; the
    // administrator's flag of another user changes.
    const int id = newUser(QStringLiteral("granted"));
    auto conn = m_server->login(QStringLiteral("granted"), QStringLiteral("password-8"));
    // "%1,%2,%1" names m_nsC twice and m_nsB once and drops m_nsA. The grants become exactly
    // {m_nsB, m_nsC}, without the duplicate.
    QVariantList args = userArgs(id, QStringLiteral("granted"), QVariant(),
                                 QStringLiteral("%1,%2,%1").arg(m_nsC).arg(m_nsB));
    m_root->Call(QStringLiteral("USR_USER_UnEdit"), args);
    QList<int> reached;
    for (const QVariantList &r : rows(*conn, QStringLiteral("dsNS"), id))
        reached << r.at(0).toInt();
    std::sort(reached.begin(), reached.end());
    QCOMPARE(reached, (QList<int>{m_nsB, m_nsC}));
    args = userArgs(id, QStringLiteral("granted"), QVariant(), QString());
    m_root->Call(QStringLiteral("USR_USER_UnEdit"), args);
    // An empty list removes every grant; the user's open connection sees no businesses at once.
    QCOMPARE(rows(*conn, QStringLiteral("dsNS"), id).size(), 0);
    args = userArgs(id, QStringLiteral("granted"), QVariant(), QString(), true);
    m_root->Call(QStringLiteral("USR_USER_UnEdit"), args);
    // An administrator may set the flag on a user other than himself.
    QVERIFY(srv::findUserById(m_server->db(), id)->isAdmin);
}

void TestServerAdmin::nameRules()
{
    // Every user names the extra attributes of his businesses. The name is kept as typed,
    // blanks too; order, isInt and inName stay as stored whatever is sent.
    const int r = rule(m_nsA, QStringLiteral("Adv_Str3"));
    // Order, isInt and inName are read before the edits so the test can show that they stay as
    // stored.
    const QVariantList before = {m_server->value(QStringLiteral("SELECT OrderID FROM NameRules WHERE id_NameRules = ?"), {r}),
                                 m_server->value(QStringLiteral("SELECT isInt FROM NameRules WHERE id_NameRules = ?"), {r}),
                                 m_server->value(QStringLiteral("SELECT inName FROM NameRules WHERE id_NameRules = ?"), {r})};
    for (const auto &[name, visible] : {std::pair{QStringLiteral("  Номер договора "), true}, std::pair{QStringLiteral("   "), false}}) {
        // 99, true and 7 go where order, isInt and inName are sent, and must have no effect. Only
        // the name and isVisible change.
        QVariantList args{r, m_nsA, QStringLiteral("Adv_Str3"), name, 99, true, visible, 7};
        // A plain user may name a rule of his own business; the method answers 1.
        QCOMPARE(m_user->Call(QStringLiteral("NS_NameRules_UnEdit"), args).toInt(), 1);
        // The name is stored untrimmed, even when it is all blanks.
        QCOMPARE(m_server->value(QStringLiteral("SELECT ParamName FROM NameRules WHERE id_NameRules = ?"), {r}).toString(), name);
        QCOMPARE(m_server->value(QStringLiteral("SELECT isVisible FROM NameRules WHERE id_NameRules = ?"), {r}).toBool(), visible);
    }
    const QVariantList after = {m_server->value(QStringLiteral("SELECT OrderID FROM NameRules WHERE id_NameRules = ?"), {r}),
                                m_server->value(QStringLiteral("SELECT isInt FROM NameRules WHERE id_NameRules = ?"), {r}),
                                m_server->value(QStringLiteral("SELECT inName FROM NameRules WHERE id_NameRules = ?"), {r})};
    QCOMPARE(after, before);
    // Only that row changed.
    QCOMPARE(m_server->value(QStringLiteral("SELECT COUNT(*) FROM NameRules WHERE ParamName <> ''")).toInt(), 1);
}

QTEST_GUILESS_MAIN(TestServerAdmin)
#include "tst_server_admin.moc"
