// The server side of the file card: its record (dsFileProp), its save (VX_File_UnEdit_v2 with
// its 59 arguments, checked against the file's business) and the system name every save
// computes (calcFileName).

#include "FileName.h"
#include "Seed.h"
#include "support/TestServer.h"

#include "base/Exception.h"
#include "remote/Decimal.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

namespace {

// Exercises the server's file-card save and the dsFileProp provider against a TestServer seeded
// with three businesses, three users and dictionary entries in Obj, and calls calcFileName
// directly. initTestCase must run first: it creates the server, stores business A's naming
// template, inserts the entries whose ids every case reuses, then starts the server and opens the
// ivanov, petrov and root sessions. unEdit builds the 59 arguments of a new business-A file, and
// save sends them through call, which turns a server error into a refusal text. column and files
// read Files straight from the database, so a refused save can be shown to have written nothing.
// All slots share one database, so records made by one slot stay for the next, and calcNameOnSave
// puts back the template it changes.
const QString kMethod = QStringLiteral("VX_File_UnEdit_v2");
const QString kNotFound = QStringLiteral("Файл не найден");
const QString kNoBusiness = QStringLiteral("Нет доступа к бизнесу");
const QString kTemplate = QStringLiteral("№[Номер документа] от [Дата документа] [Тип документа] [Продавец]-[Покупатель] + [Тематика]");

// Refusal expected when argument n, counted from 1 as in Changes, has a kind the save does not
// take; cases compare it as a whole string, so the wording must match the server's exactly.
QString badArg(int n)
{
    return QStringLiteral("Неверное значение аргумента %1 метода VX_File_UnEdit_v2").arg(n);
}

// Refusal expected when an entry id is not a live entry of the field's dictionary usable in the
// file's business; caption is the field's display name, converted from UTF-8 because test tables
// hold plain char literals.
QString badEntry(const char *caption)
{
    return QStringLiteral("Значение поля «%1» не найдено среди действующих записей справочника бизнеса")
        .arg(QString::fromUtf8(caption));
}

using Params = QList<QPair<QString, QVariant>>;
using Changes = QList<QPair<int, QVariant>>; // argument position (from 1) -> value

// One call's answer: call fills result only when no EServerError came back, and fills refusal only
// when one did, so an empty refusal is how a case tells a taken save.
struct Outcome
{
    QVariant result;
    QString refusal; // empty: answered
    QVariantList args; // as they came back
};

} // namespace

// Qt Test runs these private slots one after another in one process, so Files rows, the entries
// made in entries and the read mark set in fileProp persist across them.
class TestServerFileCard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void insertThenUpdate();
    void argumentKinds();
    void refusals();
    void entries();
    void calcNameRule_data();
    void calcNameRule();
    void calcNameOnSave();
    void origNameStoredClean();
    void demoNamesFollowTheRule();
    void insideBracket();
    void fileProp();

private:
    int entry(int ext, const QString &name, const QVariant &ns, const QString &fileText = QString(), bool deleted = false);
    // The arguments of a new file of business A, with `changes` applied.
    QVariantList unEdit(const Changes &changes = {}) const;
    Outcome save(TSocketConnection &c, const Changes &changes);
    Outcome call(TSocketConnection &c, const QString &method, QVariantList args);
    QList<QVariantList> fileProp(TSocketConnection &c, const QVariant &id, const QVariant &user, QString *refusal,
                                 QStringList *names = nullptr);
    QVariant column(int id, const QString &column);
    QString files(); // every row of Files

    // Owns the database and the running server; reset after the three sessions that talk to it.
    std::unique_ptr<TestServer> m_server;
    // ivanov reaches business A only, petrov A and C, root is the administrator; no session
    // reaches B, which the out-of-reach cases rely on.
    std::unique_ptr<TSocketConnection> m_ivanov, m_petrov, m_admin;
    int m_ivanovId = 0, m_petrovId = 0;
    int m_nsA = 0, m_nsB = 0, m_nsC = 0;
    // Obj ids returned by entry in initTestCase, used as argument values and as expected stored
    // values.
    int m_docA = 0, m_docB = 0, m_wtAudit = 0, m_wtTaxes = 0, m_wtShared = 0;
    int m_romashka = 0, m_lutik = 0, m_caB = 0, m_caDeleted = 0, m_rouble = 0, m_signed = 0;
    int m_dic1 = 0, m_dic2 = 0;
};

// Inserts one dictionary entry into Obj and returns its id as exec gives it. ext picks the
// dictionary, as initTestCase uses it (100 for document types, 300 for counterparties); a Null ns
// makes the entry shared by every business; a null fileText stores Null in FileName, while a
// non-null one, even a blank, is stored as given.
int TestServerFileCard::entry(int ext, const QString &name, const QVariant &ns, const QString &fileText, bool deleted)
{
    return m_server->exec(QStringLiteral("INSERT INTO Obj (ExtID, ObjName, FileName, id_NS, Deleted) VALUES (?, ?, ?, ?, ?)"),
                          {ext, name, fileText.isNull() ? QVariant() : QVariant(fileText), ns, deleted ? 1 : 0});
}

// Starts from 59 invalid QVariants, so every argument not set here goes as Null, then fills what a
// valid new file of business A needs. changes are applied last at position minus one, so a later
// pair for the same position wins; positions must lie in 1..59.
QVariantList TestServerFileCard::unEdit(const Changes &changes) const
{
    QVariantList a(59);
    // -1 in argument 1 asks for a new record; the server writes the new id back into this slot.
    a[0] = -1;
    // Argument 7, the business, is read only for a new record; an update keeps the stored
    // business.
    a[6] = m_nsA;
    a[7] = m_docA;
    a[8] = m_wtAudit;
    // Seller (argument 14) and buyer (argument 15) are different counterparties of A; refusals
    // makes them equal to reach that refusal.
    a[13] = m_romashka;
    a[14] = m_lutik;
    a[17] = QStringLiteral("12-А");
    // Document date: stored as ISO text at midnight and written as 05.03.2024 in the computed
    // name.
    a[18] = QDateTime(QDate(2024, 3, 5), QTime(0, 0));
    a[20] = false;
    // DocSumm keeps the scaled integer 1234567, as insertThenUpdate checks, so sums are stored
    // times 10^4.
    a[21] = QVariant::fromValue(Decimal::fromScaled(1234567)); // 123.4567
    a[22] = m_rouble;
    a[23] = m_signed;
    a[24] = QStringLiteral("Поставка");
    // Argument 26, the read mark; no value of it makes the save write a FileRead row.
    a[25] = 0;
    // Argument 27, the original name; only its name part is stored, and its extension ends the
    // computed name.
    a[26] = QStringLiteral("скан.pdf");
    for (const auto &c : changes)
        a[c.first - 1] = c.second;
    return a;
}

