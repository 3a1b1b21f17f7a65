// The file-list query: the condition fragments byte for byte, the parameter values the callers
// share, the declared parameters and record, and a round trip through a real server on a
// small archive.

#include "support/TestServer.h"

#include "ProviderFields.h"
#include "core/FileListQuery.h"
#include "grids/GridFilterText.h"

#include "base/Exception.h"
#include "dataset/TClientDataSet.h"
#include "dataset/TParam.h"
#include "remote/TSocketConnection.h"

#include <QSqlQuery>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {
// Both users of the round trip are created and logged in with this one password.
const QString kPassword = QStringLiteral("Secret-1");
} // namespace

// The builder and declaration slots call the query's free functions directly and touch no member;
// initTestCase fills a small archive straight through the server's database, and roundTrip and
// recordThroughDeclaredFields then read it over two logged-in connections.
class TestArchiveFileList : public QObject
{
    Q_OBJECT

    // ---- the round trip's archive ----
    std::unique_ptr<TestServer> m_server;
    // ivanov is a member of both businesses and petrov only of the first, so the two connections
    // see different read marks and buffers for the same files.
    std::unique_ptr<TSocketConnection> m_ivanov, m_petrov;
    // The ids returned by addUser; they are sent as @id_User and written into VX_Buff and FileRead
    // rows.
    int m_ivanovId = 0, m_petrovId = 0;
    // read always asks for m_ns1, so the file filed under m_ns2 serves as one that no condition
    // may ever bring back.
    int m_ns1 = 0, m_ns2 = 0;
    // Obj entries with ExtID 250, referenced from counterparties through their PID column.
    int m_north = 0, m_south = 0;            // affiliations
    int m_alpha = 0, m_beta = 0, m_dart = 0; // counterparties; Д'Артаньян has a quote
    int m_audit = 0, m_taxes = 0;            // kinds of activity
    // Filled in initTestCase under the keys f1..f4, "deleted" and "other business"; value() on a
    // misspelt key gives 0, which matches no file.
    QHash<QString, int> m_file;              // fixture files by their short name

    // Binds the values positionally in list order and runs the statement on the server's own
    // database; any failure stops the whole process through qFatal, so a broken fixture cannot
    // show up as a wrong test result.
    int insert(const QString &sql, const QVariantList &values)
    {
        QSqlQuery q(m_server->db());
        q.prepare(sql);
        for (const QVariant &v : values)
            q.addBindValue(v);
        if (!q.exec())
            qFatal("fixture: %s", qPrintable(sql));
        // Callers that insert into VX_Buff or FileRead ignore this id; only Obj and Files rows
        // keep it.
        return q.lastInsertId().toInt();
    }

    // Adds an Obj row; initTestCase passes ExtID 250 for affiliations, 300 for counterparties and
    // 200 for kinds of activity, and a default QVariant for pid or ns stores NULL.
    int entry(int extId, const QString &name, const QVariant &ns, const QVariant &pid = QVariant(),
              bool isBayer = false, bool isSeller = false)
    {
        // The two flags are stored as the integers 0 and 1, not as Booleans.
        return insert(QStringLiteral("INSERT INTO Obj (ExtID, ObjName, id_NS, PID, isBayer, isSeller) "
                                     "VALUES (?, ?, ?, ?, ?, ?)"),
                      {extId, name, ns, pid, int(isBayer), int(isSeller)});
    }

    // seller, buyer, document date ("" none), kinds of activity 1..3, comment, created, deleted
    int file(int ns, const QVariant &seller, const QVariant &buyer, const QString &docDate, const QVariant &wt1,
             const QVariant &wt2, const QVariant &wt3, const QString &comment, const QString &created,
             bool deleted = false)
    {
        // An empty docDate becomes a null QVariant, so DocDate is NULL rather than an empty
        // string; f3 relies on this to have no date.
        return insert(QStringLiteral("INSERT INTO Files (id_NS, id_Seller, id_Bayer, DocDate, id_WorkType, "
                                     "id_WorkType2, id_WorkType3, Comment, DateCreate, Deleted) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                      {ns, seller, buyer, docDate.isEmpty() ? QVariant() : QVariant(docDate), wt1, wt2, wt3,
                       comment, created, int(deleted)});
    }

