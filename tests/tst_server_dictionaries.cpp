// The dictionaries on the server: the entry list of a dictionary in a business, the soft
// delete of an entry with its refusals, and a counterparty's statistics.

#include "support/TestServer.h"

#include "base/Exception.h"

#include <QSqlQuery>
#include <QtTest>

namespace {

// Messages are compared as exact text with what the server sends.
const QString kNoBusiness = QStringLiteral("Нет доступа к бизнесу");
const QString kNotFound = QStringLiteral("Запись справочника не найдена");
const QString kShared = QStringLiteral("Общие записи справочников изменяет только администратор");

using Params = QList<QPair<QString, QVariant>>;

// Runs the call and returns the message of the EServerError it throws, or an empty string when it
// returns normally; any other exception passes through to the test.
QString refusal(const std::function<void()> &call)
{
    try {
        call();
    } catch (const EServerError &e) {
        return e.Message();
    }
    return QString();
}

} // namespace

// Runs the dsObjGetList, ObjDel and dsCAInfo calls against fixtures inserted straight into the
// database, both as a user limited to one business and as an administrator.
class TestServerDictionaries : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void objGetList_data();
    void objGetList();
    void objGetListRefused_data();
    void objGetListRefused();
    void objDel();
    void objDelRefused_data();
    void objDelRefused();
    void caInfo();
    void caInfoOfSharedEntry();

private:
    int entry(int ext, const QString &name, const QVariant &ns, bool deleted = false);
    int file(int ns, const QVariant &seller, const QVariant &buyer, const QString &date, const QVariantList &kinds = {},
             bool deleted = false);
    // Any name other than "admin" selects the ivanov connection.
    TSocketConnection &conn(const QString &who) { return who == QLatin1String("admin") ? *m_admin : *m_ivanov; }
    QList<QVariantList> read(TSocketConnection &c, const QString &provider, const Params &params);
    QStringList names(TSocketConnection &c, const QVariant &ext, const QVariant &ns);
    QStringList caLines(TSocketConnection &c, int id);
    int deletedFlag(int id);

    std::unique_ptr<TestServer> m_server;
    // Opened in initTestCase after start(), and released before the server in cleanupTestCase.
    std::unique_ptr<TSocketConnection> m_ivanov, m_admin;
    // m_nsA is the only business ivanov may reach; m_nsB is reachable by the administrator alone.
    int m_nsA = 0, m_nsB = 0;
    QHash<int, QString> m_names; // id_Obj -> a name unique in the fixture
};

// Inserts the entry directly, past the server's checks, and records its name for readable
// comparisons; a NULL ns makes it a shared entry.
int TestServerDictionaries::entry(int ext, const QString &name, const QVariant &ns, bool deleted)
{
    QSqlQuery q(m_server->db());
    q.prepare(QStringLiteral("INSERT INTO Obj (ExtID, ObjName, id_NS, Deleted) VALUES (?, ?, ?, ?)"));
    for (const QVariant &v : {QVariant(ext), QVariant(name), ns, QVariant(deleted ? 1 : 0)})
        q.addBindValue(v);
    if (!q.exec())
        qFatal("fixture entry not inserted");
    const int id = q.lastInsertId().toInt();
    m_names.insert(id, name);
    return id;
}

// DocDate gets the same value as DateCreate. Only the first two kinds are stored, and a missing
// one binds as a null QVariant, so its column is NULL.
int TestServerDictionaries::file(int ns, const QVariant &seller, const QVariant &buyer, const QString &date,
                                 const QVariantList &kinds, bool deleted)
{
    QSqlQuery q(m_server->db());
    q.prepare(QStringLiteral("INSERT INTO Files (id_NS, DateCreate, DocDate, id_Seller, id_Bayer, Deleted, "
                             "id_WorkType, id_WorkType2) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    for (const QVariant &v : {QVariant(ns), QVariant(date), QVariant(date), seller, buyer, QVariant(deleted ? 1 : 0),
                              kinds.value(0), kinds.value(1)})
        q.addBindValue(v);
    if (!q.exec())
        qFatal("fixture file not inserted");
    return q.lastInsertId().toInt();
}