// Sends method with args and returns the answer, or the EServerError message with a null result.
// args is taken by value and returned either way, so tests see what Call left in it, such as the
// new id in slot 0; exceptions of other types are not caught and fail the slot.
Outcome TestServerFileCard::call(TSocketConnection &c, const QString &method, QVariantList args)
{
    try {
        const QVariant r = c.Call(method, args);
        return {r, QString(), args};
    } catch (const EServerError &e) {
        return {QVariant(), e.Message(), args};
    }
}

// Sends a new business-A file with changes applied; setting argument 1 to an existing id turns it
// into an update of that record.
Outcome TestServerFileCard::save(TSocketConnection &c, const Changes &changes)
{
    return call(c, kMethod, unEdit(changes));
}

// Reads dsFileProp for one file as seen for user and returns its rows. On a server error the
// message goes to refusal and no rows come back; on success refusal is cleared, so refusal must
// point to a string. names, when given, receives the field names in column order for lookups by
// name.
QList<QVariantList> TestServerFileCard::fileProp(TSocketConnection &c, const QVariant &id, const QVariant &user,
                                                 QString *refusal, QStringList *names)
{
    wire::VariantRowsSink sink;
    try {
        // Parameters go by name, with @RETURN_VALUE sent as Null.
        c.ReadProvider(QStringLiteral("dsFileProp"),
                       Params{{QStringLiteral("@RETURN_VALUE"), QVariant()}, {QStringLiteral("@id_File"), id},
                              {QStringLiteral("@id_User"), user}},
                       sink);
    } catch (const EServerError &e) {
        *refusal = e.Message();
        return {};
    }
    refusal->clear();
    // names is appended to, never cleared, so a caller reusing the list clears it first, as
    // fileProp's test does.
    if (names)
        for (const wire::FieldDesc &f : sink.fieldList)
            *names << f.name;
    return sink.rows;
}

// Reads one column of one Files row straight from the database, past the server's checks; column
// is spliced into the SQL text, so only fixed column names are passed.
QVariant TestServerFileCard::column(int id, const QString &column)
{
    return m_server->value(QStringLiteral("SELECT %1 FROM Files WHERE id_File = ?").arg(column), {id});
}

// The whole table as text in id order; equal dumps before and after a refused save show nothing
// was inserted or changed.
QString TestServerFileCard::files()
{
    return m_server->rowsText(QStringLiteral("SELECT * FROM Files ORDER BY id_File"));
}