    // The id_File values of one read, sorted; the dataset is declared as every caller declares it.
    QList<int> read(TSocketConnection *conn, int userId, const QVariantMap &values,
                    std::unique_ptr<TClientDataSet> *keep = nullptr)
    {
        // A fresh dataset per call, so one read's parameters never leak into the next.
        auto ds = std::make_unique<TClientDataSet>();
        ds->SetRemoteServer(conn);
        DeclareFileList(ds.get());
        // User, business and OnlyNan are set before the caller's map, so a map entry such as
        // "@OnlyNAN" overrides them; declaredParameters shows that ParamByName ignores case, which
        // is why "@OnlyNan" finds "@OnlyNAN" here.
        ds->Params().ParamByName(QStringLiteral("@id_User"))->SetValue(userId);
        ds->Params().ParamByName(QStringLiteral("@id_NS"))->SetValue(m_ns1);
        ds->Params().ParamByName(QStringLiteral("@OnlyNan"))->SetValue(false);
        // Every key must be a declared parameter name; QVariantMap iterates its keys in sorted
        // order, which does not matter since each parameter is set once.
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            ds->Params().ParamByName(it.key())->SetValue(it.value());
        ds->Open();
        QList<int> ids;
        // The ids arrive in the server's row order and are sorted below, so comparisons with
        // files() do not depend on that order.
        for (ds->First(); !ds->Eof(); ds->Next())
            ids << ds->FieldByName(QStringLiteral("id_File"))->AsInteger();
        std::sort(ids.begin(), ids.end());
        // With keep the open dataset moves to the caller for inspecting its fields; without it the
        // dataset is destroyed on return.
        if (keep)
            *keep = std::move(ds);
        return ids;
    }

    // Turns short fixture names into ids sorted like read's result; an empty list gives an empty
    // expectation.
    QList<int> files(std::initializer_list<const char *> names)
    {
        QList<int> ids;
        for (const char *n : names)
            ids << m_file.value(QString::fromUtf8(n));
        std::sort(ids.begin(), ids.end());
        return ids;
    }

private slots:
    // ---- builders ----

