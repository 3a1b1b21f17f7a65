// The server side of the mail drop: the counterparties known for a sender's address
// (dsFindCAByEmail) and the record of one dropped item (VX_File_UnEdit, 55 arguments, saved
// with the file card's rules).

#include "support/TestServer.h"

#include "base/Exception.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

namespace {

// Tests two server calls made over logged-in connections to a TestServer that initTestCase seeds:
// the dsFindCAByEmail provider, read through find(), and the VX_File_UnEdit method, called through
// save() with a 55-argument list that unEdit() builds and each test patches. The seeded data has
// three businesses (one marked deleted after its entry is added), an administrator, an ordinary
// user who can reach business A and the closed one, and counterparty entries whose addresses,
// owners, deletion flags and parent cover the search and refusal cases. The slots share these ids
// and the two connections. refusals snapshots the whole Files table around each call, while
// newRecord and withContentInBracket read single stored columns back.
const QString kMethod = QStringLiteral("VX_File_UnEdit");
// Expected when the caller cannot reach a business: both for argument 7 and, for the ordinary
// user, for a seller entry that belongs to business B.
const QString kNoBusiness = QStringLiteral("Нет доступа к бизнесу");
// Expected both for an id of an existing record and for a Null id in argument 1.
const QString kOnlyNew = QStringLiteral("Метод VX_File_UnEdit создаёт только новые записи файлов");

// Builds the type-error text for the 1-based argument position n, the same numbering that Changes
// uses.
QString badArg(int n)
{
    return QStringLiteral("Неверное значение аргумента %1 метода VX_File_UnEdit").arg(n);
}

// Builds the text for a seller or buyer id that is not a live entry of the record's business;
// caption is the field's label, passed as UTF-8 bytes.
QString badEntry(const char *caption)
{
    return QStringLiteral("Значение поля «%1» не найдено среди действующих записей справочника бизнеса")
        .arg(QString::fromUtf8(caption));
}

using Changes = QList<QPair<int, QVariant>>; // argument position (from 1) -> value

// Holds what save() returns: result is meaningful only when refusal is empty, and args is the list
// after the call, so an id the server writes into argument 1 can be read back.
struct Outcome
{
    QVariant result;
    QString refusal; // empty: answered
    QVariantList args; // as they came back
};

} // namespace

class TestServerMailFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void findByEmail();
    void findByEmailRow();
    void newRecord();
    void refusals();
    void withContentInBracket();

private:
    // Inserts one Obj row and returns its id; ObjName and FileName both get name, Deleted is 0 or
    // 1, parent goes to PID, and ext goes to ExtID as given.
    int entry(int ext, const QString &name, const QVariant &ns, const QStringList &emails = {}, bool deleted = false,
              const QVariant &parent = QVariant());
    QStringList find(TSocketConnection &c, const QVariant &email, QString *refusal = nullptr,
                     QList<QVariantList> *rows = nullptr);
    // The arguments of a dropped attachment of business A, with `changes` applied.
    QVariantList unEdit(const Changes &changes = {}) const;
    Outcome save(TSocketConnection &c, const Changes &changes, int count = 55);
    QVariant column(int id, const QString &column);
    QString files(); // every row of Files

    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TSocketConnection> m_ivanov, m_admin;
    int m_ivanovId = 0;
    int m_nsA = 0, m_nsB = 0;
    int m_romashka = 0, m_lutik = 0, m_caB = 0, m_caDeleted = 0, m_affiliation = 0;
};

int TestServerMailFile::entry(int ext, const QString &name, const QVariant &ns, const QStringList &emails, bool deleted,
                              const QVariant &parent)
{
    // EmailList keeps the addresses exactly as typed, joined by ';', or Null when there are none;
    // findByEmailRow reads this typed form back. The value exec returns is used below as id_Obj.
    const int id = m_server->exec(
        QStringLiteral("INSERT INTO Obj (ExtID, ObjName, FileName, id_NS, Deleted, PID, EmailList) VALUES (?, ?, ?, ?, ?, ?, ?)"),
        {ext, name, name, ns, deleted ? 1 : 0, parent, emails.isEmpty() ? QVariant() : QVariant(emails.join(u';'))});
    // ObjEmail as the entry card keeps it: one lower-case row per address.
    for (const QString &e : emails)
        m_server->exec(QStringLiteral("INSERT INTO ObjEmail (id_Obj, Email) VALUES (?, ?)"), {id, e.toLower()});
    return id;
}