// Seeds businesses, users and entries straight into the database, then starts the server and opens
// the three sessions every slot uses.
void TestServerFileCard::initTestCase()
{
    m_server = std::make_unique<TestServer>();
    TestServer &s = *m_server;
    m_nsA = s.addBusiness(QStringLiteral("Торговля"));
    m_nsB = s.addBusiness(QStringLiteral("Строительство"));
    m_nsC = s.addBusiness(QStringLiteral("Логистика"));
    // Only business A gets a naming template; B and C keep what addBusiness stores.
    s.exec(QStringLiteral("UPDATE NS SET FileNameRules = ? WHERE id_NS = ?"), {kTemplate, m_nsA});
    // The flag marks root as administrator, which is what lets root read another user's read mark
    // in fileProp.
    s.addUser(QStringLiteral("root"), QStringLiteral("root-password"), true);
    // The list names the businesses the user may reach.
    m_ivanovId = s.addUser(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"), false, {m_nsA});
    m_petrovId = s.addUser(QStringLiteral("petrov"), QStringLiteral("petrov-password"), false, {m_nsA, m_nsC});

    m_docA = entry(100, QStringLiteral("Договор"), m_nsA, QStringLiteral("Дог"));
    m_docB = entry(100, QStringLiteral("Смета"), m_nsB, QStringLiteral("См"));
    m_wtAudit = entry(200, QStringLiteral("Аудит"), m_nsA, QStringLiteral("Ауд"));
    m_wtTaxes = entry(200, QStringLiteral("Налоги"), m_nsA, QStringLiteral(" ")); // blank file text: the name
    // Null business: a shared kind of activity that a file of any business may use, as entries
    // shows.
    m_wtShared = entry(200, QStringLiteral("Логистика"), QVariant(), QStringLiteral("Лог"));
    m_romashka = entry(300, QStringLiteral("ООО Ромашка"), m_nsA, QStringLiteral("Ромашка"));
    m_lutik = entry(300, QStringLiteral("ООО Лютик"), m_nsA, QStringLiteral("Лютик"));
    m_caB = entry(300, QStringLiteral("ООО Берёза"), m_nsB, QStringLiteral("Берёза"));
    // Deleted from the start, so naming it as buyer of a new file is refused.
    m_caDeleted = entry(300, QStringLiteral("ООО Старая"), m_nsA, QStringLiteral("Старая"), true);
    // Currency, shared as well; its file text is what a link to it would expand to.
    m_rouble = entry(1000, QStringLiteral("Рубль"), QVariant(), QStringLiteral("RUB"));
    m_signed = entry(600, QStringLiteral("Подписан"), m_nsA, QStringLiteral("Подп"));
    // No file text, so FileName stays Null; 5001 and 5002 are the dictionaries behind extra-entry
    // arguments 50 and 51.
    m_dic1 = entry(5001, QStringLiteral("Склад"), m_nsA);
    m_dic2 = entry(5002, QStringLiteral("Проект"), m_nsA);
    s.start();
    m_ivanov = s.login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    m_petrov = s.login(QStringLiteral("petrov"), QStringLiteral("petrov-password"));
    m_admin = s.login(QStringLiteral("root"), QStringLiteral("root-password"));
}

// Closes the sessions before the server they are connected to.
void TestServerFileCard::cleanupTestCase()
{
    m_ivanov.reset();
    m_petrov.reset();
    m_admin.reset();
    m_server.reset();
}

// A new record takes the defaults and its author; a later save by another user keeps what
// the card does not send and what only the server writes.
void TestServerFileCard::insertThenUpdate()
{
    // One second of slack on each side of the DateCreate check keeps it from depending on exact
    // timing.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    // Argument 2 is the mail date, 3 the sender, 30 the first extra amount, 40 the first extra
    // date, 50 the first extra entry and 29 a size; the rest comes from unEdit.
    Outcome o = save(*m_ivanov, {{2, QDateTime(QDate(2024, 3, 1), QTime(9, 30))}, {3, QStringLiteral("a@romashka.ru")},
                                 {30, 7}, {40, QDate(2024, 4, 1)}, {50, m_dic1}, {29, 5000}});
    QVERIFY2(o.refusal.isEmpty(), qPrintable(o.refusal));
    const int id = o.result.toInt();
    QVERIFY(id > 0);
    QCOMPARE(o.args.at(0).toInt(), id); // written back into argument 1
    QCOMPARE(column(id, QStringLiteral("id_NS")).toInt(), m_nsA);
    QCOMPARE(column(id, QStringLiteral("Deleted")).toInt(), 0);
    QCOMPARE(column(id, QStringLiteral("isAutoLong")).toInt(), 0);
    QVERIFY(column(id, QStringLiteral("FileSize")).isNull()); // argument 29 is not the content's size
    QVERIFY(column(id, QStringLiteral("Adv_Str1")).isNull());
    // A braced upper-case version-4 UUID: 4 opens the third group and 8, 9, A or B the fourth.
    QVERIFY(QRegularExpression(QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}$"))
                .match(column(id, QStringLiteral("FileGUID")).toString()).hasMatch());
    // On insert both the first and the last author are the caller; the later update by petrov
    // changes only the last.
    QCOMPARE(column(id, QStringLiteral("id_User_F")).toInt(), m_ivanovId);
    QCOMPARE(column(id, QStringLiteral("id_User_L")).toInt(), m_ivanovId);
    const QDateTime created = QDateTime::fromString(column(id, QStringLiteral("DateCreate")).toString(), Qt::ISODateWithMs);
    QVERIFY(created >= before && created <= QDateTime::currentDateTime().addSecs(1));
    // On insert LastEdit is the very same value as DateCreate.
    QCOMPARE(column(id, QStringLiteral("LastEdit")), column(id, QStringLiteral("DateCreate")));
    // The map's values in their stored forms.
    QCOMPARE(column(id, QStringLiteral("EmailDate")).toString(), QStringLiteral("2024-03-01T09:30:00"));
    QCOMPARE(column(id, QStringLiteral("EmailFrom")).toString(), QStringLiteral("a@romashka.ru"));
    QCOMPARE(column(id, QStringLiteral("DocDate")).toString(), QStringLiteral("2024-03-05T00:00:00"));
    QCOMPARE(column(id, QStringLiteral("DocSumm")).toLongLong(), 1234567);
    // Argument 30 was 7; amounts are stored times 10^4 like the sum, so 7 becomes 70000.
    QCOMPARE(column(id, QStringLiteral("Adv_Digit1")).toLongLong(), 70000);
    QCOMPARE(column(id, QStringLiteral("Adv_Date1")).toString(), QStringLiteral("2024-04-01T00:00:00"));
    QCOMPARE(column(id, QStringLiteral("id_DicFile1")).toInt(), m_dic1);
    QCOMPARE(column(id, QStringLiteral("id_State")).toInt(), m_signed);
    QCOMPARE(column(id, QStringLiteral("OrigName")).toString(), QStringLiteral("скан.pdf"));

    // What the card does not send, and what the upload and the server keep.
    m_server->exec(QStringLiteral("UPDATE Files SET Adv_Str1 = 'Склад 3', FileSize = 123, xID_NS = 9, "
                                  "DateCreate = '2024-01-01T10:00:00', LastEdit = '2024-01-01T10:00:00' WHERE id_File = ?"),
                   {id});
    // Read before the update so the comparison afterwards proves the save does not make a new one.
    const QString guid = column(id, QStringLiteral("FileGUID")).toString();
    // Petrov updates: argument 1 names the record, 7 tries business C, 21 sets the new-content
    // flag, 26 the read mark, 29 a size, 25 the description, 27 a full Windows path, and 30 clears
    // the first amount.
    o = save(*m_petrov, {{1, id}, {7, m_nsC}, {21, true}, {26, 1}, {29, 999}, {25, QStringLiteral("Новое описание")},
                         {27, QStringLiteral("C:\\Документы\\акт.docx")}, {30, QVariant()}});
    QVERIFY2(o.refusal.isEmpty(), qPrintable(o.refusal));
    QCOMPARE(o.result.toInt(), id);
    QCOMPARE(o.args.at(0).toInt(), id);
    QCOMPARE(column(id, QStringLiteral("id_NS")).toInt(), m_nsA); // argument 7 counts for a new record only
    QCOMPARE(column(id, QStringLiteral("Adv_Str1")).toString(), QStringLiteral("Склад 3"));
    QCOMPARE(column(id, QStringLiteral("FileSize")).toInt(), 123);
    QCOMPARE(column(id, QStringLiteral("xID_NS")).toInt(), 9);
    QCOMPARE(column(id, QStringLiteral("FileGUID")).toString(), guid);
    QCOMPARE(column(id, QStringLiteral("DateCreate")).toString(), QStringLiteral("2024-01-01T10:00:00"));
    QCOMPARE(column(id, QStringLiteral("id_User_F")).toInt(), m_ivanovId);
    QCOMPARE(column(id, QStringLiteral("id_User_L")).toInt(), m_petrovId);
    // LastEdit was set back by the direct update, so a text comparison with the literal shows the
    // save rewrote it with the clock's time.
    QVERIFY(column(id, QStringLiteral("LastEdit")).toString() > QStringLiteral("2025"));
    QCOMPARE(column(id, QStringLiteral("Comment")).toString(), QStringLiteral("Новое описание"));
    QCOMPARE(column(id, QStringLiteral("OrigName")).toString(), QStringLiteral("акт.docx")); // the name part
    // Null in argument 30 clears the stored amount instead of keeping it.
    QVERIFY(column(id, QStringLiteral("Adv_Digit1")).isNull());
    // xVers is a read mark of each user's own: a save sets none.
    QCOMPARE(m_server->value(QStringLiteral("SELECT count(*) FROM FileRead WHERE id_File = ?"), {id}).toInt(), 0);

    // No file name: "" and Null stay apart.
    for (const QVariant &name : {QVariant(QStringLiteral("")), QVariant()}) {
        // Both passes update the same record, so the second shows Null replacing the empty string
        // the first stored.
        o = save(*m_ivanov, {{1, id}, {27, name}});
        QVERIFY2(o.refusal.isEmpty(), qPrintable(o.refusal));
        const QVariant stored = column(id, QStringLiteral("OrigName"));
        // Both the Null state and the text must match, so an empty name is never folded into Null
        // or back.
        QCOMPARE(stored.isNull(), name.isNull());
        QCOMPARE(stored.toString(), name.toString());
    }
}

// Each argument's kinds: the ones taken, and a value of the wrong kind refused with its position.
void TestServerFileCard::argumentKinds()
{
    // One case: changes applied to a new A file and the argument position its refusal must name.
    struct Row
    {
        const char *what;
        Changes changes;
        int refusedAt; // 0: taken
    };
    // Taken cases create new A files that stay in the database; refused ones must leave Files as
    // it was. A mail date may be a date or ISO wall-clock text but not other text, the new-content
    // flag takes a bool or 1 but not 2 or text, a sum takes an integer or a float but not text or
    // a bool, and a size of 5 shifted left 32 bits, 21474836480, is taken.
    const QList<Row> table{
        {"id as a text", {{1, QStringLiteral("один")}}, 1},
        {"mail date as a date", {{2, QDate(2024, 1, 2)}}, 0},
        {"mail date as wall-clock text", {{2, QStringLiteral("2024-01-02T03:04:05")}}, 0},
        {"mail date as other text", {{2, QStringLiteral("вчера")}}, 2},
        {"sender as a number", {{3, 12}}, 3},
        {"subject as a flag", {{6, true}}, 6},
        {"business as a text", {{7, QStringLiteral("A")}}, 7},
        {"document type as a fraction", {{8, 1.5}}, 8},
        {"kind of activity 5 as a text", {{13, QStringLiteral("x")}}, 13},
        {"number as a number", {{18, 12}}, 18},
        {"document date as a number", {{19, 45000}}, 19},
        {"new content as 1", {{21, 1}}, 0},
        {"new content as 2", {{21, 2}}, 21},
        {"new content as a text", {{21, QStringLiteral("1")}}, 21},
        {"sum as an integer", {{22, 100}}, 0},
        {"sum as a float", {{22, 12.5}}, 0},
        {"sum as a text", {{22, QStringLiteral("12,5")}}, 22},
        {"sum as a flag", {{22, true}}, 22},
        {"read mark as a text", {{26, QStringLiteral("да")}}, 26},
        {"file name as a number", {{27, 1}}, 27},
        {"size beyond 32 bits", {{29, qint64(5) << 32}}, 0},
        {"size as a fraction", {{29, 0.5}}, 29},
        {"amount 10 as a text", {{39, QStringLiteral("1")}}, 39},
        {"date 10 as a text", {{49, QStringLiteral("завтра")}}, 49},
        {"extra entry 10 as a text", {{59, QStringLiteral("x")}}, 59},
    };
    // Dumped per case because every taken case adds a row.
    for (const Row &r : table) {
        const QString before = files();
        const Outcome o = save(*m_ivanov, r.changes);
        if (r.refusedAt) {
            QVERIFY2(o.refusal == badArg(r.refusedAt), qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(r.what), o.refusal)));
            QVERIFY2(files() == before, r.what);
        } else {
            QVERIFY2(o.refusal.isEmpty(), qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(r.what), o.refusal)));
        }
    }
}