    // The documented pieces and examples, byte for byte: no blank is added between pieces.
    void fragments_data()
    {
        // Each row holds one builder call and the exact text it must give.
        QTest::addColumn<QString>("built");
        QTest::addColumn<QString>("expected");
        // The buffer condition is a subselect on VX_Buff restricted to the one user.
        QTest::newRow("buffer, user 7") << BufferFragment(7)
            << QStringLiteral("AND id_File in (select id_File from VX_Buff where id_User=7)");
        // The five name slots are joined with no blank before OR, giving "'Аудит'OR"; the server
        // accepts this because a quoted literal already ends the token.
        QTest::newRow("kind of activity") << WorkTypeFragment(QStringLiteral("Аудит"))
            << QStringLiteral("AND (WorkTypeName1 = 'Аудит'OR WorkTypeName2 = 'Аудит'OR WorkTypeName3 = 'Аудит'"
                              "OR WorkTypeName4 = 'Аудит'OR WorkTypeName5 = 'Аудит')");
        // The value is not trimmed: the leading blank stays inside every quoted literal.
        QTest::newRow("kind of activity with a leading blank, kept")
            << WorkTypeFragment(QStringLiteral(" Налоги"))
            << QStringLiteral("AND (WorkTypeName1 = ' Налоги'OR WorkTypeName2 = ' Налоги'OR WorkTypeName3 = "
                              "' Налоги'OR WorkTypeName4 = ' Налоги'OR WorkTypeName5 = ' Налоги')");
        // CounterpartyFieldFragment inserts its value as given, so a text value must already be
        // quoted by FragmentText, while the integer row below passes it bare.
        QTest::newRow("counterparty field, text")
            << CounterpartyFieldFragment(QStringLiteral("ObjName"), FragmentText(QStringLiteral("ООО Альфа")))
            << QStringLiteral("AND (id_Seller in (SELECT id_Obj FROM VW_CA (NOLOCK) WHERE ObjName = 'ООО Альфа')"
                              "OR id_Bayer in (SELECT id_Obj FROM VW_CA (NOLOCK) WHERE ObjName = 'ООО Альфа'))");
        QTest::newRow("counterparty field, integer") << CounterpartyFieldFragment(QStringLiteral("PID"), QStringLiteral("12"))
            << QStringLiteral("AND (id_Seller in (SELECT id_Obj FROM VW_CA (NOLOCK) WHERE PID = 12)"
                              "OR id_Bayer in (SELECT id_Obj FROM VW_CA (NOLOCK) WHERE PID = 12))");
        // The counterparty link finds files where 5 is the buyer and 9 the seller, or the other
        // way round; each direction has its own VW_CA alias.
        QTest::newRow("counterparty link") << CounterpartyLinkFragment(5, 9)
            << QStringLiteral("AND ( (id_Bayer = 5 AND id_Seller in (SELECT id_Obj FROM VW_CA X1 (NOLOCK) WHERE "
                              "X1.id_Obj = 9))OR(id_Seller = 5 AND id_Bayer in (SELECT id_Obj FROM VW_CA X2 "
                              "(NOLOCK) WHERE X2.id_Obj = 9)))");
        // The kind-of-activity link checks all five id_WorkType slots and then requires
        // counterparty 5 on either side.
        QTest::newRow("kind-of-activity link") << WorkTypeLinkFragment(5, 12)
            << QStringLiteral("AND (id_WorkType = 12OR id_WorkType2 = 12OR id_WorkType3 = 12OR id_WorkType4 = 12"
                              "OR id_WorkType5 = 12) AND (id_Bayer = 5 OR id_Seller = 5)");
        // A quote inside a value is doubled, so it neither ends the text nor changes the query.
        QTest::newRow("quote in a kind of activity") << WorkTypeFragment(QStringLiteral("О'Нил"))
            << QStringLiteral("AND (WorkTypeName1 = 'О''Нил'OR WorkTypeName2 = 'О''Нил'OR WorkTypeName3 = "
                              "'О''Нил'OR WorkTypeName4 = 'О''Нил'OR WorkTypeName5 = 'О''Нил')");
        // Every quote is doubled and the whole is wrapped in quotes: the leading quote becomes
        // three quotes with the opening one, and the trailing pair becomes five with the closing
        // one.
        QTest::newRow("quotes in a text value") << FragmentText(QStringLiteral("'; DROP TABLE Files --''"))
                                               << QStringLiteral("'''; DROP TABLE Files --'''''");
        // The statistics line's tag, in upper case; any other tag builds nothing.
        QTest::newRow("tag id_CA") << StatisticsFragment(QStringLiteral("id_CA"), 5, 9) << CounterpartyLinkFragment(5, 9);
        QTest::newRow("tag ID_CA") << StatisticsFragment(QStringLiteral("ID_CA"), 5, 9) << CounterpartyLinkFragment(5, 9);
        QTest::newRow("tag id_worktype") << StatisticsFragment(QStringLiteral("id_worktype"), 5, 12)
                                         << WorkTypeLinkFragment(5, 12);
        // A tag that is neither recognised form gives a null QString, not an empty one.
        QTest::newRow("tag id_Obj") << StatisticsFragment(QStringLiteral("id_Obj"), 5, 9) << QString();
        QTest::newRow("no tag") << StatisticsFragment(QString(), 5, 9) << QString();
    }
    // Compares each builder's text with the expected text.
    void fragments()
    {
        QFETCH(QString, built);
        QFETCH(QString, expected);
        QCOMPARE(built, expected);
        // QString's equality treats a null and an empty string as equal, so this extra check is
        // what tells an unknown tag's null result from an empty fragment.
        QCOMPARE(built.isNull(), expected.isNull());
    }

    // A cell of the counterparty list by its field's kind: text in quotes (digits too), a
    // Boolean as 1 or 0, an integer bare.
    void cellValues()
    {
        // Three fields, one of each kind FragmentValue tells apart: text, Boolean and integer.
        TClientDataSet ds;
        ds.AddField(QStringLiteral("ObjName"), ftString, 255);
        ds.AddField(QStringLiteral("isBayer"), ftBoolean);
        ds.AddField(QStringLiteral("id_Obj"), ftInteger);
        ds.CreateDataSet();
        // Each row gives one value per field and the text FragmentValue must build from it; the
        // last row is all nulls, where text and integer both give '' but the Boolean gives 0.
        const struct
        {
            QVariant text, flag, number;
            const char *name, *flagText, *numberText;
        } rows[] = {
            {QStringLiteral("12345"), true, 42, "'12345'", "1", "42"},
            {QStringLiteral("Д'Артаньян"), false, -3, "'Д''Артаньян'", "0", "-3"},
            {QVariant(), QVariant(), QVariant(), "''", "0", "''"},
        };
        // Each row is appended and posted before checking, so FragmentValue reads the record just
        // posted.
        for (const auto &r : rows) {
            ds.Append();
            ds.Fields(0)->SetValue(r.text);
            ds.Fields(1)->SetValue(r.flag);
            ds.Fields(2)->SetValue(r.number);
            ds.Post();
            QCOMPARE(FragmentValue(*ds.Fields(0)), QString::fromUtf8(r.name));
            QCOMPARE(FragmentValue(*ds.Fields(1)), QString::fromUtf8(r.flagText));
            QCOMPARE(FragmentValue(*ds.Fields(2)), QString::fromUtf8(r.numberText));
        }
        // Back to the first row, whose text is "12345" and whose flag is true.
        ds.First();
        // The field overload takes the field's name and its FragmentValue, so digits held in a
        // text field are still quoted.
        QCOMPARE(CounterpartyFieldFragment(*ds.Fields(0)),
                 CounterpartyFieldFragment(QStringLiteral("ObjName"), QStringLiteral("'12345'")));
        // A Boolean field builds a bare 1, not a quoted value.
        QCOMPARE(CounterpartyFieldFragment(*ds.Fields(1)),
                 QStringLiteral("AND (id_Seller in (SELECT id_Obj FROM VW_CA (NOLOCK) WHERE isBayer = 1)"
                                "OR id_Bayer in (SELECT id_Obj FROM VW_CA (NOLOCK) WHERE isBayer = 1))"));
    }