QList<QVariantList> TestServerDictionaries::read(TSocketConnection &c, const QString &provider, const Params &params)
{
    wire::VariantRowsSink sink;
    // Every read puts @RETURN_VALUE before the caller's parameters.
    c.ReadProvider(provider, Params{{QStringLiteral("@RETURN_VALUE"), QVariant()}} + params, sink);
    return sink.rows;
}

// The names of the listed entries in the order of the answer (id_Obj is the first field).
QStringList TestServerDictionaries::names(TSocketConnection &c, const QVariant &ext, const QVariant &ns)
{
    QStringList out;
    for (const QVariantList &r : read(c, QStringLiteral("dsObjGetList"), {{"@ExtId", ext}, {"@id_NS", ns}}))
        out << m_names.value(r.at(0).toInt(), QStringLiteral("?"));
    return out;
}

// "Atext|AID as a fixture name|Cnt|Tag" per line, in xID order.
QStringList TestServerDictionaries::caLines(TSocketConnection &c, int id)
{
    QStringList out;
    int xid = 0;
    // Rows must carry xID 1, 2, 3 in turn, and at the first gap the whole result is replaced by
    // one marker line. A null AID or Cnt prints as empty, so a header row reads "Контрагенты|||".
    for (const QVariantList &r : read(c, QStringLiteral("dsCAInfo"), {{"@id_Obj", id}})) {
        if (r.at(0).toInt() != ++xid)
            return {QStringLiteral("xID out of order")};
        out << QStringList{r.at(1).toString(), r.at(2).isNull() ? QString() : m_names.value(r.at(2).toInt(), "?"),
                           r.at(3).isNull() ? QString() : r.at(3).toString(), r.at(4).toString()}
                   .join(u'|');
    }
    return out;
}

int TestServerDictionaries::deletedFlag(int id)
{
    QSqlQuery q(m_server->db());
    // Reads through the test's own connection; -1 means the row does not exist.
    q.exec(QStringLiteral("SELECT Deleted FROM Obj WHERE id_Obj = %1").arg(id));
    return q.next() ? q.value(0).toInt() : -1;
}