// The record's own refusals, each with its text and nothing written.
void TestServerFileCard::refusals()
{
    // One record to update later and one marked deleted directly in the database, past the server.
    const int live = save(*m_ivanov, {}).result.toInt();
    const int deleted = save(*m_ivanov, {}).result.toInt();
    m_server->exec(QStringLiteral("UPDATE Files SET Deleted = 1 WHERE id_File = ?"), {deleted});
    // A file of business B, which ivanov cannot reach.
    const int ofB = m_server->addFile(m_nsB);
    QVERIFY(live > 0 && deleted > 0);
    struct Row
    {
        const char *what;
        Changes changes;
        QString refusal;
    };
    // 256 characters, one over the 255 every text argument must keep.
    const QString longText(256, u'Ж');
    // Ids 999999, 0 and Null all read as a missing file, while business 0 reads the same as no
    // business given; every refusal is compared as its whole text.
    const QList<Row> table{
        {"unknown file", {{1, 999999}}, kNotFound},
        {"id 0", {{1, 0}}, kNotFound},
        {"Null id", {{1, QVariant()}}, kNotFound},
        {"deleted file", {{1, deleted}}, QStringLiteral("Файл удалён, его нельзя изменить")},
        {"file of a business out of reach", {{1, ofB}}, kNoBusiness},
        {"new file without business", {{7, QVariant()}}, QStringLiteral("Не указан бизнес нового файла")},
        {"new file in business 0", {{7, 0}}, QStringLiteral("Не указан бизнес нового файла")},
        {"new file in a business out of reach", {{7, m_nsB}}, kNoBusiness},
        {"same seller and buyer", {{15, m_romashka}},
         QStringLiteral("нельзя указвать одно юрлицо и как продавца, и как покупателя.")},
        {"sender over 255", {{3, longText}}, QStringLiteral("Отправитель письма длиннее 255 знаков")},
        {"sender's name over 255", {{4, longText}}, QStringLiteral("Имя отправителя письма длиннее 255 знаков")},
        {"recipients over 255", {{5, longText}}, QStringLiteral("Получатели письма длиннее 255 знаков")},
        {"subject over 255", {{6, longText}}, QStringLiteral("Тема письма длиннее 255 знаков")},
        {"number over 255", {{18, longText}}, QStringLiteral("Номер документа длиннее 255 знаков")},
        {"description over 255", {{25, longText}}, QStringLiteral("Описание длиннее 255 знаков")},
        {"file information over 255", {{28, longText}}, QStringLiteral("Сведения о файле длиннее 255 знаков")},
    };
    // One dump for the whole table, since no case may write anything.
    const QString before = files();
    for (const Row &r : table) {
        const Outcome o = save(*m_ivanov, r.changes);
        QVERIFY2(o.refusal == r.refusal, qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(r.what), o.refusal)));
    }
    QCOMPARE(files(), before);
    // 255 characters pass.
    const Outcome o = save(*m_ivanov, {{1, live}, {25, QString(255, u'Ж')}});
    QVERIFY2(o.refusal.isEmpty(), qPrintable(o.refusal));
}