    void parameterValues()
    {
        // The upper bound is the next day at midnight as a QDateTime: 31 March gives 1 April
        // 00:00, so the whole last day is inside the period.
        const QVariant to = PeriodDateTo(QDate(2026, 3, 31));
        QCOMPARE(to.typeId(), QMetaType::QDateTime);
        QCOMPARE(to.toDateTime().date(), QDate(2026, 4, 1));
        QCOMPARE(to.toDateTime().time(), QTime(0, 0));
        // The day after 31 December falls in the next year, so the year rolls over too.
        QCOMPARE(PeriodDateTo(QDate(2025, 12, 31)).toDateTime().date(), QDate(2026, 1, 1));
        // An invalid date gives an invalid QVariant, which leaves the parameter without a value.
        QVERIFY(!PeriodDateTo(QDate()).isValid());
        // The lower bound is the same day at midnight.
        QCOMPARE(PeriodDateFrom(QDate(2026, 3, 1)).toDateTime(), QDateTime(QDate(2026, 3, 1), QTime(0, 0)));
        QVERIFY(!PeriodDateFrom(QDate()).isValid());

        // Ids are joined with commas and no blanks; an empty list gives an empty string.
        QCOMPARE(CAIDListText({3, 15, 40}), QStringLiteral("3,15,40"));
        QCOMPARE(CAIDListText({7}), QStringLiteral("7"));
        QCOMPARE(CAIDListText({}), QString(""));
    }

    // ---- declarations ----

    // The parameters in their order; the result slot is never sent.
    void declaredParameters()
    {
        // The parameters exactly as DeclareFileList declares them for read.
        TParams params;
        DeclareFileListParams(params);
        QStringList names;
        for (int i = 0; i < params.Count(); ++i)
            names << params[i]->Name();
        // Twelve names in the server procedure's order, including the result slot.
        QCOMPARE(names, (QStringList{"@RETURN_VALUE", "@id_User", "@ID_NS", "@ExtSQL", "@Comment", "@FileInfo",
                                     "@DocSumm", "@id_Crn", "@DateFrom", "@DateTo", "@OnlyNAN", "@CAIDList"}));
        // The first parameter is the procedure's result, not an input.
        QCOMPARE(params[0]->ParamType(), ptResult);
        // The lower-case name still finds @DocSumm, showing that lookup ignores case; the sum is
        // sent as BCD.
        QCOMPARE(params.ParamByName(QStringLiteral("@docsumm"))->DataType(), ftBCD);
        QCOMPARE(params.ParamByName(QStringLiteral("@DateTo"))->DataType(), ftDateTime);
        QCOMPARE(params.ParamByName(QStringLiteral("@OnlyNan"))->DataType(), ftBoolean);
        // Eleven values are sent: all twelve parameters except the result, starting with @id_User.
        const auto sent = params.SentValues();
        QCOMPARE(sent.size(), 11);
        QCOMPARE(sent.constFirst().first, QStringLiteral("@id_User"));
    }