QStringList TestServerMailFile::find(TSocketConnection &c, const QVariant &email, QString *refusal,
                                     QList<QVariantList> *rows)
{
    // The sink collects every result row as a QVariantList, in the column order that
    // findByEmailRow checks.
    wire::VariantRowsSink sink;
    try {
        c.ReadProvider(QStringLiteral("dsFindCAByEmail"),
                       {{QStringLiteral("@RETURN_VALUE"), QVariant()}, {QStringLiteral("@Email"), email}}, sink);
    } catch (const EServerError &e) {
        // On a server error the message goes to refusal and the result is empty, and rows is left
        // untouched. An empty list with an empty refusal means no match, so callers must check
        // refusal to tell the two apart.
        if (refusal)
            *refusal = e.Message();
        return {};
    }
    if (refusal)
        refusal->clear();
    if (rows)
        *rows = sink.rows;
    QStringList names;
    // Column 3 of each row is the counterparty's name, so the returned list keeps the server's row
    // order.
    for (const QVariantList &r : sink.rows)
        names << r.at(3).toString();
    return names;
}

QVariantList TestServerMailFile::unEdit(const Changes &changes) const
{
    // Index i holds argument i+1. Defaults: argument 1 is -1, 2 the mail date, 3 the sender, 5 the
    // recipients, 6 the subject, 7 business A, 10 the seller, 11 the buyer, 17 true, 23 the
    // original name. Every other argument stays an invalid QVariant, which is sent as Null.
    QVariantList a(55);
    a[0] = -1;
    a[1] = QDateTime(QDate(2024, 3, 1), QTime(9, 30));
    a[2] = QStringLiteral("info@romashka.ru");
    a[4] = QStringLiteral("buh@torg.ru; boss@torg.ru");
    a[5] = QStringLiteral("Счёт за март");
    a[6] = m_nsA;
    a[9] = m_romashka;
    a[10] = m_lutik;
    a[16] = true;
    a[22] = QStringLiteral("счёт.pdf");
    // Changes are applied after the defaults, so {7, QVariant()} clears the business. Every
    // position must lie in 1..55, or the index falls outside the list.
    for (const auto &c : changes)
        a[c.first - 1] = c.second;
    return a;
}

Outcome TestServerMailFile::save(TSocketConnection &c, const Changes &changes, int count)
{
    // mid(0, count) keeps the first count arguments: with count 54, argument 55 is dropped, which
    // is the case in the last row of refusals.
    QVariantList args = unEdit(changes).mid(0, count);
    try {
        const QVariant r = c.Call(kMethod, args);
        return {r, QString(), args};
    } catch (const EServerError &e) {
        // A refusal comes back as its message with a Null result, so callers check refusal before
        // they use result.
        return {QVariant(), e.Message(), args};
    }
}

QVariant TestServerMailFile::column(int id, const QString &column)
{
    // The column name is put into the SQL text, so it is only given the fixed names used in this
    // file; the id is bound.
    return m_server->value(QStringLiteral("SELECT %1 FROM Files WHERE id_File = ?").arg(column), {id});
}

QString TestServerMailFile::files()
{
    // Dumps the whole table in id order, so two dumps are equal exactly when no row was added or
    // changed.
    return m_server->rowsText(QStringLiteral("SELECT * FROM Files ORDER BY id_File"));
}