// Entry ids: live, of their own dictionary, of the file's business or shared; what is stored
// passes unchanged even when its entry has been deleted since.
void TestServerFileCard::entries()
{
    struct Row
    {
        const char *what;
        Changes changes;
        QString refusal; // empty: saved
        TSocketConnection *as = nullptr; // ivanov unless told
    };
    // Petrov reaches business C too: its entries pass the dispatcher and meet the save's check.
    const int docC = entry(100, QStringLiteral("Накладная"), m_nsC, QStringLiteral("Нак"));
    const int caC = entry(300, QStringLiteral("ООО Клён"), m_nsC, QStringLiteral("Клён"));
    const int wrongDictionary = m_dic2; // an entry of the extra dictionary 5002
    // An entry of a business the caller cannot reach gives the business-access refusal, while one
    // of a business the caller reaches but not the file's gives the field's entry refusal. The
    // case making a new file in C clears the A-only arguments 9, 15 and 24 so every link is of C,
    // shared or Null.
    const QList<Row> table{
        {"shared kind of activity", {{10, m_wtShared}}, QString()},
        {"shared currency", {{23, m_rouble}}, QString()},
        {"a second kind of activity", {{11, m_wtTaxes}}, QString()},
        {"document type of a business out of reach", {{8, m_docB}}, kNoBusiness},
        {"document type of another business", {{8, docC}}, badEntry("Тип документа"), m_petrov.get()},
        {"seller of another business", {{14, caC}}, badEntry("Продавец"), m_petrov.get()},
        {"seller of another business, new file there", {{7, m_nsC}, {8, docC}, {9, QVariant()}, {14, caC}, {15, QVariant()},
                                                         {24, QVariant()}}, QString(), m_petrov.get()},
        {"a counterparty as document type", {{8, m_romashka}}, badEntry("Тип документа")},
        {"a document type as kind 3", {{11, m_docA}}, badEntry("Тематика 3")},
        {"seller of a business out of reach", {{14, m_caB}}, kNoBusiness},
        {"deleted buyer", {{15, m_caDeleted}}, badEntry("Покупатель")},
        {"unknown third party", {{16, 999999}}, badEntry("Третья сторона")},
        {"fourth party 0", {{17, 0}}, badEntry("Четвёртая сторона")},
        {"a counterparty as currency", {{23, m_lutik}}, badEntry("Валюта")},
        {"a kind of activity as state", {{24, m_wtAudit}}, badEntry("Статус")},
        {"extra entry of the wrong dictionary", {{50, wrongDictionary}}, badEntry("Дополнительный справочник 1")},
        {"extra entry of its dictionary", {{51, m_dic2}}, QString()},
    };
    // as picks the session; a null pointer means ivanov.
    for (const Row &r : table) {
        const QString before = files();
        const Outcome o = save(r.as ? *r.as : *m_ivanov, r.changes);
        QVERIFY2(o.refusal == r.refusal, qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(r.what), o.refusal)));
        // Only refused cases are checked for no write; taken ones add rows.
        if (!r.refusal.isEmpty())
            QVERIFY2(files() == before, r.what);
    }

    // A file whose buyer was deleted after it was named: saved again as it stands, it keeps
    // him; another deleted entry is refused.
    const int stale = entry(300, QStringLiteral("ООО Уходящая"), m_nsA, QStringLiteral("Уходящая"));
    const int id = save(*m_ivanov, {{15, stale}}).result.toInt();
    QVERIFY(id > 0);
    m_server->exec(QStringLiteral("UPDATE Obj SET Deleted = 1 WHERE id_Obj = ?"), {stale});
    // Resending the buyer the record already holds is taken though the entry is now deleted; the
    // same entry as third party, argument 16, is refused because that field did not hold it.
    Outcome o = save(*m_ivanov, {{1, id}, {15, stale}});
    QVERIFY2(o.refusal.isEmpty(), qPrintable(o.refusal));
    // id_Bayer is the column behind argument 15.
    QCOMPARE(column(id, QStringLiteral("id_Bayer")).toInt(), stale);
    o = save(*m_ivanov, {{1, id}, {16, stale}});
    QCOMPARE(o.refusal, badEntry("Третья сторона"));
    // Cleared: Null is always taken.
    o = save(*m_ivanov, {{1, id}, {15, QVariant()}});
    QVERIFY2(o.refusal.isEmpty(), qPrintable(o.refusal));
    QVERIFY(column(id, QStringLiteral("id_Bayer")).isNull());
}

