// The kinds of activity of a counterparty's files ("RealWorkType" of the counterparty lists)
// come from a table the triggers on Files keep. Whatever happens to files, the table must equal
// what a fresh count of the live files gives, and the lists must read as the plain definition
// over the files reads.

#include "Store.h"
#include "support/TestServer.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

namespace {

// The definition the table stands for: the names of the kinds of the live files the
// counterparty sells or buys in, distinct, in binary order, joined by ";".
QString plainRealWorkType(QSqlDatabase &db, int id)
{
    // Ten branches, one per pair of a role column and a kind column, each picking the kind ids of
    // the counterparty's live files. UNION drops repeated ids, and a NULL id in a kind column
    // never matches IN, so empty slots add nothing.
    QStringList branches;
    for (const char *role : {"id_Seller", "id_Bayer"})
        for (const char *kind : {"id_WorkType", "id_WorkType2", "id_WorkType3", "id_WorkType4", "id_WorkType5"})
            branches << QStringLiteral("SELECT f.%1 FROM Files f WHERE f.%2 = :id AND f.Deleted = 0")
                            .arg(QLatin1String(kind), QLatin1String(role));
    QSqlQuery q(db);
    // DISTINCT is on the name, not the id, so two kinds both named "Аудит" give one entry. With no
    // matching kinds, group_concat yields NULL, which reads back as an empty string.
    q.prepare(QStringLiteral("SELECT group_concat(n, ';') FROM (SELECT DISTINCT w.ObjName AS n FROM Obj w "
                             "WHERE w.id_Obj IN (%1) ORDER BY n)")
                  .arg(branches.join(QStringLiteral(" UNION "))));
    // The one :id value serves every branch that names it.
    q.bindValue(QStringLiteral(":id"), id);
    // A failed query stops the whole test run through qFatal rather than failing one check.
    if (!q.exec() || !q.next())
        qFatal("plain definition: %s", qPrintable(q.lastError().text()));
    return q.value(0).toString();
}

// Rows of the kept table against a fresh count, as text; empty when they agree.
QString tableDrift(QSqlDatabase &db)
{
    // Unlike the plain definition, this counts occurrences: UNION ALL keeps duplicates, so each
    // role slot and kind slot of a live file adds one. For example, a file with seller and buyer
    // both alfa and kinds audit, audit, consult gives alfa/audit n=4 and alfa/consult n=2.
    QStringList branches;
    for (const char *role : {"id_Seller", "id_Bayer"})
        for (const char *kind : {"id_WorkType", "id_WorkType2", "id_WorkType3", "id_WorkType4", "id_WorkType5"})
            branches << QStringLiteral("SELECT f.%1 AS o, f.%2 AS w FROM Files f WHERE f.Deleted = 0 AND f.%1 IS NOT "
                                       "NULL AND f.%2 IS NOT NULL")
                            .arg(QLatin1String(role), QLatin1String(kind));
    // Rows with a NULL owner or kind are skipped by the branches, so the fresh count holds only
    // real owner/kind pairs.
    const QString fresh = QStringLiteral("SELECT o, w, count(*) AS n FROM (%1) GROUP BY o, w")
                              .arg(branches.join(QStringLiteral(" UNION ALL ")));
    QSqlQuery q(db);
    // The two EXCEPTs give the symmetric difference, each row labelled by the side that has it.
    // QString::arg fills both %1 markers with the same fresh query. A pair whose n differs shows
    // up twice, once per side.
    if (!q.exec(QStringLiteral("SELECT 'kept', * FROM (SELECT id_Obj, id_WorkType, n FROM CAWorkType EXCEPT %1) "
                               "UNION ALL SELECT 'fresh', * FROM (%1 EXCEPT SELECT id_Obj, id_WorkType, n FROM CAWorkType)")
                    .arg(fresh)))
        qFatal("drift: %s", qPrintable(q.lastError().text()));
    // Each differing row becomes text such as "kept 5/7 n=2" (owner id, then kind id), so a
    // failure message shows exactly what drifted.
    QStringList rows;
    while (q.next())
        rows << QStringLiteral("%1 %2/%3 n=%4")
                    .arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString());
    return rows.join(QStringLiteral("; "));
}

} // namespace

// Drives the triggers on Files through direct SQL and through a server save inside a rolled-back
// and then a committed bracket, and checks that a schema upgrade builds the table from existing
// files.
class TestServerCAWorkType : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void keptThroughWrites();
    void builtOnUpgrade();

private:
    QString check(); // empty when the table and every list agree with the files
    // Inserts a file straight into Files and returns its id. A seller or buyer of 0 or less
    // becomes NULL, and the kinds fill the five kind columns in order.
    int file(int seller, int buyer, const QList<int> &kinds);

    std::unique_ptr<TestServer> m_server;
    int m_ns = 0;
    // Three counterparties and four kinds created in initTestCase; the first and last kinds share
    // a name.
    QList<int> m_cps, m_kinds;
};