void TestServerMailFile::initTestCase()
{
    m_server = std::make_unique<TestServer>();
    TestServer &s = *m_server;
    m_nsA = s.addBusiness(QStringLiteral("Торговля"));
    m_nsB = s.addBusiness(QStringLiteral("Строительство"));
    const int nsGone = s.addBusiness(QStringLiteral("Закрытый"));
    // Business A names a file from its seller and buyer joined by '-': newRecord expects the two
    // counterparty names around '-' plus ".pdf", and "-.docx" when both are Null.
    s.exec(QStringLiteral("UPDATE NS SET FileNameRules = '[Продавец]-[Покупатель]' WHERE id_NS = ?"), {m_nsA});
    s.addUser(QStringLiteral("root"), QStringLiteral("root-password"), true);
    // The ordinary user reaches A and the business closed below, but not B.
    m_ivanovId = s.addUser(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"), false, {m_nsA, nsGone});

    // This entry has the same sender address and is the parent of the next one. By the expected
    // results, it is absent from the user's search results and refused as a buyer.
    m_affiliation = entry(250, QStringLiteral("Группа Цветы"), m_nsA, {QStringLiteral("info@romashka.ru")});
    // Stored in mixed case: its ObjEmail row is lower case, so the search ignores case, while
    // EmailList keeps the typed form.
    m_romashka = entry(300, QStringLiteral("ООО Ромашка"), m_nsA, {QStringLiteral("Info@Romashka.ru")}, false, m_affiliation);
    // A bare domain: the search matches any address at exactly this domain, but a subdomain does
    // not match.
    m_lutik = entry(300, QStringLiteral("ООО Лютик"), m_nsA, {QStringLiteral("lutik.ru")});
    entry(300, QStringLiteral("ООО Василёк"), m_nsA, {QStringLiteral("a@vasilek.ru"), QStringLiteral("vasilek.ru")});
    // Contains an underscore, so the tests can show that it is matched literally and not as a LIKE
    // wildcard.
    entry(300, QStringLiteral("ООО Сокол"), m_nsA, {QStringLiteral("ivan_petrov@x.ru")});
    // Has no business, so the ordinary user finds it as well.
    entry(300, QStringLiteral("АО Общий"), QVariant(), {QStringLiteral("info@romashka.ru")});
    // Lives in B: only the administrator finds it, and as seller or buyer it is refused for both
    // users.
    m_caB = entry(300, QStringLiteral("ООО Берёза"), m_nsB, {QStringLiteral("info@romashka.ru")});
    // Deleted: it is never found, and it is refused as a seller.
    m_caDeleted = entry(300, QStringLiteral("ООО Старая"), m_nsA, {QStringLiteral("info@romashka.ru")}, true);
    entry(300, QStringLiteral("ООО Закрытая"), nsGone, {QStringLiteral("info@romashka.ru")});
    // Closing the business after its entry and the user's access exist gives an entry that even
    // the administrator does not find.
    s.exec(QStringLiteral("UPDATE NS SET deleted = 1 WHERE id_NS = ?"), {nsGone});
    s.start();
    m_ivanov = s.login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    m_admin = s.login(QStringLiteral("root"), QStringLiteral("root-password"));
}

void TestServerMailFile::cleanupTestCase()
{
    m_ivanov.reset();
    m_admin.reset();
    m_server.reset();
}

// Who is found for an address: live counterparties within reach (shared ones too), the
// address equal without regard to case or a stored domain equal to its domain, one row per
// counterparty, in the Russian order of names; characters of SQL and LIKE are plain.
void TestServerMailFile::findByEmail()
{
    // The expected order puts АО before ООО, because names are sorted in Russian order.
    const QStringList romashka{QStringLiteral("АО Общий"), QStringLiteral("ООО Ромашка")};
    const struct
    {
        const char *what;
        bool admin;
        QVariant email;
        QStringList names;
    } table[] = {
        {"other letter case, blanks around", false, QStringLiteral(" INFO@romashka.RU "), romashka},
        {"administrator: every live business", true, QStringLiteral("info@romashka.ru"),
         {QStringLiteral("АО Общий"), QStringLiteral("ООО Берёза"), QStringLiteral("ООО Ромашка")}},
        {"a domain entry", false, QStringLiteral("Ivan@LUTIK.ru"), {QStringLiteral("ООО Лютик")}},
        {"a subdomain is another domain", false, QStringLiteral("ivan@mail.lutik.ru"), {}},
        {"two matching addresses, one row", false, QStringLiteral("a@vasilek.ru"), {QStringLiteral("ООО Василёк")}},
        {"underscore stored, exact", false, QStringLiteral("ivan_petrov@x.ru"), {QStringLiteral("ООО Сокол")}},
        {"underscore is no wildcard", false, QStringLiteral("ivanXpetrov@x.ru"), {}},
        {"underscore searched", false, QStringLiteral("_nfo@romashka.ru"), {}},
        {"percent searched", false, QStringLiteral("%@romashka.ru"), {}},
        {"percent alone", false, QStringLiteral("%"), {}},
        {"quote", false, QStringLiteral("info@romashka.ru' OR '1'='1"), {}},
        {"no domain after @", false, QStringLiteral("info@"), {}},
        {"empty", false, QStringLiteral(""), {}},
        {"blank", true, QStringLiteral("   "), {}},
        {"Null", true, QVariant(), {}},
    };
    // Every row, including the empty, blank and Null addresses, must give no refusal; those rows
    // just find nothing.
    for (const auto &r : table) {
        QString refusal;
        const QStringList names = find(r.admin ? *m_admin : *m_ivanov, r.email, &refusal);
        QVERIFY2(refusal.isEmpty(), qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(r.what), refusal)));
        QVERIFY2(names == r.names, qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(r.what), names.join(u','))));
    }
    QString refusal;
    // A number as @Email is the one input refused instead of giving an empty result.
    find(*m_ivanov, 5, &refusal);
    QCOMPARE(refusal, QStringLiteral("Неверное значение параметра @Email"));
}