void TestServerFileCard::calcNameRule_data()
{
    // Each row fixes the template, document number, seller text and original name; the other links
    // are constants in calcNameRule.
    QTest::addColumn<QString>("tmpl");
    QTest::addColumn<QString>("docNum");
    QTest::addColumn<QString>("seller");
    QTest::addColumn<QString>("origName");
    QTest::addColumn<QString>("expected"); // a null string: Null

    // All seven links in one template, separated by semicolons so their order shows.
    const QString seven = QStringLiteral("[Дата документа];[Номер документа];[Тип документа];[Тематика];[Статус];"
                                         "[Покупатель];[Продавец]");
    // The date is written dd.MM.yyyy and the original name's extension follows the expanded
    // template: Ромашка then .pdf.
    QTest::newRow("seven links") << seven << "12-А" << "Ромашка" << "скан.pdf"
                                 << "05.03.2024;12-А;Дог;Ауд;Подп;Лютик;Ромашка.pdf";
    // Empty values vanish and the text around them stays: № plus nothing, " от ", nothing and "."
    // then ".pdf" give "№ от ..pdf".
    QTest::newRow("empty values expand to nothing") << "№[Номер документа] от [Продавец]." << "" << "" << "a.pdf"
                                                    << "№ от ..pdf";
    // A link is expanded only with its exact spelling, case and both brackets; the others stay as
    // written.
    QTest::newRow("other text stays, unknown links too") << "Док [Номер] [номер документа] [Номер документа"
                                                         << "1" << "" << "a.txt" << "Док [Номер] [номер документа] [Номер документа.txt";
    // Expansion is one pass: a value that looks like a link is copied as is.
    QTest::newRow("a value holding a link is not expanded") << "[Номер документа]" << "[Продавец]" << "Ромашка" << "a.txt"
                                                            << "[Продавец].txt";
    // Backslash, slash, colon, star, question mark, quote, less, greater and bar each become an
    // underscore.
    QTest::newRow("the nine characters") << "[Номер документа]" << "a\\b/c:d*e?f\"g<h>i|j" << "" << "x.doc"
                                         << "a_b_c_d_e_f_g_h_i_j.doc";
    // Tab, byte 0x01 and U+202E each become an underscore: a, tab, b, 0x01, c, U+202E, fdp give
    // a_b_c_fdp.
    QTest::newRow("control characters and bidirectional marks") << "[Номер документа]"
                                                                << QString::fromUtf8("a\tb\x01" "c\u202Efdp") << "" << "x.exe"
                                                                << "a_b_c_fdp.exe";
    // Blank runs collapse to one and edge blanks go before the extension is added: "№ 1 от" then
    // ".pdf".
    QTest::newRow("blanks simplified") << "  №[Номер документа]   от  [Продавец]  " << " 1 " << "" << "x.pdf" << "№ 1 от.pdf";
    // The extension is taken after the last dot of the name part only, so a dot in a folder gives
    // none and tar.gz keeps only gz.
    QTest::newRow("no extension") << "[Номер документа]" << "1" << "" << "README" << "1";
    QTest::newRow("extension after the last dot") << "[Номер документа]" << "1" << "" << "архив.tar.gz" << "1.gz";
    QTest::newRow("dot in a folder only") << "[Номер документа]" << "1" << "" << "C:\\v1.0\\README" << "1";
    QTest::newRow("Unix path") << "[Номер документа]" << "1" << "" << "/home/u/v1.0/отчёт.xlsx" << "1.xlsx";
    // The extension keeps its case.
    QTest::newRow("Windows path") << "[Номер документа]" << "1" << "" << "C:\\Документы\\отчёт.DOCX" << "1.DOCX";
    // A drive letter with its colon is dropped like a folder.
    QTest::newRow("drive only") << "[Номер документа]" << "1" << "" << "C:скан.jpg" << "1.jpg";
    QTest::newRow("no file name") << "[Номер документа]" << "1" << "" << "" << "1";
    // 33 characters after the dot do not count as an extension, so nothing is added.
    QTest::newRow("an extension of 33 characters is none") << "[Номер документа]" << "1" << ""
                                                           << "a." + QString(33, u'x') << "1";
    // A name of dots only becomes one underscore, with or without an extension after it.
    QTest::newRow("dots only") << "[Номер документа]" << ".." << "" << "" << "_";
    QTest::newRow("dots only with an extension") << "[Номер документа]" << "." << "" << "a.pdf" << "_.pdf";
    // A template that expands to nothing gives a null string, as do an empty and a null template;
    // calcNameRule tells null from empty.
    QTest::newRow("expands to nothing") << "[Номер документа] " << "" << "" << "a.pdf" << QString();
    QTest::newRow("empty template") << "" << "1" << "" << "a.pdf" << QString();
    QTest::newRow("Null template") << QString() << "1" << "" << "a.pdf" << QString();
    // Cut to 255 in all: 250 letters plus the five characters of .docx.
    QTest::newRow("long name cut keeping the extension") << "[Номер документа]" << QString(300, u'Ж') << "" << "a.docx"
                                                         << QString(250, u'Ж') + ".docx";
    // 249 letters then two surrogate pairs: a cut at 250 would fall inside the first pair, so the
    // whole pair goes and 249 letters remain.
    QTest::newRow("cut never splits a pair") << "[Номер документа]" << QString(249, u'Ж') + QStringLiteral("😀😀")
                                             << "" << "a.docx" << QString(249, u'Ж') + ".docx";
    // The first 250 characters end in the blank, which is then dropped, leaving 249 letters before
    // .docx.
    QTest::newRow("cut at a blank") << "[Номер документа]" << QString(249, u'Ж') + QStringLiteral(" ЖЖ") << "" << "a.docx"
                                    << QString(249, u'Ж') + ".docx";
}

// The rule itself, through the routine every writer of file records calls.
void TestServerFileCard::calcNameRule()
{
    QFETCH(QString, tmpl);
    QFETCH(QString, docNum);
    QFETCH(QString, seller);
    QFETCH(QString, origName);
    QFETCH(QString, expected);
    // Date, number, document type, kind of activity, state, buyer and seller, in the order
    // FileNameLinks takes them, the same order demoNamesFollowTheRule passes.
    const srv::FileNameLinks links{QDate(2024, 3, 5), docNum, QStringLiteral("Дог"), QStringLiteral("Ауд"),
                                   QStringLiteral("Подп"), QStringLiteral("Лютик"), seller};
    const QString name = srv::calcFileName(tmpl, links, origName);
    QCOMPARE(name, expected);
    // QString equality treats null and empty as equal, so nullness is compared on its own.
    QCOMPARE(name.isNull(), expected.isNull());
    // Whatever the input, the result fits in 255 characters.
    QVERIFY(name.size() <= 255);
}