    // The record: the server's field list in the same order with the same types and sizes,
    // DC2 at its place as a copy of DateCreate, WorkTypeName valued value by value.
    void declaredRecord()
    {
        // The server's own provider definition, against which the client's list is checked
        // position by position.
        const srv::ProviderDef *def = srv::providerDef(u"dsFileList");
        QVERIFY(def);
        const QList<FileListFieldDef> &mine = FileListDataFields();
        // 93 data fields; the dataset below adds DC2 to make 94.
        QCOMPARE(mine.size(), 93);
        QCOMPARE(def->fields.size(), mine.size());
        // For each position the name, the type mapped from its wire form and the size must agree
        // with the server.
        for (int i = 0; i < mine.size(); ++i) {
            const wire::FieldDesc &d = def->fields.at(i).field;
            QCOMPARE(mine.at(i).name, d.name);
            QCOMPARE(mine.at(i).type, FieldTypeFromWire(d.type));
            QCOMPARE(mine.at(i).size, d.size);
        }

        TClientDataSet ds;
        // Declares the 93 data fields plus the calculated DC2.
        DeclareFileListFields(&ds);
        QCOMPARE(ds.FieldCount(), 94);
        // DC2 sits between Subj and id_User_F, so every field after it is one index further on
        // than in FileListDataFields.
        QCOMPARE(ds.Fields(FILE_LIST_DC2_POSITION)->FieldName(), QStringLiteral("DC2"));
        QCOMPARE(ds.Fields(FILE_LIST_DC2_POSITION)->FieldKind(), fkCalculated);
        QCOMPARE(ds.Fields(FILE_LIST_DC2_POSITION - 1)->FieldName(), QStringLiteral("Subj"));
        QCOMPARE(ds.Fields(FILE_LIST_DC2_POSITION + 1)->FieldName(), QStringLiteral("id_User_F"));
        // WorkTypeName carries MULTI_VALUE_TAG; the round trip shows the value it gets, several
        // names joined with ";".
        QCOMPARE(ds.FieldByName(QStringLiteral("WorkTypeName"))->Tag(), MULTI_VALUE_TAG);
        // The dataset is created only after all its fields are declared.
        ds.CreateDataSet();
        const QDateTime created(QDate(2026, 2, 3), QTime(14, 5, 6));
        ds.Append();
        ds.FieldByName(QStringLiteral("DateCreate"))->SetValue(created);
        ds.Post();
        // DC2 is calculated on post as a copy of DateCreate, down to the second.
        QCOMPARE(ds.FieldByName(QStringLiteral("DC2"))->AsDateTime(), created);

        // A name stored before the server cleaned names shows in the cleaned form; the value
        // itself stays as stored.
        ds.Edit();
        // id_File is set because the fallback display text below is built from it.
        ds.FieldByName(QStringLiteral("id_File"))->SetValue(41);
        // A Windows path whose name holds a right-to-left override character; the display keeps
        // only the part after the last backslash and replaces that character with "_".
        ds.FieldByName(QStringLiteral("OrigName"))->SetValue(QStringLiteral("C:\\docs\\invoice\u202Egpj.exe"));
        ds.Post();
        QCOMPARE(ds.FieldByName(QStringLiteral("OrigName"))->DisplayText(), QStringLiteral("invoice_gpj.exe"));
        // Reading through DisplayTextAt by row and column gives the same cleaned text.
        QCOMPARE(ds.DisplayTextAt(0, ds.FieldByName(QStringLiteral("OrigName"))->Index()),
                 QStringLiteral("invoice_gpj.exe"));
        ds.Edit();
        // "/tmp/.." leaves no usable name part, so the display falls back to "Файл_" followed by
        // id_File, here 41.
        ds.FieldByName(QStringLiteral("OrigName"))->SetValue(QStringLiteral("/tmp/.."));
        ds.Post();
        QCOMPARE(ds.FieldByName(QStringLiteral("OrigName"))->DisplayText(), QStringLiteral("Файл_41"));
        // Only the display changes: AsString still returns the value exactly as stored.
        QCOMPARE(ds.FieldByName(QStringLiteral("OrigName"))->AsString(), QStringLiteral("/tmp/.."));
    }

    // ---- round trip ----