void TestServerCAWorkType::initTestCase()
{
    m_server = std::make_unique<TestServer>();
    m_ns = m_server->addBusiness(QStringLiteral("Торговля"));
    m_server->addUser(QStringLiteral("root"), QStringLiteral("root-password"), true);
    // Counterparties are entries of code 300 and kinds entries of code 200, all in the one
    // business.
    for (const char *name : {"ООО Альфа", "ИП Бета", "ЗАО Гамма"})
        m_cps << m_server->addEntry(m_ns, QString::fromUtf8(name), 300);
    // Two kinds share a name: the list names it once.
    for (const char *name : {"Аудит", "Консалтинг", "Логистика", "Аудит"})
        m_kinds << m_server->addEntry(m_ns, QString::fromUtf8(name), 200);
    m_server->start();
}

int TestServerCAWorkType::file(int seller, int buyer, const QList<int> &kinds)
{
    // The business, seller and buyer come first, then five kind slots; a missing or non-positive
    // kind is NULL, so {0, audit2} leaves id_WorkType NULL and puts audit2 in id_WorkType2.
    QVariantList v{m_ns, seller > 0 ? QVariant(seller) : QVariant(), buyer > 0 ? QVariant(buyer) : QVariant()};
    for (int i = 0; i < 5; ++i)
        v << (i < kinds.size() && kinds[i] > 0 ? QVariant(kinds[i]) : QVariant());
    m_server->exec(QStringLiteral("INSERT INTO Files (id_NS, DateCreate, id_Seller, id_Bayer, id_WorkType, id_WorkType2, "
                                  "id_WorkType3, id_WorkType4, id_WorkType5) VALUES (?, '2026-01-01T00:00:00', ?, ?, ?, ?, "
                                  "?, ?, ?)"),
                   v);
    // The largest id is the new row as long as nothing else inserts files meanwhile.
    return m_server->value(QStringLiteral("SELECT max(id_File) FROM Files")).toInt();
}

QString TestServerCAWorkType::check()
{
    QStringList wrong;
    const QString drift = tableDrift(m_server->db());
    if (!drift.isEmpty())
        wrong << QStringLiteral("table: ") + drift;
    // Only the fixture's counterparties are compared, each against the list the VW_CA view shows
    // for it.
    for (int cp : std::as_const(m_cps)) {
        const QString listed = m_server->value(QStringLiteral("SELECT RealWorkType FROM VW_CA WHERE id_Obj = ?"), {cp})
                                   .toString();
        const QString plain = plainRealWorkType(m_server->db(), cp);
        if (listed != plain)
            wrong << QStringLiteral("%1: listed «%2», files «%3»").arg(cp).arg(listed, plain);
    }
    return wrong.join(QStringLiteral("\n"));
}