// Every save computes the name from the business's current template and the entries' file
// texts (the name when the file text is blank); a Null template gives Null.
// The name part is stored in the one clean form of every stored name (the upload's too): no
// control or direction characters, never "." or "..", at most 255 characters with its extension.
void TestServerFileCard::origNameStoredClean()
{
    struct Row
    {
        QString sent;
        QString stored; // "%1": the record's id
    };
    // Folders are dropped, each control or direction character becomes an underscore (newline and
    // escape give the two in the first row), a name of .. is replaced by one built from the
    // record's id, and a long name is cut to 250 characters plus its extension.
    const QList<Row> table{
        {QStringLiteral("C:\\Users\\a\\evil\n\x1b[31mred\x07.txt"), QStringLiteral("evil__[31mred_.txt")},
        {QStringLiteral("invoice\u202Egpj.exe"), QStringLiteral("invoice_gpj.exe")},
        {QStringLiteral("/home/a/.."), QStringLiteral("Файл_%1")},
        {QString(300, u'ж') + QStringLiteral(".docx"), QString(250, u'ж') + QStringLiteral(".docx")},
    };
    for (const Row &row : table) {
        Outcome o = save(*m_ivanov, {{27, row.sent}});
        QVERIFY2(o.refusal.isEmpty(), qPrintable(o.refusal));
        const int id = o.result.toInt();
        // Only the replacement name depends on the id, so it is filled in after the insert returns
        // one.
        const QString expected = row.stored.contains(QLatin1String("%1")) ? row.stored.arg(id) : row.stored;
        QCOMPARE(column(id, QStringLiteral("OrigName")).toString(), expected);
        // An update stores the same form.
        o = save(*m_ivanov, {{1, id}, {27, row.sent}});
        QVERIFY2(o.refusal.isEmpty(), qPrintable(o.refusal));
        QCOMPARE(column(id, QStringLiteral("OrigName")).toString(), expected);
    }
}

// Rewrites business A's template in the database between saves, showing each save reads the
// current one; kTemplate is put back at the end so later saves here see it again.
void TestServerFileCard::calcNameOnSave()
{
    const QString seven = QStringLiteral("[Дата документа] [Номер документа] [Тип документа] [Тематика] [Статус] "
                                         "[Покупатель] [Продавец]");
    m_server->exec(QStringLiteral("UPDATE NS SET FileNameRules = ? WHERE id_NS = ?"), {seven, m_nsA});
    // Only the name part and its upper-case extension come from argument 27; the other links are
    // the file texts of unEdit's entries.
    Outcome o = save(*m_ivanov, {{27, QStringLiteral("C:\\скан.PDF")}});
    QVERIFY2(o.refusal.isEmpty(), qPrintable(o.refusal));
    const int id = o.result.toInt();
    QCOMPARE(column(id, QStringLiteral("CalcName")).toString(),
             QStringLiteral("05.03.2024 12-А Дог Ауд Подп Лютик Ромашка.PDF"));

    // The first kind of activity set, its name when its file text is blank; a new template
    // counts at the next save.
    m_server->exec(QStringLiteral("UPDATE NS SET FileNameRules = '[Тематика]: [Статус]' WHERE id_NS = ?"), {m_nsA});
    // Argument 9 is cleared and 10 set to the entry with a blank file text, so the first kind of
    // activity set is that one and its name is used; state is cleared and expands to nothing:
    // "Налоги: " loses its blank and its colon becomes an underscore, and a name without a dot
    // adds no extension.
    o = save(*m_ivanov, {{1, id}, {9, QVariant()}, {10, m_wtTaxes}, {24, QVariant()}, {27, QStringLiteral("скан")}});
    QVERIFY2(o.refusal.isEmpty(), qPrintable(o.refusal));
    QCOMPARE(column(id, QStringLiteral("CalcName")).toString(), QStringLiteral("Налоги_"));

    // A Null template gives a Null CalcName.
    m_server->exec(QStringLiteral("UPDATE NS SET FileNameRules = NULL WHERE id_NS = ?"), {m_nsA});
    o = save(*m_ivanov, {{1, id}});
    QVERIFY2(o.refusal.isEmpty(), qPrintable(o.refusal));
    QVERIFY(column(id, QStringLiteral("CalcName")).isNull());
    m_server->exec(QStringLiteral("UPDATE NS SET FileNameRules = ? WHERE id_NS = ?"), {kTemplate, m_nsA});
}

// The demo archive names its files with the same routine, from the entries' file texts.
void TestServerFileCard::demoNamesFollowTheRule()
{
    // A server with its own database, filled by the demo generator rather than through the save.
    TestServer demo;
    srv::SeedOptions options;
    options.files = 60;
    options.counterparties = 10;
    srv::seedDemo(demo.db(), options);
    QSqlQuery q(demo.db());
    // Joins each file to its business's template and to the FileName and ObjName of its five
    // linked entries; left joins keep files whose links are Null.
    QVERIFY(q.exec(QStringLiteral(
        "SELECT f.CalcName, n.FileNameRules, f.DocDate, f.DocNum, f.OrigName,"
        " dt.FileName, dt.ObjName, w.FileName, w.ObjName, st.FileName, st.ObjName,"
        " b.FileName, b.ObjName, s.FileName, s.ObjName"
        " FROM Files f JOIN NS n ON n.id_NS = f.id_NS"
        " LEFT JOIN Obj dt ON dt.id_Obj = f.id_DocType LEFT JOIN Obj w ON w.id_Obj = f.id_WorkType"
        " LEFT JOIN Obj st ON st.id_Obj = f.id_State LEFT JOIN Obj b ON b.id_Obj = f.id_Bayer"
        " LEFT JOIN Obj s ON s.id_Obj = f.id_Seller")));
    int n = 0;
    while (q.next()) {
        // Column i is an entry's FileName and i+1 its ObjName; entryFileText yields the text a
        // link to that entry expands to.
        auto text = [&](int i) { return srv::entryFileText(q.value(i).toString(), q.value(i + 1).toString()); };
        // DocDate is ISO text, so its first ten characters are the date.
        const srv::FileNameLinks links{QDate::fromString(q.value(2).toString().left(10), Qt::ISODate), q.value(3).toString(),
                                       text(5), text(7), text(9), text(11), text(13)};
        QCOMPARE(q.value(0).toString(), srv::calcFileName(q.value(1).toString(), links, q.value(4).toString()));
        ++n;
    }
    // Every seeded file was checked: the count equals options.files.
    QCOMPARE(n, 60);
}