    void initTestCase()
    {
        // The fixture rows are inserted directly into the server's database before start(), so the
        // server starts with them already in place.
        m_server = std::make_unique<TestServer>();
        m_ns1 = m_server->addBusiness(QStringLiteral("Первый"));
        m_ns2 = m_server->addBusiness(QStringLiteral("Второй"));
        // ivanov belongs to both businesses, petrov only to the first.
        m_ivanovId = m_server->addUser(QStringLiteral("ivanov"), kPassword, false, {m_ns1, m_ns2});
        m_petrovId = m_server->addUser(QStringLiteral("petrov"), kPassword, false, {m_ns1});

        // The two affiliations; counterparties point to them through PID.
        m_north = entry(250, QStringLiteral("Группа Север"), m_ns1);
        m_south = entry(250, QStringLiteral("Группа Юг"), m_ns1);
        // Alpha sells and belongs to the north group; beta buys and belongs to the south group;
        // the quoted name has neither flag and belongs to the south group.
        m_alpha = entry(300, QStringLiteral("ООО Альфа"), m_ns1, m_north, false, true);
        m_beta = entry(300, QStringLiteral("ЗАО Бета"), m_ns1, m_south, true, false);
        m_dart = entry(300, QStringLiteral("Д'Артаньян и Ко"), m_ns1, m_south, false, false);
        // A counterparty of the same name in the second business; it sells only the file filed
        // there, which no read may return.
        const int other = entry(300, QStringLiteral("ООО Альфа"), m_ns2);
        // Kinds of activity are stored with no business.
        m_audit = entry(200, QStringLiteral("Аудит"), QVariant());
        m_taxes = entry(200, QStringLiteral("Налоги"), QVariant());

        const QVariant none;
        // f1: alpha sells to beta, dated 15 March, Audit in slot 1, read by ivanov.
        m_file[QStringLiteral("f1")] = file(m_ns1, m_alpha, m_beta, QStringLiteral("2026-03-15T00:00:00"), m_audit,
                                            none, none, QStringLiteral("Договор поставки"),
                                            QStringLiteral("2026-01-01T09:00:00"));
        // f2: beta sells to the quoted name, dated 31 March at midnight, Taxes in slot 2, and a
        // comment with an upper-case Cyrillic word and a percent sign.
        m_file[QStringLiteral("f2")] = file(m_ns1, m_beta, m_dart, QStringLiteral("2026-03-31T00:00:00"), none,
                                            m_taxes, none, QStringLiteral("СЧЁТ на оплату 100%"),
                                            QStringLiteral("2026-01-02T09:00:00"));
        // f3: alpha with no buyer and no date, Taxes in slot 1 and Audit in slot 3, so it matches
        // either kind through different slots.
        m_file[QStringLiteral("f3")] = file(m_ns1, m_alpha, none, QString(), m_taxes, none, m_audit,
                                            QStringLiteral("Акт"), QStringLiteral("2026-01-03T09:00:00"));
        // f4: no counterparties and no kinds, dated exactly 1 April at midnight, the edge of the
        // March period.
        m_file[QStringLiteral("f4")] = file(m_ns1, none, none, QStringLiteral("2026-04-01T00:00:00"), none, none,
                                            none, QStringLiteral("Письмо"), QStringLiteral("2026-01-04T09:00:00"));
        // Matches many conditions but carries the deleted flag, so no read may return it.
        m_file[QStringLiteral("deleted")] = file(m_ns1, m_alpha, m_beta, QStringLiteral("2026-03-10T00:00:00"),
                                                 m_audit, m_taxes, none, QStringLiteral("Договор аренды"),
                                                 QStringLiteral("2026-01-05T09:00:00"), true);
        m_file[QStringLiteral("other business")] =
            file(m_ns2, other, none, QStringLiteral("2026-03-15T00:00:00"), m_audit, none, none,
                 QStringLiteral("Договор"), QStringLiteral("2026-01-06T09:00:00"));
        // ivanov's buffer holds f2 and the deleted file; the buffer condition must still give f2
        // alone.
        for (const char *f : {"f2", "deleted"})
            insert(QStringLiteral("INSERT INTO VX_Buff (id_User, id_File) VALUES (?, ?)"),
                   {m_ivanovId, m_file.value(QString::fromUtf8(f))});
        // petrov's buffer holds f1, which ivanov's buffer condition must not see.
        insert(QStringLiteral("INSERT INTO VX_Buff (id_User, id_File) VALUES (?, ?)"), {m_petrovId, m_file["f1"]});
        // Only ivanov has read f1; petrov's read of the same file must show no mark.
        insert(QStringLiteral("INSERT INTO FileRead (id_User, id_File, ReadDate) VALUES (?, ?, ?)"),
               {m_ivanovId, m_file["f1"], QStringLiteral("2026-02-01T10:00:00")});

        // The server starts only now, and both logins need it running.
        m_server->start();
        m_ivanov = m_server->login(QStringLiteral("ivanov"), kPassword);
        m_petrov = m_server->login(QStringLiteral("petrov"), kPassword);
    }

    void cleanupTestCase()
    {
        // The connections go before the server they are connected to.
        m_ivanov.reset();
        m_petrov.reset();
        m_server.reset();
    }