void TestServerDictionaries::initTestCase()
{
    m_server = std::make_unique<TestServer>();
    TestServer &s = *m_server;
    m_nsA = s.addBusiness(QStringLiteral("Торговля"));
    m_nsB = s.addBusiness(QStringLiteral("Строительство"));
    s.addUser(QStringLiteral("root"), QStringLiteral("root-password"), true);
    // ivanov is not an administrator and is given only m_nsA.
    s.addUser(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"), false, {m_nsA});

    // Two entries of one name: the id decides their order.
    entry(300, QStringLiteral("Бета"), m_nsA);
    // Both "Альфа" entries get distinct fixture names by replacing what entry() recorded, so the
    // list shows which id comes first.
    m_names.insert(entry(300, QStringLiteral("Альфа"), m_nsA), QStringLiteral("Альфа-1"));
    m_names.insert(entry(300, QStringLiteral("Альфа"), m_nsA), QStringLiteral("Альфа-2"));
    entry(300, QStringLiteral("Удалённый"), m_nsA, true);
    // A NULL business makes a shared entry, listed with every business.
    entry(300, QStringLiteral("Общий"), QVariant());
    entry(300, QStringLiteral("Гамма"), m_nsB);
    entry(250, QStringLiteral("Холдинг"), m_nsA);
    entry(1000, QStringLiteral("Рубль"), QVariant());
    // Shared and already deleted; used where the access rule must win over the deleted state.
    entry(1000, QStringLiteral("Марка"), QVariant(), true);
    // The Russian order of the client's lists, not the code points' order.
    for (const char *name : {"Яма", "ёж", "Жук", "Zebra", "Ёлка", "apple", "Ель", "ель"})
        entry(600, QString::fromUtf8(name), m_nsA);
    s.start();
    m_ivanov = s.login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    m_admin = s.login(QStringLiteral("root"), QStringLiteral("root-password"));
}

void TestServerDictionaries::cleanupTestCase()
{
    // The connections are dropped before the server they talk to.
    m_ivanov.reset();
    m_admin.reset();
    m_server.reset();
}

void TestServerDictionaries::objGetList_data()
{
    QTest::addColumn<QString>("who");
    QTest::addColumn<QVariant>("ext");
    QTest::addColumn<QVariant>("ns");
    QTest::addColumn<QStringList>("expected");

    // "Альфа" twice (ids in order), the shared entry among them by name; the deleted one,
    // the other business's and the other dictionary's are left out.
    QTest::newRow("own business with the shared entries")
        << "ivanov" << QVariant(300) << QVariant(m_nsA) << QStringList{"Альфа-1", "Альфа-2", "Бета", "Общий"};
    QTest::newRow("shared only, deleted left out") << "ivanov" << QVariant(1000) << QVariant(m_nsA) << QStringList{"Рубль"};
    QTest::newRow("another dictionary") << "ivanov" << QVariant(250) << QVariant(m_nsA) << QStringList{"Холдинг"};
    // Latin names sort before Cyrillic ones with case ignored ("apple" before "Zebra", though 'Z'
    // is below 'a' in code points), and of two names differing only in case the lower case one
    // comes first.
    QTest::newRow("Russian order: Latin, Е before Ё, lower case first")
        << "ivanov" << QVariant(600) << QVariant(m_nsA)
        << QStringList{"apple", "Zebra", "ель", "Ель", "ёж", "Ёлка", "Жук", "Яма"};
    // The administrator reaches m_nsB, which ivanov cannot, and the shared Общий is listed there
    // too.
    QTest::newRow("other business, as administrator")
        << "admin" << QVariant(300) << QVariant(m_nsB) << QStringList{"Гамма", "Общий"};
    // The code may come as text as long as it parses as a number.
    QTest::newRow("code as text") << "ivanov" << QVariant("1000") << QVariant(m_nsA) << QStringList{"Рубль"};
    QTest::newRow("empty dictionary") << "ivanov" << QVariant(-101) << QVariant(m_nsA) << QStringList();
    // A NULL, zero or non-existent business gives an empty list rather than a refusal, unlike
    // m_nsB, which exists but is out of ivanov's reach.
    QTest::newRow("Null business") << "ivanov" << QVariant(300) << QVariant() << QStringList();
    QTest::newRow("business 0") << "ivanov" << QVariant(300) << QVariant(0) << QStringList();
    QTest::newRow("business -666") << "ivanov" << QVariant(300) << QVariant(-666) << QStringList();
}

void TestServerDictionaries::objGetList()
{
    QFETCH(QString, who);
    QFETCH(QVariant, ext);
    QFETCH(QVariant, ns);
    QFETCH(QStringList, expected);
    QCOMPARE(names(conn(who), ext, ns), expected);
}

void TestServerDictionaries::objGetListRefused_data()
{
    QTest::addColumn<QVariant>("ext");
    QTest::addColumn<QVariant>("ns");
    QTest::addColumn<QString>("message");

    // Every refusal here is asked as ivanov.
    QTest::newRow("unreachable business") << QVariant(300) << QVariant(m_nsB) << kNoBusiness;
    QTest::newRow("no dictionary code") << QVariant(7) << QVariant(m_nsA) << QStringLiteral("Справочника с кодом 7 нет");
    // The code is checked whatever the business.
    QTest::newRow("no dictionary code, Null business")
        << QVariant(-100) << QVariant() << QStringLiteral("Справочника с кодом -100 нет");
    QTest::newRow("Null code") << QVariant() << QVariant(m_nsA) << QStringLiteral("Не указан код справочника (@ExtId)");
    // Text that is not a plain number is refused as a bad value rather than read as a code.
    QTest::newRow("code not a number")
        << QVariant("300 OR 1=1") << QVariant(m_nsA) << QStringLiteral("Неверное значение параметра @ExtId");
}

void TestServerDictionaries::objGetListRefused()
{
    QFETCH(QVariant, ext);
    QFETCH(QVariant, ns);
    QFETCH(QString, message);
    QCOMPARE(refusal([&] { names(*m_ivanov, ext, ns); }), message);
}

void TestServerDictionaries::objDel()
{
    const int seller = entry(300, QStringLiteral("Продавец"), m_nsA);
    const int buyer = entry(300, QStringLiteral("Покупатель"), m_nsA);
    // The two files name the new entries in both roles, so the soft delete must be seen to leave
    // files that refer to a deleted entry untouched.
    const int sold = file(m_nsA, seller, buyer, QStringLiteral("2026-01-10T00:00:00"));
    const int bought = file(m_nsA, buyer, seller, QStringLiteral("2026-01-11T00:00:00"));
    QVERIFY(names(*m_ivanov, 300, m_nsA).contains("Продавец"));

    // ObjDel answers 1 and sets Obj.Deleted only for the given id.
    QCOMPARE(m_ivanov->Call(QStringLiteral("ObjDel"), {seller}).toInt(), 1);
    QCOMPARE(deletedFlag(seller), 1);
    QCOMPARE(deletedFlag(buyer), 0);
    QSqlQuery q(m_server->db());
    QVERIFY(q.exec(QStringLiteral("SELECT id_Seller, id_Bayer, Deleted FROM Files WHERE id_File IN (%1, %2) ORDER BY id_File")
                       .arg(sold)
                       .arg(bought)));
    QVERIFY(q.next());
    // Both files keep their seller, their buyer and their live state after the delete.
    QCOMPARE(QVariantList({q.value(0).toInt(), q.value(1).toInt(), q.value(2).toInt()}), QVariantList({seller, buyer, 0}));
    QVERIFY(q.next());
    QCOMPARE(QVariantList({q.value(0).toInt(), q.value(1).toInt(), q.value(2).toInt()}), QVariantList({buyer, seller, 0}));
    q.finish(); // an open statement would keep this connection on an old snapshot
    // Gone from the next read, for everybody.
    QVERIFY(!names(*m_ivanov, 300, m_nsA).contains("Продавец"));
    QVERIFY(!names(*m_admin, 300, m_nsA).contains("Продавец"));

    // Again: no error, nothing changes.
    QCOMPARE(m_admin->Call(QStringLiteral("ObjDel"), {seller}).toInt(), 1);
    QCOMPARE(m_ivanov->Call(QStringLiteral("ObjDel"), {seller}).toInt(), 1);
    QCOMPARE(deletedFlag(seller), 1);

    // An administrator deletes a shared entry.
    const int shared = entry(1000, QStringLiteral("Франк"), QVariant());
    QCOMPARE(m_admin->Call(QStringLiteral("ObjDel"), {shared}).toInt(), 1);
    QCOMPARE(deletedFlag(shared), 1);
}

void TestServerDictionaries::objDelRefused_data()
{
    QTest::addColumn<QString>("name"); // an entry of the fixture, or an id as text
    QTest::addColumn<QString>("message");

    QTest::newRow("unknown entry") << "999999" << kNotFound;
    QTest::newRow("id 0") << "0" << kNotFound;
    QTest::newRow("Null") << "null" << kNotFound;
    QTest::newRow("other business") << "Гамма" << kNoBusiness;
    QTest::newRow("shared entry") << "Рубль" << kShared;
    QTest::newRow("shared counterparty") << "Общий" << kShared;
    // The access rule comes first: a deleted shared entry is still not the user's to delete.
    QTest::newRow("deleted shared entry") << "Марка" << kShared;
}

void TestServerDictionaries::objDelRefused()
{
    QFETCH(QString, name);
    QFETCH(QString, message);
    // A fixture name maps to its id through m_names. Other text falls back to its number, so
    // "999999" and "0" are sent as ids, and "null" sends a NULL id.
    QVariant id = name == QLatin1String("null") ? QVariant() : QVariant(m_names.key(name, name.toInt()));
    // The flag is read before and after the call to show that a refusal changes nothing; an id
    // with no row gives -1 both times.
    const int before = id.isNull() ? -1 : deletedFlag(id.toInt());
    QCOMPARE(refusal([&] { m_ivanov->Call(QStringLiteral("ObjDel"), {id}); }), message);
    if (!id.isNull())
        QCOMPARE(deletedFlag(id.toInt()), before);
}

void TestServerDictionaries::caInfo()
{
    // me is the seller in the first file and the buyer in the next two; y and z are the other
    // sides.
    const int me = entry(300, QStringLiteral("ООО Центр"), m_nsA);
    const int y = entry(300, QStringLiteral("Ясень"), m_nsA);
    const int z = entry(300, QStringLiteral("Берёза"), m_nsA);
    const int audit = entry(200, QStringLiteral("Аудит"), m_nsA);
    const int supply = entry(200, QStringLiteral("Поставки"), m_nsA);
    file(m_nsA, me, y, QStringLiteral("2026-01-10T00:00:00"), {audit});
    file(m_nsA, z, me, QStringLiteral("2026-02-20T00:00:00"), {supply, audit});
    file(m_nsA, y, me, QStringLiteral("2026-02-01T00:00:00"));
    // A deleted file counts nowhere, not even with its later date.
    file(m_nsA, me, z, QStringLiteral("2026-03-01T00:00:00"), {supply}, true);

    // Three live files: one with me as seller, two as buyer. Берёза is in one file and Ясень in
    // two. Аудит is in the first two files and Поставки only in the second, since the deleted
    // file's Поставки is not counted. Item lines start with a space and carry the field they come
    // from.
    QCOMPARE(caLines(*m_ivanov, me), (QStringList{
                                          "Документов всего||3|",
                                          "Документов как продавец||1|",
                                          "Документов как покупатель||2|",
                                          "|||",
                                          "Контрагенты|||",
                                          " Берёза|Берёза|1|id_CA",
                                          " Ясень|Ясень|2|id_CA",
                                          "|||",
                                          "Тематика|||",
                                          " Аудит|Аудит|2|id_WorkType",
                                          " Поставки|Поставки|1|id_WorkType",
                                      }));
    const QList<QVariantList> rows = read(*m_ivanov, QStringLiteral("dsCAInfo"), {{"@id_Obj", me}});
    // The sixth field of the first row is the latest date of a live file, 20 February, not the
    // deleted file's 1 March.
    QCOMPARE(rows.at(0).at(5).toDateTime(), QDateTime(QDate(2026, 2, 20), QTime(0, 0)));

    // No entry, no lines; another business's entry is refused.
    QCOMPARE(read(*m_ivanov, QStringLiteral("dsCAInfo"), {{"@id_Obj", QVariant()}}).size(), 0);
    QCOMPARE(read(*m_ivanov, QStringLiteral("dsCAInfo"), {{"@id_Obj", 999999}}).size(), 0);
    // Гамма belongs to m_nsB, out of ivanov's reach.
    QCOMPARE(refusal([&] { read(*m_ivanov, QStringLiteral("dsCAInfo"), {{"@id_Obj", m_names.key("Гамма")}}); }),
             kNoBusiness);
}

// A shared entry is named by files of every business: a user's lines count only the files
// of his businesses, so no counterparty of another business shows through.
void TestServerDictionaries::caInfoOfSharedEntry()
{
    // Банк has no business and sells in one file of each business.
    const int bank = entry(300, QStringLiteral("Банк"), QVariant());
    const int mine = entry(300, QStringLiteral("Клиент А"), m_nsA);
    const int theirs = entry(300, QStringLiteral("Клиент Б"), m_nsB);
    file(m_nsA, bank, mine, QStringLiteral("2026-01-10T00:00:00"));
    file(m_nsB, bank, theirs, QStringLiteral("2026-01-11T00:00:00"));

    const QStringList ivanov = caLines(*m_ivanov, bank);
    // Only the first line is compared: ivanov's total is 1, the administrator's is 2 across both
    // businesses.
    QCOMPARE(ivanov.mid(0, 1), QStringList{"Документов всего||1|"});
    QVERIFY(ivanov.contains(" Клиент А|Клиент А|1|id_CA"));
    // The whole text is searched, so the other business's client may appear in no line at all.
    QVERIFY(!ivanov.join(u'\n').contains("Клиент Б"));
    const QStringList admin = caLines(*m_admin, bank);
    QCOMPARE(admin.mid(0, 1), QStringList{"Документов всего||2|"});
    QVERIFY(admin.contains(" Клиент Б|Клиент Б|1|id_CA"));
}

QTEST_GUILESS_MAIN(TestServerDictionaries)
#include "tst_server_dictionaries.moc"