// Inside a client bracket the save is the bracket's: a rollback takes the new record back,
// and a refused save leaves the bracket going.
void TestServerFileCard::insideBracket()
{
    // Count taken before the bracket to compare after its rollback and commit.
    const int count = m_server->value(QStringLiteral("SELECT count(*) FROM Files")).toInt();
    m_ivanov->Call(QStringLiteral("BeginTruns"));
    QVERIFY(save(*m_ivanov, {}).result.toInt() > 0);
    // A refused save inside the bracket must leave it open; the rollback still has the earlier
    // insert to undo.
    QCOMPARE(save(*m_ivanov, {{1, 999999}}).refusal, kNotFound);
    m_ivanov->Call(QStringLiteral("RollbackTrans"));
    // The rollback removed the record saved inside the bracket.
    QCOMPARE(m_server->value(QStringLiteral("SELECT count(*) FROM Files")).toInt(), count);

    m_ivanov->Call(QStringLiteral("BeginTruns"));
    // Here the refusal comes first, and the later save and the commit still go through.
    QCOMPARE(save(*m_ivanov, {{1, 999999}}).refusal, kNotFound);
    const int id = save(*m_ivanov, {}).result.toInt();
    m_ivanov->Call(QStringLiteral("CommitTrans"));
    QVERIFY(id > 0);
    QCOMPARE(m_server->value(QStringLiteral("SELECT count(*) FROM Files")).toInt(), count + 1);
}

// dsFileProp: -1 gives one row of Nulls; a file that is not there is refused; xVers is the
// read mark of "@id_User" (the session's user unless an administrator names another).
void TestServerFileCard::fileProp()
{
    QString refusal;
    QStringList names;
    // -1 asks for a blank record: one row of 102 fields, each invalid or Null.
    const QList<QVariantList> empty = fileProp(*m_ivanov, -1, m_ivanovId, &refusal, &names);
    QVERIFY2(refusal.isEmpty(), qPrintable(refusal));
    QCOMPARE(names.size(), 102);
    QCOMPARE(empty.size(), 1);
    QCOMPARE(empty.first().size(), 102);
    for (int i = 0; i < 102; ++i)
        QVERIFY2(!empty.first().at(i).isValid() || empty.first().at(i).isNull(), qPrintable(names.at(i)));

    // A live record to read, one marked deleted directly, and one of business B.
    const int id = save(*m_ivanov, {}).result.toInt();
    const int deleted = save(*m_ivanov, {}).result.toInt();
    m_server->exec(QStringLiteral("UPDATE Files SET Deleted = 1 WHERE id_File = ?"), {deleted});
    const int ofB = m_server->addFile(m_nsB);
    // Unlike the save, the provider reports a deleted file as not found rather than with its own
    // refusal.
    const struct
    {
        const char *what;
        QVariant id;
        QString refusal;
    } missing[] = {
        {"unknown", 999999, kNotFound}, {"0", 0, kNotFound},          {"Null", QVariant(), kNotFound},
        {"deleted", deleted, kNotFound}, {"out of reach", ofB, kNoBusiness},
    };
    for (const auto &m : missing) {
        fileProp(*m_ivanov, m.id, m_ivanovId, &refusal);
        QVERIFY2(refusal == m.refusal, qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(m.what), refusal)));
    }

    // The record with its links' names; ivanov has read it, petrov not.
    m_ivanov->Call(QStringLiteral("VX_FileSetRead"), {id, QVariant()});
    names.clear();
    QList<QVariantList> rows = fileProp(*m_ivanov, id, m_ivanovId, &refusal, &names);
    QVERIFY2(refusal.isEmpty(), qPrintable(refusal));
    QCOMPARE(rows.size(), 1);
    // Looks a field up by the names fileProp filled; name must be one of them.
    auto field = [&](const QList<QVariantList> &r, const char *name) { return r.first().at(names.indexOf(QLatin1String(name))); };
    QCOMPARE(field(rows, "id_File").toInt(), id);
    QCOMPARE(field(rows, "SellerName").toString(), QStringLiteral("ООО Ромашка"));
    QCOMPARE(field(rows, "WorkTypeName1").toString(), QStringLiteral("Аудит"));
    // xVers is 1 once the user has read the file and 0 before.
    QCOMPARE(field(rows, "xVers").toInt(), 1);
    QCOMPARE(field(fileProp(*m_petrov, id, m_petrovId, &refusal), "xVers").toInt(), 0);
    QCOMPARE(field(fileProp(*m_petrov, id, QVariant(), &refusal), "xVers").toInt(), 0); // Null: his own
    // A non-administrator naming another user is refused.
    fileProp(*m_petrov, id, m_ivanovId, &refusal);
    QCOMPARE(refusal, QStringLiteral("Нет доступа к данным другого пользователя"));
    // root may name either user and sees that user's own mark.
    QCOMPARE(field(fileProp(*m_admin, id, m_ivanovId, &refusal), "xVers").toInt(), 1);
    QCOMPARE(field(fileProp(*m_admin, id, m_petrovId, &refusal), "xVers").toInt(), 0);
}

// Creates a QCoreApplication and runs every slot of the test object.
QTEST_GUILESS_MAIN(TestServerFileCard)
#include "tst_server_filecard.moc"