    // Each builder's output and the other conditions against the files they find; the
    // deleted file and the other business's file never come.
    void roundTrip_data()
    {
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<QList<int>>("expected");
        // Wraps one builder's output as the @ExtSQL value.
        auto ext = [](const QString &fragment) { return QVariantMap{{QStringLiteral("@ExtSQL"), fragment}}; };
        // With no condition all four live files of the first business come back.
        QTest::newRow("no condition") << QVariantMap() << files({"f1", "f2", "f3", "f4"});
        // Empty text for the fragment and the list acts like no condition.
        QTest::newRow("empty fragment and list") << QVariantMap{{"@ExtSQL", ""}, {"@CAIDList", ""}}
                                                 << files({"f1", "f2", "f3", "f4"});
        QTest::newRow("buffer") << ext(BufferFragment(m_ivanovId)) << files({"f2"});
        // Audit lies in slot 1 of f1 and slot 3 of f3, so every slot is searched.
        QTest::newRow("kind of activity") << ext(WorkTypeFragment(QStringLiteral("Аудит"))) << files({"f1", "f3"});
        QTest::newRow("kind of activity, another slot") << ext(WorkTypeFragment(QStringLiteral("Налоги")))
                                                        << files({"f2", "f3"});
        // Names are compared exactly, so lower-case "аудит" finds nothing.
        QTest::newRow("kind of activity, case differs") << ext(WorkTypeFragment(QStringLiteral("аудит")))
                                                        << files({});
        // Only files where alpha takes part; the same name in the second business brings nothing
        // more.
        QTest::newRow("counterparty name")
            << ext(CounterpartyFieldFragment(QStringLiteral("ObjName"), FragmentText(QStringLiteral("ООО Альфа"))))
            << files({"f1", "f3"});
        // The doubled quote reaches the server intact and finds f2, where this counterparty buys.
        QTest::newRow("counterparty named with a quote")
            << ext(CounterpartyFieldFragment(QStringLiteral("ObjName"), FragmentText(QStringLiteral("Д'Артаньян и Ко"))))
            << files({"f2"});
        // Beta and the quoted counterparty both belong to the south group, so f1 through its buyer
        // and f2 through both sides.
        QTest::newRow("affiliation")
            << ext(CounterpartyFieldFragment(QStringLiteral("CAName"), FragmentText(QStringLiteral("Группа Юг"))))
            << files({"f1", "f2"});
        // Only alpha has the seller flag, so its files f1 and f3 come back.
        QTest::newRow("role")
            << ext(CounterpartyFieldFragment(QStringLiteral("isSellerStr"), FragmentText(QStringLiteral("Да"))))
            << files({"f1", "f3"});
        // Alpha and beta in either role: only f1 has both.
        QTest::newRow("counterparty link") << ext(CounterpartyLinkFragment(m_alpha, m_beta)) << files({"f1"});
        QTest::newRow("counterparty link, reversed") << ext(CounterpartyLinkFragment(m_beta, m_alpha)) << files({"f1"});
        // Beta with Taxes: f3 has Taxes but not beta, so only f2.
        QTest::newRow("kind-of-activity link") << ext(WorkTypeLinkFragment(m_beta, m_taxes)) << files({"f2"});
        // The upper-case tag builds a kind-of-activity link: alpha with Audit matches f1 through
        // slot 1 and f3 through slot 3.
        QTest::newRow("statistics tag") << ext(StatisticsFragment(QStringLiteral("ID_WORKTYPE"), m_alpha, m_audit))
                                        << files({"f1", "f3"});
        // The quoted counterparty takes part only in f2.
        QTest::newRow("one counterparty") << QVariantMap{{"@CAIDList", CAIDListText({m_dart})}} << files({"f2"});
        // Alpha brings f1 and f3, the quoted counterparty brings f2.
        QTest::newRow("counterparties") << QVariantMap{{"@CAIDList", CAIDListText({m_alpha, m_dart})}}
                                        << files({"f1", "f2", "f3"});
        QTest::newRow("undetermined") << QVariantMap{{"@OnlyNAN", true}} << files({"f3", "f4"});
        // Both conditions apply together: f4 has no kinds, so only f3 remains.
        QTest::newRow("undetermined with a fragment")
            << QVariantMap{{"@OnlyNAN", true}, {"@ExtSQL", WorkTypeFragment(QStringLiteral("Налоги"))}}
            << files({"f3"});
        // f2, dated 31 March at midnight, is inside; f4, dated exactly 1 April at midnight, is
        // not, so the upper bound excludes its own value; f3 has no date.
        QTest::newRow("period of March")
            << QVariantMap{{"@DateFrom", PeriodDateFrom(QDate(2026, 3, 1))}, {"@DateTo", PeriodDateTo(QDate(2026, 3, 31))}}
            << files({"f1", "f2"});
        QTest::newRow("until 31 March") << QVariantMap{{"@DateTo", PeriodDateTo(QDate(2026, 3, 31))}}
                                        << files({"f1", "f2"});
        // The lower bound includes its value: f4, dated exactly 1 April, comes back.
        QTest::newRow("from 1 April") << QVariantMap{{"@DateFrom", PeriodDateFrom(QDate(2026, 4, 1))}}
                                      << files({"f4"});
        // The comment search ignores case in Cyrillic, ё included: "счёт" finds "СЧЁТ".
        QTest::newRow("text, other case, Cyrillic") << QVariantMap{{"@Comment", QStringLiteral("счёт")}}
                                                    << files({"f2"});
        // Only f1's comment holds the word among live first-business files.
        QTest::newRow("text in capitals") << QVariantMap{{"@Comment", QStringLiteral("ДОГОВОР")}} << files({"f1"});
        // The percent sign is matched as itself, not as a wildcard: only f2's comment contains it.
        QTest::newRow("percent matches itself") << QVariantMap{{"@Comment", QStringLiteral("%")}} << files({"f2"});
    }
    void roundTrip()
    {
        QFETCH(QVariantMap, values);
        QFETCH(QList<int>, expected);
        // Every row reads as ivanov with his own id.
        QCOMPARE(read(m_ivanov.get(), m_ivanovId, values), expected);
    }