void TestServerCAWorkType::keptThroughWrites()
{
    const int alfa = m_cps[0], beta = m_cps[1], gamma = m_cps[2];
    const int audit = m_kinds[0], consult = m_kinds[1], logist = m_kinds[2], audit2 = m_kinds[3];
    // With no files yet, the table must be empty and every list empty.
    QCOMPARE(check(), QString());

    // A kind twice in one file, a counterparty both seller and buyer, a file with no kinds.
    const int a = file(alfa, alfa, {audit, audit, consult});
    const int b = file(alfa, beta, {logist});
    const int c = file(0, gamma, {0, audit2});
    file(beta, 0, {});
    QCOMPARE(check(), QString());
    // Alfa's list takes Аудит and Консалтинг from file a and Логистика from file b, in code point
    // order.
    QCOMPARE(m_server->value(QStringLiteral("SELECT RealWorkType FROM VW_CA WHERE id_Obj = ?"), {alfa}).toString(),
             QStringLiteral("Аудит;Консалтинг;Логистика"));

    struct Step
    {
        const char *what;
        QString sql;
        QVariantList values;
    };
    // Steps run in order on the files left by the earlier steps. "edited while deleted" changes a
    // kind of a deleted file, which must count nothing until "brought back" counts the new kind.
    // "the id changed" moves a row's key. The last step removes every file, since all of them are
    // in m_ns.
    const QList<Step> steps{
        {"a kind changed", QStringLiteral("UPDATE Files SET id_WorkType2 = ? WHERE id_File = ?"), {logist, a}},
        {"the seller changed", QStringLiteral("UPDATE Files SET id_Seller = ? WHERE id_File = ?"), {gamma, b}},
        {"a kind cleared", QStringLiteral("UPDATE Files SET id_WorkType2 = NULL WHERE id_File = ?"), {c}},
        {"another column only", QStringLiteral("UPDATE Files SET Comment = 'x' WHERE id_File = ?"), {a}},
        {"deleted softly", QStringLiteral("UPDATE Files SET Deleted = 1 WHERE id_File = ?"), {a}},
        {"edited while deleted", QStringLiteral("UPDATE Files SET id_WorkType = ? WHERE id_File = ?"), {consult, a}},
        {"brought back", QStringLiteral("UPDATE Files SET Deleted = 0 WHERE id_File = ?"), {a}},
        {"several columns at once",
         QStringLiteral("UPDATE Files SET id_Seller = ?, id_Bayer = ?, id_WorkType3 = ? WHERE id_File = ?"),
         {beta, gamma, audit2, b}},
        {"deleted for good", QStringLiteral("DELETE FROM Files WHERE id_File = ?"), {b}},
        {"the id changed", QStringLiteral("UPDATE Files SET id_File = id_File + 1000 WHERE id_File = ?"), {c}},
        {"every file of a business", QStringLiteral("DELETE FROM Files WHERE id_NS = ?"), {m_ns}},
    };
    for (const Step &s : steps) {
        m_server->exec(s.sql, s.values);
        // check() runs a second time only to build the failure message.
        QVERIFY2(check().isEmpty(), qPrintable(QStringLiteral("%1:\n%2").arg(QLatin1String(s.what), check())));
    }
    // With every file gone, the table must hold no rows at all, not even rows with n=0.
    QCOMPARE(m_server->value(QStringLiteral("SELECT count(*) FROM CAWorkType")).toInt(), 0);

    // A save inside a bracket that is rolled back leaves nothing behind.
    const int d = file(alfa, beta, {consult});
    auto admin = m_server->login(QStringLiteral("root"), QStringLiteral("root-password"));
    admin->Call(QStringLiteral("BeginTruns"));
    // The card has 59 slots, all NULL except those set below. It moves file d to seller gamma,
    // buyer alfa and first kind logist.
    QVariantList card(59);
    card[0] = d;
    card[6] = m_ns;
    card[8] = logist; // the first kind, then the seller and the buyer
    card[13] = gamma;
    card[14] = alfa;
    card[20] = false;
    card[25] = 0;
    card[26] = QStringLiteral("скан.pdf");
    admin->Call(QStringLiteral("VX_File_UnEdit_v2"), card);
    admin->Call(QStringLiteral("RollbackTrans"));
    // After the rollback, file d must still count as alfa selling to beta in Консалтинг, so beta's
    // list is unchanged.
    QCOMPARE(check(), QString());
    QCOMPARE(m_server->value(QStringLiteral("SELECT RealWorkType FROM VW_CA WHERE id_Obj = ?"), {beta}).toString(),
             QStringLiteral("Консалтинг"));
    // The same save committed.
    admin->Call(QStringLiteral("VX_File_UnEdit_v2"), card);
    QCOMPARE(check(), QString());
}

void TestServerCAWorkType::builtOnUpgrade()
{
    // An archive of the schema before the table: its files are counted by the upgrade.
    TestServer t;
    const int ns = t.addBusiness(QStringLiteral("Торговля"));
    const int cp = t.addEntry(ns, QStringLiteral("ООО Альфа"), 300);
    const int kind = t.addEntry(ns, QStringLiteral("Аудит"), 200);
    // The table and its four triggers are removed and the version set back to 4, so the two files
    // inserted next are counted by nothing until migrate runs.
    for (const char *trigger : {"Insert", "Delete", "UpdateOld", "UpdateNew"})
        t.exec(QStringLiteral("DROP TRIGGER tr_Files_CAWorkType_%1").arg(QLatin1String(trigger)));
    t.exec(QStringLiteral("DROP TABLE CAWorkType"));
    t.exec(QStringLiteral("UPDATE SchemaVersion SET version = 4"));
    t.exec(QStringLiteral("INSERT INTO Files (id_NS, DateCreate, id_Seller, id_WorkType4) VALUES (?, '2026-01-01T00:00:00', ?, ?)"),
           {ns, cp, kind});
    // The deleted file must not be counted by the upgrade; only the live file's
    // seller/id_WorkType4 pair gives cp n=1.
    t.exec(QStringLiteral("INSERT INTO Files (id_NS, DateCreate, id_Bayer, id_WorkType, Deleted) "
                          "VALUES (?, '2026-01-01T00:00:00', ?, ?, 1)"),
           {ns, cp, kind});
    srv::schema::migrate(t.db());
    QCOMPARE(srv::schema::currentVersion(t.db()), srv::schema::latestVersion());
    QCOMPARE(tableDrift(t.db()), QString());
    QCOMPARE(t.value(QStringLiteral("SELECT n FROM CAWorkType WHERE id_Obj = ?"), {cp}).toInt(), 1);
    QCOMPARE(t.value(QStringLiteral("SELECT RealWorkType FROM VW_CA WHERE id_Obj = ?"), {cp}).toString(),
             QStringLiteral("Аудит"));
    // And kept from then on.
    t.exec(QStringLiteral("UPDATE Files SET Deleted = 1"));
    QCOMPARE(tableDrift(t.db()), QString());
    QCOMPARE(t.value(QStringLiteral("SELECT count(*) FROM CAWorkType")).toInt(), 0);
}

QTEST_GUILESS_MAIN(TestServerCAWorkType)
#include "tst_server_caworktype.moc"