// A row's fields: the stored address list as typed, the counterparty, its affiliation's name.
void TestServerMailFile::findByEmailRow()
{
    QList<QVariantList> rows;
    find(*m_ivanov, QStringLiteral("info@romashka.ru"), nullptr, &rows);
    // The ordinary user gets two rows: the shared entry first, then m_romashka.
    QCOMPARE(rows.size(), 2);
    const QVariantList &r = rows.at(1);
    // Column 0 is the stored list as typed, not the lower-case form that was searched.
    QCOMPARE(r.at(0).toString(), QStringLiteral("Info@Romashka.ru"));
    QCOMPARE(r.at(1).toInt(), m_romashka);
    QCOMPARE(r.at(2).toString(), QStringLiteral("Группа Цветы"));
    QCOMPARE(r.at(3).toString(), QStringLiteral("ООО Ромашка"));
    QVERIFY(rows.at(0).at(2).isNull()); // no affiliation
}

// A dropped attachment's record: the mail's fields, no sender name, no kinds of activity 2 to 5
// (the map has none), the system name from the shared routine, no size until the content.
void TestServerMailFile::newRecord()
{
    // The sender's full path is given as the name, and the stored OrigName has no folder. The read
    // mark (22) and the size (25) are sent, yet no FileRead row is made and FileSize stays Null.
    Outcome o = save(*m_ivanov, {{22, 1}, {25, 777}, {23, QStringLiteral("C:\\Temp\\счёт.pdf")}});
    QVERIFY2(o.refusal.isEmpty(), qPrintable(o.refusal));
    const int id = o.result.toInt();
    QVERIFY(id > 0);
    QCOMPARE(o.args.at(0).toInt(), id); // written back into argument 1
    const struct
    {
        const char *column;
        QVariant value; // invalid: Null
    } expected[] = {
        {"id_NS", m_nsA},
        {"EmailDate", QStringLiteral("2024-03-01T09:30:00")},
        {"EmailFrom", QStringLiteral("info@romashka.ru")},
        {"EmailName", QVariant()},
        {"EmailTo", QStringLiteral("buh@torg.ru; boss@torg.ru")},
        {"Subj", QStringLiteral("Счёт за март")},
        {"id_Seller", m_romashka},
        {"id_Bayer", m_lutik},
        {"id_WorkType", QVariant()},
        {"id_WorkType2", QVariant()},
        {"id_WorkType5", QVariant()},
        {"OrigName", QStringLiteral("счёт.pdf")},
        {"CalcName", QStringLiteral("ООО Ромашка-ООО Лютик.pdf")},
        {"FileSize", QVariant()},
        {"Deleted", 0},
        {"id_User_F", m_ivanovId},
    };
    // A column passes when both sides are Null, or both are set and equal as text; the mail date
    // therefore compares as ISO text.
    for (const auto &e : expected) {
        const QVariant v = column(id, QLatin1String(e.column));
        QVERIFY2(v.isNull() == !e.value.isValid() && (v.isNull() || v.toString() == e.value.toString()),
                 qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(e.column), v.toString())));
    }
    // xVers is each user's own read mark: the save sets none.
    QCOMPARE(m_server->value(QStringLiteral("SELECT count(*) FROM FileRead WHERE id_File = ?"), {id}).toInt(), 0);

    // A virtual file or plain file: everything but business, flag and name Null.
    o = save(*m_ivanov, {{2, QVariant()}, {3, QVariant()}, {5, QVariant()}, {6, QVariant()}, {10, QVariant()},
                         {11, QVariant()}, {23, QStringLiteral("акт.docx")}});
    QVERIFY2(o.refusal.isEmpty(), qPrintable(o.refusal));
    QVERIFY(column(o.result.toInt(), QStringLiteral("id_Seller")).isNull());
    QCOMPARE(column(o.result.toInt(), QStringLiteral("CalcName")).toString(), QStringLiteral("-.docx"));
}