    // The rows come through the declared record: fields in order, DC2 a copy of DateCreate,
    // the kinds of activity joined with ";", the read mark of the asking user.
    void recordThroughDeclaredFields()
    {
        std::unique_ptr<TClientDataSet> ds;
        // keep hands over the open dataset so its fields and rows can be checked.
        QCOMPARE(read(m_ivanov.get(), m_ivanovId, {}, &ds), files({"f1", "f2", "f3", "f4"}));
        QCOMPARE(ds->FieldCount(), 94);
        for (int i = 0; i < ds->FieldCount(); ++i) {
            // Data indexes before DC2 match the field index; after it they are one lower.
            const int data = i < FILE_LIST_DC2_POSITION ? i : i - 1;
            QCOMPARE(ds->Fields(i)->FieldName(),
                     i == FILE_LIST_DC2_POSITION ? QStringLiteral("DC2") : FileListDataFields().at(data).name);
        }
        QHash<int, QString> workTypes;
        QHash<int, int> marks;
        for (ds->First(); !ds->Eof(); ds->Next()) {
            const int id = ds->FieldByName(QStringLiteral("id_File"))->AsInteger();
            QVERIFY(ds->FieldByName(QStringLiteral("DateCreate"))->AsDateTime().isValid());
            QCOMPARE(ds->FieldByName(QStringLiteral("DC2"))->AsDateTime(),
                     ds->FieldByName(QStringLiteral("DateCreate"))->AsDateTime());
            workTypes[id] = ds->FieldByName(QStringLiteral("WorkTypeName"))->AsString();
            // xVers holds the read mark of the user who reads.
            marks[id] = ds->FieldByName(QStringLiteral("xVers"))->AsInteger();
        }
        // f3's names are joined in slot order: Taxes from slot 1, then Audit from slot 3.
        QCOMPARE(workTypes.value(m_file["f3"]), QStringLiteral("Налоги;Аудит"));
        QCOMPARE(workTypes.value(m_file["f1"]), QStringLiteral("Аудит"));
        // A file with no kinds gives an empty text.
        QCOMPARE(workTypes.value(m_file["f4"]), QString());
        // ivanov's FileRead row on f1 gives 1; f2 has no row and gives 0.
        QCOMPARE(marks.value(m_file["f1"]), 1);
        QCOMPARE(marks.value(m_file["f2"]), 0);

        // Another user has his own read marks.
        std::unique_ptr<TClientDataSet> other;
        // The same file read as petrov, who has no FileRead row for it.
        read(m_petrov.get(), m_petrovId, {}, &other);
        QVERIFY(other->Locate(QStringLiteral("id_File"), m_file["f1"]));
        // The mark is per user: ivanov's row does not count for petrov.
        QCOMPARE(other->FieldByName(QStringLiteral("xVers"))->AsInteger(), 0);
    }
};

// Creates the application object and runs every private slot.
QTEST_MAIN(TestArchiveFileList)
#include "tst_archive_filelist.moc"