// Refusals are errors with their texts (never -1), and nothing is written.
void TestServerMailFile::refusals()
{
    // A real record in A, so that argument 1 can carry an id that already exists.
    const int existing = m_server->addFile(m_nsA);
    const struct
    {
        const char *what;
        bool admin;
        Changes changes;
        QString refusal;
        int count = 55;
    } table[] = {
        {"an existing record", false, {{1, existing}}, kOnlyNew},
        {"no id", false, {{1, QVariant()}}, kOnlyNew},
        {"no business", false, {{7, QVariant()}}, QStringLiteral("Не указан бизнес нового файла")},
        {"business out of reach", false, {{7, m_nsB}}, kNoBusiness},
        {"seller of another business, user", false, {{10, m_caB}}, kNoBusiness},
        {"seller of another business", true, {{10, m_caB}}, badEntry("Продавец")},
        {"buyer of another business", true, {{11, m_caB}}, badEntry("Покупатель")},
        {"deleted seller", false, {{10, m_caDeleted}}, badEntry("Продавец")},
        {"an affiliation as buyer", false, {{11, m_affiliation}}, badEntry("Покупатель")},
        {"seller is buyer", false, {{11, m_romashka}},
         QStringLiteral("нельзя указвать одно юрлицо и как продавца, и как покупателя.")},
        {"sender over 255", false, {{3, QString(256, u'a')}}, QStringLiteral("Отправитель письма длиннее 255 знаков")},
        {"mail date as other text", false, {{2, QStringLiteral("вчера")}}, badArg(2)},
        {"sender name as a number", false, {{4, 1}}, badArg(4)},
        {"seller as a text", false, {{10, QStringLiteral("x")}}, badArg(10)},
        {"new content as 2", false, {{17, 2}}, badArg(17)},
        {"sum as a text", false, {{18, QStringLiteral("1")}}, badArg(18)},
        {"read mark as a text", false, {{22, QStringLiteral("да")}}, badArg(22)},
        {"file name as a number", false, {{23, 5}}, badArg(23)},
        {"size as a fraction", false, {{25, 0.5}}, badArg(25)},
        {"extra entry 10 as a text", false, {{55, QStringLiteral("x")}}, badArg(55)},
        {"54 arguments", false, {}, QStringLiteral("Методу VX_File_UnEdit нужно аргументов: 55, передано: 54"), 54},
    };
    for (const auto &r : table) {
        // The table is dumped before and after each call, so a refused call must leave no row at
        // all, not even a partial one.
        const QString before = files();
        const Outcome o = save(r.admin ? *m_admin : *m_ivanov, r.changes, r.count);
        QVERIFY2(o.refusal == r.refusal, qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(r.what), o.refusal)));
        QVERIFY2(files() == before, r.what);
    }
}

// The drop's bracket: record and content commit together (the size is the content's), and a
// rollback after the record leaves nothing.
void TestServerMailFile::withContentInBracket()
{
    // Count before the bracket, so the rollback can be checked against it.
    const int count = m_server->value(QStringLiteral("SELECT count(*) FROM Files")).toInt();
    TSocketConnection &c = *m_ivanov;
    // The record saved inside the bracket gets an id, but RollbackTrans removes it, and the count
    // returns to its earlier value.
    c.Call(QStringLiteral("BeginTruns"));
    QVERIFY(save(c, {}).result.toInt() > 0);
    c.Call(QStringLiteral("RollbackTrans"));
    QCOMPARE(m_server->value(QStringLiteral("SELECT count(*) FROM Files")).toInt(), count);

    // The explicit length keeps all 11 bytes, including those after the embedded zero byte;
    // FileSize must then equal 11.
    const QByteArray content("%PDF-1.4\0\xff\x01", 11);
    c.Call(QStringLiteral("BeginTruns"));
    const int id = save(c, {}).result.toInt();
    QVERIFY(id > 0);
    // An empty name when opening the upload keeps the OrigName that the save stored.
    QVariantList open{id, QString()};
    c.Call(QStringLiteral("FileUpl_OpenFile"), open);
    QVariantList data{content};
    c.Call(QStringLiteral("FileUpl_SetFileData"), data);
    c.Call(QStringLiteral("FileDLD_CloseFile"));
    // The commit comes after the content is closed, so the record and its size become visible
    // together.
    c.Call(QStringLiteral("CommitTrans"));
    QCOMPARE(column(id, QStringLiteral("FileSize")).toInt(), content.size());
    QCOMPARE(column(id, QStringLiteral("OrigName")).toString(), QStringLiteral("счёт.pdf")); // "" keeps the name
}

QTEST_GUILESS_MAIN(TestServerMailFile)
#include "tst_server_mailfile.moc"
