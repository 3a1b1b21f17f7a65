/*
 * Holds the bodies of the fuzz targets that targets() lists by name. Each body takes raw input
 * bytes and drives one part of the program: the wire protocol from the server's side and from the
 * client's side, the dataset filter, the grid's filter row, the ini reader, the .msg and .eml
 * readers, or the @ExtSQL condition parser. When a property it expects does not hold, it aborts
 * through broken. Most checks are round trips: what was accepted is encoded or built again and
 * must read back the same. init creates the QApplication once, and the filter and grid fixtures
 * are built once and kept across inputs, so the bodies that change them set them back before
 * returning.
 */
#include "FuzzBodies.h"

#include "base/Exception.h"
#include "dataset/TClientDataSet.h"
#include "dataset/TField.h"
#include "grid/TDBGridEh.h"
#include "grids/EhLibCDS.h"
#include "grids/GridFilterCells.h"
#include "grids/GridFilterText.h"
#include "mapi/MsgReader.h"
#include "mapi/EmlReader.h"
#include "remote/TCustomRemoteServer.h"
#include "remote/Wire.h"
#include "ui/IniFile.h"

#include "ExtSql.h"
#include "Registry.h"

#include <QApplication>
#include <QHash>
#include <QSet>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <glib.h>

namespace fuzzbodies {

namespace {

// Prints the target's name and the broken property on stderr, then ends the process with abort
// (SIGABRT), which a fuzzer records as a crash. The flush comes first because abort skips the
// normal closing of C streams.
[[noreturn]] void broken(const char *target, const QString &what)
{
    std::fprintf(stderr, "fuzz target %s: invariant broken: %s\n", target, what.toUtf8().constData());
    std::fflush(stderr);
    std::abort();
}

// The do/while(0) wrapper makes the macro one statement, so it can stand under an unbraced if or
// for, as it does in several places below. The message argument is evaluated only when the
// condition fails, so a passing check does not build the text.
#define FUZZ_CHECK(target, cond, what)                                                                      \
    do {                                                                                                    \
        if (!(cond))                                                                                        \
            broken(target, what);                                                                           \
    } while (0)

QByteArray bytesOf(const uint8_t *data, size_t size)
{
    // The size_t length is cast to qsizetype, and the bytes are copied into the array.
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

QString hexOf(const QByteArray &b)
{
    // Keeps failure messages short by using at most the first 200 bytes, written as
    // space-separated hex pairs; for example, bytes 0x01 0xAB give "01 ab".
    return QString::fromLatin1(b.left(200).toHex(' '));
}

// ---- the server's side of the wire ------------------------------------------------------

// Layout: byte 0 = n - 1 (low 3 bits), then n bytes of chunk sizes (each + 1, used in turn),
// then the stream.
void checkRequest(const wire::Request &req, const wire::Limits &limits)
{
    // Encodes an accepted request again, decodes that encoding under the same limits and compares
    // the fields. An accepted request that fails to encode is itself a broken property.
    const char *t = "wire_server";
    QByteArray again;
    try {
        again = wire::encodeRequest(req);
    } catch (const wire::EncodeError &e) {
        broken(t, QStringLiteral("an accepted request does not encode: ") + QString::fromUtf8(e.what()));
    }
    wire::Request back;
    QString error;
    // Its own encoding is no larger than what came in, so it passes the same limits.
    FUZZ_CHECK(t, wire::decodeRequest(again, limits, back, &error),
               QStringLiteral("a re-encoded request is refused: ") + error + u' ' + hexOf(again));
    // Arguments and parameters are compared only by count here, and parameter names one by one
    // below; a changed value shows up in the byte comparison at the end, because encoding what was
    // decoded must give the same bytes.
    FUZZ_CHECK(t, back.kind == req.kind && back.id == req.id && back.name == req.name && back.version == req.version
                   && back.resume == req.resume && back.args.size() == req.args.size()
                   && back.params.size() == req.params.size(),
               QStringLiteral("a re-encoded request decodes differently: ") + hexOf(again));
    for (qsizetype i = 0; i < req.params.size(); ++i)
        FUZZ_CHECK(t, back.params[i].first == req.params[i].first, QStringLiteral("a parameter name changed"));
    FUZZ_CHECK(t, wire::encodeRequest(back) == again, QStringLiteral("a re-encoded request encodes differently"));
}

// Cuts the stream into pieces whose sizes come from chunks in turn, appending each piece to a
// FrameReader and then draining every complete frame it holds. Each body is decoded under limits;
// an accepted one has its decoded-byte bound and round trip checked. When looser is given, the
// same body must also be accepted under those limits.
void feedStream(const QByteArray &stream, const QByteArray &chunks, const wire::Limits &limits,
                const wire::Limits *looser)
{
    const char *t = "wire_server";
    wire::FrameReader reader(limits.maxFrame);
    qsizetype pos = 0, turn = 0;
    qint64 taken = 0;
    while (pos < stream.size()) {
        // Each chunk byte plus one gives the next piece size, and the last piece is cut to what
        // remains; chunks is never empty, since wireServer passes at least one byte. For example,
        // chunks {0x02, 0x00} on a 7-byte stream give pieces of 3, 1 and 3 bytes.
        const qsizetype n = qMin<qsizetype>(uchar(chunks[turn++ % chunks.size()]) + 1, stream.size() - pos);
        reader.append(stream.mid(pos, n));
        pos += n;
        for (;;) {
            QByteArray body;
            const auto st = reader.next(body);
            // A frame larger than maxFrame ends the whole stream, as a closed connection would.
            if (st == wire::FrameReader::TooLarge)
                return; // the connection closes
            if (st == wire::FrameReader::NeedMore)
                break;
            FUZZ_CHECK(t, body.size() <= limits.maxFrame, QStringLiteral("a frame over the limit was handed out"));
            // Counts four bytes of framing for each frame handed out, besides its body, so that
            // these bytes plus what the reader still holds account for every byte appended.
            taken += 4 + body.size();
            wire::Request req;
            QString error;
            // A refused body is not a fault; reading goes on with the next frame.
            if (!wire::decodeRequest(body, limits, req, &error))
                continue;
            FUZZ_CHECK(t, req.decodedBytes >= 0 && req.decodedBytes <= limits.decodedTotalBound(),
                       QStringLiteral("decoded bytes %1 above the bound").arg(req.decodedBytes));
            checkRequest(req, limits);
            if (looser) {
                wire::Request again;
                FUZZ_CHECK(t, wire::decodeRequest(body, *looser, again, &error),
                           QStringLiteral("accepted before login, refused after: ") + error);
            }
        }
        // Checked after each piece is drained. No byte may be dropped or invented between the
        // appended stream and the frames handed out.
        FUZZ_CHECK(t, taken + reader.buffered() == pos, QStringLiteral("the frame reader lost or made bytes"));
    }
}

// ---- the client's side -------------------------------------------------------------------

// Answers a provider read from one reply body, as the connection does.
class BodyServer : public TCustomRemoteServer
{
public:
    // The reply bytes that every ReadProvider call decodes; they are set before the dataset opens.
    QByteArray body;
    // There is no real connection: the server reports itself connected, and Open does nothing.
    bool Connected() const override { return true; }
    void Open() override {}
    // Ignores the provider name and parameters and decodes body under the after-login limits
    // straight into the dataset's sink. A decode failure, an Error reply or any reply other than
    // rows becomes the exception the dataset's Open receives.
    void ReadProvider(const QString &, const QList<QPair<QString, QVariant>> &, wire::ProviderSink &sink) override
    {
        wire::Reply reply;
        QString error;
        if (!wire::decodeReply(body, wire::Limits::afterLogin(), reply, &sink, &error))
            throw EConnectionError(error);
        if (reply.kind == wire::Reply::Error)
            throw EServerError(reply.error);
        if (reply.kind != wire::Reply::Rows)
            throw EConnectionError(QStringLiteral("not rows"));
    }
};

// A reply encoded again from what decoding it gave.
QByteArray reencode(const wire::Reply &r, const wire::VariantRowsSink &rows)
{
    // Rebuilds the reply bytes from the decoded parts. Hello, Error and Result return at once, and
    // only Rows falls through to write the field list and then each row value by value.
    switch (r.kind) {
    case wire::Reply::Hello: return wire::encodeHelloReply(r.version);
    case wire::Reply::Error: return wire::encodeError(r.id, r.error);
    case wire::Reply::Result: return wire::encodeResult(r.id, r.result, r.args, r.session);
    case wire::Reply::Rows: break;
    }
    wire::RowsWriter w(r.id, rows.fieldList);
    for (const QVariantList &row : rows.rows) {
        w.beginRow();
        for (const QVariant &v : row)
            w.value(v);
        w.endRow();
    }
    return w.finish();
}

// Decodes a reply as the client does, skips what the writer cannot produce, then encodes it again,
// decodes that, and compares the two. Encoding the second decode must give the very same bytes.
void checkReply(const QByteArray &body)
{
    const char *t = "wire_client";
    const wire::Limits limits = wire::Limits::afterLogin();
    wire::Reply reply;
    wire::VariantRowsSink rows;
    QString error;
    // Any refused body is acceptable; only accepted replies have to round trip.
    if (!wire::decodeReply(body, limits, reply, &rows, &error))
        return;
    if (reply.kind == wire::Reply::Rows) {
        if (reply.more)
            return; // the writer closes its last frame with more: false
        for (const QVariantList &row : rows.rows)
            if (row.size() != rows.fieldList.size())
                return; // the writer cannot write a row of another width; the dataset refuses it
    }
    QByteArray again;
    try {
        again = reencode(reply, rows);
    } catch (const wire::EncodeError &e) {
        broken(t, QStringLiteral("a decoded reply does not encode: ") + QString::fromUtf8(e.what()));
    }
    wire::Reply back;
    wire::VariantRowsSink backRows;
    FUZZ_CHECK(t, wire::decodeReply(again, limits, back, &backRows, &error),
               QStringLiteral("a re-encoded reply is refused: ") + error + u' ' + hexOf(again));
    // Compares kinds, ids, texts and counts; values are covered by the byte comparison that
    // follows.
    FUZZ_CHECK(t, back.kind == reply.kind && back.id == reply.id && back.error == reply.error
                   && back.session == reply.session && back.args.size() == reply.args.size()
                   && backRows.rows.size() == rows.rows.size() && backRows.fieldList.size() == rows.fieldList.size(),
               QStringLiteral("a re-encoded reply decodes differently: ") + hexOf(again));
    FUZZ_CHECK(t, reencode(back, backRows) == again, QStringLiteral("a re-encoded reply encodes differently"));
}

// Opens a dataset whose only source is body. A failed load must leave the dataset closed. After a
// load that succeeded, every cell is read through its field.
void loadIntoDataSet(const QByteArray &body)
{
    const char *t = "wire_client";
    // server is declared before ds, so the dataset, which points at it, is destroyed first.
    BodyServer server;
    server.body = body;
    TClientDataSet ds;
    ds.SetRemoteServer(&server);
    ds.SetProviderName(QStringLiteral("dsFuzz"));
    try {
        ds.Open();
    } catch (const Exception &) {
        FUZZ_CHECK(t, !ds.Active(), QStringLiteral("a dataset whose load failed is open"));
        return;
    }
    // Every loaded value reads back through its field.
    for (int r = 0; r < ds.RecordCount(); ++r)
        for (int f = 0; f < ds.FieldCount(); ++f)
            (void)ds.ValueAt(r, f);
}

// ---- the dataset's filter -----------------------------------------------------------------

struct FilterFixture
{
    // The dataset has fourteen fields, one or more of each field type the filter must handle, and
    // one name contains a space. It holds three rows: one with ordinary values, one with edge
    // values (an empty name, a quote and the % and _ characters, zeros, the year 1 and 2099, -1),
    // and one left entirely Null.
    TClientDataSet ds;
    FilterFixture()
    {
        const std::pair<const char *, TFieldType> fields[] = {
            {"Name", ftString},   {"Doc Name", ftString}, {"Small", ftSmallint}, {"Num", ftInteger},
            {"W", ftWord},        {"Flag", ftBoolean},    {"Amount", ftFloat},   {"Summa", ftBCD},
            {"D", ftDate},        {"T", ftTime},          {"DT", ftDateTime},    {"Data", ftBlob},
            {"Note", ftMemo},     {"Big", ftLargeint},
        };
        for (const auto &[name, type] : fields)
            ds.AddField(QString::fromUtf8(name), type, type == ftString ? 100 : 0);
        ds.CreateDataSet();
        const QDateTime when(QDate(2024, 3, 5), QTime(10, 15));
        const QList<QVariantList> rows = {
            {QStringLiteral("Договор"), QStringLiteral("акт; счёт"), -3, 1500, 7, true, 1500.5,
             QVariant::fromValue(Decimal::fromScaled(123456)), QDateTime(QDate(2024, 3, 5), QTime(0, 0)),
             QDateTime(QDate(1899, 12, 30), QTime(10, 15)), when, QByteArray("ab"), QStringLiteral("примечание"),
             Q_INT64_C(9000000000)},
            {QStringLiteral(""), QStringLiteral("O'Brien %_"), 0, 0, 0, false, 0.0,
             QVariant::fromValue(Decimal::fromInt(0)), QDateTime(QDate(1, 1, 1), QTime(0, 0)),
             QDateTime(QDate(1899, 12, 30), QTime(0, 0)), QDateTime(QDate(2099, 12, 31), QTime(23, 59, 59)),
             QByteArray(), QString(), Q_INT64_C(-1)},
            {}, // all Null
        };
        for (const QVariantList &row : rows) {
            ds.Append();
            // Values are set by position, so each row follows the order of the fields above, and a
            // shorter row leaves the rest unset.
            for (int i = 0; i < row.size(); ++i)
                ds.Fields(i)->SetValue(row[i]);
            ds.Post();
        }
        // Folds the appended rows into the dataset's data, so no pending changes remain while
        // filters are tried.
        ds.MergeChangeLog();
    }
    // Rows that pass the text; -1 when the dataset refuses it.
    int count(const QString &text, bool ci)
    {
        // Filtering is switched off before the options and text change, and switched on again only
        // after the text is accepted.
        ds.SetFiltered(false);
        ds.SetFilterOptions(ci ? TFilterOptions(foCaseInsensitive) : TFilterOptions());
        try {
            ds.SetFilter(text);
            ds.SetFiltered(true);
        } catch (const EDatabaseError &) {
            // On refusal, filtering is turned off and the text cleared, so the next call starts
            // from an unfiltered dataset.
            ds.SetFiltered(false);
            ds.SetFilter(QString());
            return -1;
        }
        // While filtered, this is the number of rows that pass the text.
        return ds.RecordCount();
    }
};

FilterFixture &filterFixture()
{
    // A function-local static is built on first use and kept for every later input.
    static FilterFixture f;
    return f;
}

// ---- the grid's filter row ------------------------------------------------------------------

struct GridFixture
{
    // The one-row dataset has four fields, and the grid has one column per field, added in field
    // order so cols[i] matches field i. The fourth column carries MULTI_VALUE_TAG.
    TClientDataSet ds;
    std::unique_ptr<TDBGridEh> grid = std::make_unique<TDBGridEh>();
    TColumnEh *cols[4] = {};
    GridFixture()
    {
        CDSDatasetFeatures();
        ds.AddField(QStringLiteral("Name"), ftString, 100);
        ds.AddField(QStringLiteral("Amount"), ftFloat);
        ds.AddField(QStringLiteral("DocDate"), ftDateTime);
        ds.AddField(QStringLiteral("Tags"), ftString, 100);
        ds.CreateDataSet();
        ds.Append();
        ds.Fields(0)->SetValue(QStringLiteral("Договор"));
        ds.Fields(1)->SetValue(1500.0);
        ds.Fields(2)->SetValue(QDateTime(QDate(2024, 3, 5), QTime(10, 15)));
        ds.Fields(3)->SetValue(QStringLiteral("акт;счёт"));
        ds.Post();
        ds.MergeChangeLog();
        grid->SetDataSet(&ds);
        for (const char *n : {"Name", "Amount", "DocDate", "Tags"})
            grid->Columns().Add(QString::fromUtf8(n));
        for (int i = 0; i < 4; ++i)
            cols[i] = grid->Columns().Items(i);
        // Only the Tags column is tagged, so byte 0 of a grid input chooses between the tagged
        // column and three untagged ones.
        cols[3]->SetTag(MULTI_VALUE_TAG);
    }
    // Releases the grid, which is bound to ds, before ds is destroyed.
    ~GridFixture() { grid.reset(); }
};

GridFixture &gridFixture()
{
    // Allocated and never deleted, so no destructor runs at process exit.
    static GridFixture *f = new GridFixture; // lives as long as the application
    return *f;
}

// ---- the ini reader ---------------------------------------------------------------------------

QString oneLine(QString s)
{
    // Turns each line break into one space, replacing CRLF first so it does not become two spaces;
    // for example, "a\r\nb\nc" gives "a b c". A value written with line breaks must read back this
    // way, trimmed.
    s.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    s.replace(u'\r', u' ');
    s.replace(u'\n', u' ');
    return s;
}

// ---- the file list's condition text ("@ExtSQL") ----------------------------------------

QString quotedText(const QString &v)
{
    // Doubles each single quote and wraps the text in quotes; for example, O'Brien gives
    // 'O''Brien'.
    QString d = v;
    d.replace(u'\'', QStringLiteral("''"));
    return u'\'' + d + u'\'';
}

// The five forms piece for piece as the client's builders join them, a quote in a text
// doubled. Values are joined, never put through arg(), so a "%1" inside one stays as it is.
QString buildExtSql(srv::extsql::Shape shape, const QString &field, const QVariant &value, int c, int a)
{
    using srv::extsql::Shape;
    // The ids are written as decimal text, with a minus sign when negative. For example, Buffer
    // with c = 7 gives "AND id_File in (select id_File from VX_Buff where id_User=7)".
    const QString cs = QString::number(c), as = QString::number(a);
    switch (shape) {
    case Shape::Buffer:
        return QStringLiteral("AND id_File in (select id_File from VX_Buff where id_User=") + cs + u')';
    case Shape::WorkType: {
        const QString v = quotedText(value.toString());
        return QStringLiteral("AND (WorkTypeName1 = ") + v + QStringLiteral("OR WorkTypeName2 = ") + v
            + QStringLiteral("OR WorkTypeName3 = ") + v + QStringLiteral("OR WorkTypeName4 = ") + v
            + QStringLiteral("OR WorkTypeName5 = ") + v + u')';
    }
    case Shape::CounterpartyField: {
        // An Int value is written bare and anything else is quoted, so 5 gives "= 5" while the
        // text "5" gives "= '5'". The field name goes in exactly as given.
        const QString v = value.typeId() == QMetaType::Int ? QString::number(value.toInt()) : quotedText(value.toString());
        return QStringLiteral("AND (id_Seller in (SELECT id_Obj FROM VW_CA (NOLOCK) WHERE ") + field
            + QStringLiteral(" = ") + v + QStringLiteral(")OR id_Bayer in (SELECT id_Obj FROM VW_CA (NOLOCK) WHERE ")
            + field + QStringLiteral(" = ") + v + QStringLiteral("))");
    }
    case Shape::CounterpartyLink:
        return QStringLiteral("AND ( (id_Bayer = ") + cs
            + QStringLiteral(" AND id_Seller in (SELECT id_Obj FROM VW_CA X1 (NOLOCK) WHERE X1.id_Obj = ") + as
            + QStringLiteral("))OR(id_Seller = ") + cs
            + QStringLiteral(" AND id_Bayer in (SELECT id_Obj FROM VW_CA X2 (NOLOCK) WHERE X2.id_Obj = ") + as
            + QStringLiteral(")))");
    case Shape::WorkTypeLink:
        return QStringLiteral("AND (id_WorkType = ") + as + QStringLiteral("OR id_WorkType2 = ") + as
            + QStringLiteral("OR id_WorkType3 = ") + as + QStringLiteral("OR id_WorkType4 = ") + as
            + QStringLiteral("OR id_WorkType5 = ") + as + QStringLiteral(") AND (id_Bayer = ") + cs
            + QStringLiteral(" OR id_Seller = ") + cs + u')';
    }
    // Reached only for a Shape value outside the five cases, and gives an empty text.
    return QString();
}

bool sameCondition(const srv::extsql::Condition &x, const srv::extsql::Condition &y)
{
    // Beyond the values, each bind's type must match, so an Int and a QString never count as the
    // same condition.
    if (x.shape != y.shape || x.sql != y.sql || x.field != y.field || x.bufferUser != y.bufferUser
        || x.binds.size() != y.binds.size())
        return false;
    for (qsizetype i = 0; i < x.binds.size(); ++i)
        if (x.binds[i].first != y.binds[i].first || x.binds[i].second.typeId() != y.binds[i].second.typeId()
            || x.binds[i].second != y.binds[i].second)
            return false;
    return true;
}

// Parses; a refusal must be the parser's own (a ServerError with its Russian text).
std::optional<srv::extsql::Condition> parseExtSql(const QString &text, bool *refused, QString *why = nullptr)
{
    // Returns the condition, or nullopt after a ServerError refusal, with refused telling the two
    // apart. Any other std::exception aborts, and an exception not derived from std::exception
    // passes to the caller.
    const char *t = "extsql";
    static const QString prefix = QStringLiteral("Неверное условие отбора (@ExtSQL): ");
    *refused = false;
    try {
        return srv::extsql::parse(text);
    } catch (const srv::ServerError &e) {
        // The text must start with the fixed prefix and go on past it, so a refusal that gives no
        // reason counts as broken.
        FUZZ_CHECK(t, e.text().startsWith(prefix) && e.text().size() > prefix.size(),
                   QStringLiteral("a refusal without its text: ") + e.text());
        *refused = true;
        if (why)
            *why = e.text();
    } catch (const std::exception &e) {
        broken(t, QStringLiteral("parse threw something else: ") + QString::fromUtf8(e.what()));
    }
    return std::nullopt;
}

// An accepted text maps onto SQL of the closed set, with every value bound, and the
// builder's text for the same values reads back as the same condition.
void checkCondition(const QString &text, const srv::extsql::Condition &c)
{
    const char *t = "extsql";
    using srv::extsql::Shape;
    // The list of allowed SQL forms is built once and reused for every input.
    static const QStringList forms = srv::extsql::allSqlForms();
    FUZZ_CHECK(t, text.size() <= srv::extsql::kMaxLength, QStringLiteral("a text over the limit was accepted"));
    FUZZ_CHECK(t, forms.contains(c.sql), QStringLiteral("SQL outside the fixed forms: ") + c.sql);
    // The two link shapes bind both ids; every other shape binds one value.
    const qsizetype expected = c.shape == Shape::CounterpartyLink || c.shape == Shape::WorkTypeLink ? 2 : 1;
    FUZZ_CHECK(t, c.binds.size() == expected, QStringLiteral("wrong number of bound values"));
    for (const auto &[name, value] : c.binds) {
        FUZZ_CHECK(t, name.startsWith(QStringLiteral(":ext_")) && c.sql.contains(name),
                   QStringLiteral("a bound value the SQL does not use: ") + name);
        FUZZ_CHECK(t, value.typeId() == QMetaType::Int || value.typeId() == QMetaType::QString,
                   QStringLiteral("a bound value of another kind"));
    }
    // The buffer user is set for the Buffer shape and for no other.
    FUZZ_CHECK(t, c.bufferUser.has_value() == (c.shape == Shape::Buffer), QStringLiteral("buffer user out of place"));
    // A field name is present for CounterpartyField and absent for every other shape.
    FUZZ_CHECK(t, c.field.isEmpty() == (c.shape != Shape::CounterpartyField), QStringLiteral("field out of place"));

    // Sorts the binds back into builder arguments by name: :ext_c or :ext_u go to c, :ext_a to a,
    // and any other to the value. The rebuilt text must then parse to an equal condition; for
    // example, WorkType with the value x is rebuilt with 'x' in all five places.
    int cv = 0, av = 0;
    QVariant v;
    for (const auto &[name, value] : c.binds) {
        if (name == QLatin1String(":ext_c") || name == QLatin1String(":ext_u"))
            cv = value.toInt();
        else if (name == QLatin1String(":ext_a"))
            av = value.toInt();
        else
            v = value;
    }
    const QString again = buildExtSql(c.shape, c.field, v, cv, av);
    if (again.size() > srv::extsql::kMaxLength)
        return; // the builder's blanks made it longer than what came in
    bool refused = false;
    QString why;
    const auto back = parseExtSql(again, &refused, &why);
    FUZZ_CHECK(t, back.has_value(), QStringLiteral("the builder's text for an accepted one is refused: ") + why);
    FUZZ_CHECK(t, sameCondition(c, *back), QStringLiteral("the builder's text reads back differently: ") + again);
}

} // namespace

// Byte 0 even: the rest is a condition text in UTF-8. Byte 0 odd: a builder's text is made
// from the input (byte 1 the form, byte 2 the field and whether V is an integer, bytes 3-10
// two ids, the rest a text value) and must be accepted with exactly those values.
void extSql(const uint8_t *data, size_t size)
{
    const char *t = "extsql";
    using srv::extsql::Shape;
    // An empty input has no branch byte, so it is skipped.
    if (size == 0)
        return;
    bool refused = false;
    if ((data[0] & 1) == 0) {
        // The even branch parses the bytes after byte 0 as they are; a refusal is allowed there,
        // and only an accepted text is checked.
        const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
        const auto c = parseExtSql(text, &refused);
        if (c)
            checkCondition(text, *c);
        return;
    }
    // The odd branch needs eleven bytes: the branch byte, the form byte, the field byte and two
    // four-byte ids.
    if (size < 11)
        return;
    static const char *const fields[] = {"ObjName", "CAName", "isSellerStr", "isBayerStr", "isUsedStr"};
    // Casts byte 1 modulo 5 to Shape.
    const Shape shape = Shape(data[1] % 5);
    // The low three bits modulo 5 pick the field name, and bit 3 asks for an integer value. For
    // example, byte 0x0E gives 6 % 5 = 1, so CAName, with intValue true.
    const QString field = QString::fromLatin1(fields[(data[2] & 7) % 5]);
    const bool intValue = (data[2] & 8) != 0;
    qint32 c = 0, a = 0;
    // Copies in the machine's byte order, so each id can be any 32-bit value, negative ones
    // included.
    std::memcpy(&c, data + 3, 4);
    std::memcpy(&a, data + 7, 4);
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data) + 11, qsizetype(size - 11));
    // An integer value is used only for CounterpartyField and reuses c as its number; every other
    // case carries the text.
    const QVariant value = intValue && shape == Shape::CounterpartyField ? QVariant(int(c)) : QVariant(text);
    const QString built = buildExtSql(shape, field, value, c, a);
    // A built text over the parser's length limit is skipped rather than expected to parse.
    if (built.size() > srv::extsql::kMaxLength)
        return;
    QString why;
    const auto cond = parseExtSql(built, &refused, &why);
    FUZZ_CHECK(t, cond.has_value(), QStringLiteral("a builder's text is refused: ") + why + u' ' + built.left(300));
    checkCondition(built, *cond);
    FUZZ_CHECK(t, cond->shape == shape, QStringLiteral("a builder's text reads as another form"));
    switch (shape) {
    case Shape::Buffer:
        FUZZ_CHECK(t, cond->bufferUser == c, QStringLiteral("buffer user changed"));
        break;
    case Shape::WorkType:
    case Shape::CounterpartyField:
        // The single bound value must come back with the same content and the same type.
        FUZZ_CHECK(t, cond->binds.at(0).second == value && cond->binds.at(0).second.typeId() == value.typeId(),
                   QStringLiteral("a value changed: ") + built.left(300));
        if (shape == Shape::CounterpartyField)
            FUZZ_CHECK(t, cond->field == field, QStringLiteral("the field changed"));
        break;
    case Shape::CounterpartyLink:
    case Shape::WorkTypeLink:
        // The ids must come back in bind order: c first, then a.
        FUZZ_CHECK(t, cond->binds.at(0).second.toInt() == c && cond->binds.at(1).second.toInt() == a,
                   QStringLiteral("an id changed"));
        break;
    }
}

namespace {

} // namespace

void init()
{
    // Returns at once when an application exists, so a second call creates nothing.
    if (QCoreApplication::instance())
        return;
    // Sets the offscreen platform only when QT_QPA_PLATFORM is empty or unset, so a value the
    // caller set wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Static, because QApplication keeps referring to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "doriplan-fuzz";
    static char *argv[] = {name, nullptr};
    // The application is never deleted, so it lasts until the process ends.
    new QApplication(argc, argv);
}

void wireServer(const uint8_t *data, size_t size)
{
    if (size < 2)
        return;
    // The low three bits of byte 0 give between one and eight chunk bytes; for example, byte 0x0A
    // gives 2 + 1 = 3.
    const int n = (data[0] & 7) + 1;
    // The stream may be left empty, in which case feedStream reads nothing.
    if (size < size_t(n) + 1)
        return;
    const QByteArray chunks = bytesOf(data + 1, size_t(n));
    const QByteArray stream = bytesOf(data + 1 + n, size - 1 - size_t(n));
    const wire::Limits after = wire::Limits::afterLogin();
    // The same stream and chunks are fed twice. The first pass uses the before-login limits, and
    // each body accepted there must also pass the after-login limits. The second pass uses the
    // after-login limits alone.
    feedStream(stream, chunks, wire::Limits::beforeLogin(), &after);
    feedStream(stream, chunks, after, nullptr);
}

void wireClient(const uint8_t *data, size_t size)
{
    // The whole input is one reply body, checked first for its round trip and then loaded into a
    // dataset.
    const QByteArray body = bytesOf(data, size);
    checkReply(body);
    loadIntoDataSet(body);
}

void datasetFilter(const uint8_t *data, size_t size)
{
    const char *t = "dataset_filter";
    // The whole input is the filter text, decoded from UTF-8.
    const QString text = QString::fromUtf8(bytesOf(data, size));
    FilterFixture &f = filterFixture();
    // With an empty filter text every row is counted, which gives the total the filtered counts
    // are checked against.
    const int total = f.count(QString(), false);
    // Each text is tried case-sensitively and then case-insensitively.
    for (bool ci : {false, true}) {
        const int yes = f.count(text, ci);
        // A refused text is skipped for this option setting.
        if (yes < 0)
            continue;
        FUZZ_CHECK(t, yes <= total, QStringLiteral("a filter made rows"));
        // Two-valued logic: every record passes the text or its negation, never both.
        const int no = f.count(QStringLiteral("NOT (") + text + u')', ci);
        // Wrapping the text can make it refused when the bare text was accepted; then the pair is
        // not compared.
        if (no >= 0)
            FUZZ_CHECK(t, yes + no == total,
                       QStringLiteral("%1 rows pass, %2 pass its negation, of %3").arg(yes).arg(no).arg(total));
    }
    // Leaves the shared fixture unfiltered, with an empty text, for the next input.
    f.count(QString(), false);
}

void gridFilterRow(const uint8_t *data, size_t size)
{
    const char *t = "grid_filter_row";
    if (size < 1)
        return;
    GridFixture &g = gridFixture();
    // Byte 0 modulo 4 picks the column, and the rest is the text typed into that column's filter
    // row.
    TColumnEh *col = g.cols[data[0] % 4];
    const QString text = QString::fromUtf8(bytesOf(data + 1, size - 1));
    TSTFilterExpressionEh e;
    QString error;
    // Parsing and its error text must agree: a refusal needs a reason, and an accepted text must
    // have none.
    if (!ParseFilterRowText(text, col, e, &error)) {
        FUZZ_CHECK(t, !error.isEmpty(), QStringLiteral("a refused text without a reason"));
        return;
    }
    FUZZ_CHECK(t, error.isEmpty(), QStringLiteral("an accepted text with a reason"));
    // The accepted expression is set on the column only to build the dataset filter text, and is
    // then cleared at once, so the next input starts from an empty column filter.
    col->STFilter().SetExpression(e);
    const QString filter = BuildColumnFilterText(col);
    col->STFilter().SetExpression(TSTFilterExpressionEh());
    // An accepted text that gives no filter at all has nothing to try on the dataset.
    if (filter.trimmed().isEmpty())
        return;
    // Every filter text the grid builds from an accepted row text must be accepted by the dataset.
    try {
        g.ds.SetFilter(filter);
        g.ds.SetFiltered(true);
    } catch (const EDatabaseError &e) {
        broken(t, QStringLiteral("«%1» gives «%2», refused: %3").arg(text, filter, e.Message()));
    }
    // Filtering is switched off again, leaving the shared dataset unfiltered.
    g.ds.SetFiltered(false);
}

void iniReader(const uint8_t *data, size_t size)
{
    const char *t = "ini";
    const QByteArray bytes = bytesOf(data, size);
    // Reads the ini file, then scans the text here to collect each section and key, checking that
    // the reader reads every one of them. The file is written out and read again, and the values
    // are written into a new file and read again.
    const ui::TIniFile ini = ui::TIniFile::FromBytes(bytes);

    // Every section and key the text shows, spelled as the file spells them.
    QList<QPair<QString, QString>> keys;
    QSet<QString> seen, sections;
    QString section;
    bool inSection = false;
    // Drops a leading UTF-8 byte-order mark before splitting, as the reader is expected to.
    const QString text = QString::fromUtf8(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
    for (QString line : text.split(u'\n')) {
        // Chops a trailing CR, so CRLF files split into the same lines as LF files.
        if (line.endsWith(u'\r'))
            line.chop(1);
        const QString tr = line.trimmed();
        // A header is a trimmed line starting with [ that has a ] after it, and its trimmed inner
        // text is the section name. For example, " [ Main ]x" gives Main.
        if (tr.startsWith(u'[') && tr.indexOf(u']') > 0) {
            // Keys of a section's later repetitions are not read: the first one answers.
            section = tr.mid(1, tr.indexOf(u']') - 1).trimmed();
            inSection = !sections.contains(section.toCaseFolded());
            sections.insert(section.toCaseFolded());
            continue;
        }
        // Skipped lines are those outside a section's first header (including before any header),
        // blank lines, lines starting with ; or #, and lines with no =.
        if (!inSection || tr.isEmpty() || tr.startsWith(u';') || tr.startsWith(u'#') || !line.contains(u'='))
            continue;
        // The key is the text before the first =, trimmed. Its identity is the case-folded section
        // and key joined by a newline, so Key and KEY in the same section count once.
        const QString key = line.left(line.indexOf(u'=')).trimmed();
        const QString id = section.toCaseFolded() + u'\n' + key.toCaseFolded();
        if (!seen.contains(id)) {
            seen.insert(id);
            keys.append({section, key});
        }
    }
    // The default passed to every read, so a key the reader does not find comes back as exactly
    // this text.
    const QString missing = QStringLiteral("\x01missing");
    QList<QString> values;
    for (const auto &[s, k] : keys) {
        const QString v = ini.ReadString(s, k, missing);
        FUZZ_CHECK(t, v != missing, QStringLiteral("key «%1» of [%2] is in the text but not read").arg(k, s));
        values << v;
    }

    // The same file written out and read again.
    QByteArray written = ini.Text().toUtf8();
    // Puts the byte-order mark back, so the file read again starts the way the input did.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        written.prepend("\xEF\xBB\xBF");
    const ui::TIniFile reread = ui::TIniFile::FromBytes(written);
    // The values written into a new file and read again.
    ui::TIniFile fresh = ui::TIniFile::FromBytes(QByteArray());
    for (qsizetype i = 0; i < keys.size(); ++i)
        fresh.WriteString(keys[i].first, keys[i].second, values[i]);
    const ui::TIniFile freshRead = ui::TIniFile::FromBytes(fresh.Text().toUtf8());
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const auto &[s, k] = keys[i];
        FUZZ_CHECK(t, reread.ReadString(s, k, missing) == values[i],
                   QStringLiteral("[%1] %2 reads differently after writing the file").arg(s, k));
        // A value written anew reads back with its line breaks turned into spaces and its outer
        // blanks trimmed.
        FUZZ_CHECK(t, freshRead.ReadString(s, k, missing) == oneLine(values[i]).trimmed(),
                   QStringLiteral("[%1] %2=«%3» written anew reads «%4»")
                       .arg(s, k, values[i], freshRead.ReadString(s, k, missing)));
    }
}

// ---- the .msg reader ---------------------------------------------------------------------

// Every value the data module reads, and every listed attachment opened and read to its end:
// a damaged file answers MapiError, never anything else.
void msgReader(const uint8_t *data, size_t size)
{
    const char *t = "msg";
    // Runs once. It drops warnings and criticals from libgsf's msole domain and from GLib's
    // default domain (the null domain) with an empty handler, and keeps whether libgsf started.
    static const bool started = [] {
        // libgsf complains on stderr about each damaged file it meets (some of it in GLib's
        // default domain); that is expected here.
        for (const char *domain : {"libgsf:msole", static_cast<const char *>(nullptr)})
            g_log_set_handler(domain, GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
                              [](const gchar *, GLogLevelFlags, const gchar *, gpointer) {}, nullptr);
        return mapi::Initialize({}).gsf;
    }();
    FUZZ_CHECK(t, started, QStringLiteral("libgsf did not start"));
    try {
        const mapi::MessagePtr m = mapi::OpenMsgBytes(bytesOf(data, size));
        // These values are read only so that their reading code runs; the results are not checked.
        for (quint32 tag : {mapi::PR_SUBJECT_A, mapi::PR_SENDER_EMAIL_ADDRESS_A, mapi::PR_BODY_W,
                            mapi::PR_MESSAGE_DELIVERY_TIME, mapi::PR_MESSAGE_CODEPAGE})
            m->GetProp(tag);
        // The _A and _W subject tags must give the same text.
        FUZZ_CHECK(t, m->GetProp(mapi::PR_SUBJECT_A).text() == m->GetProp(mapi::PR_SUBJECT_W).text(),
                   QStringLiteral("the two subject tags read differently"));
        const mapi::PropTagArray recipientColumns = {mapi::PR_DISPLAY_NAME_A, mapi::PR_EMAIL_ADDRESS_A};
        const mapi::RowSet recipients = m->RecipientRows(recipientColumns);
        FUZZ_CHECK(t, recipients.size() <= mapi::kMaxRecipients, QStringLiteral("too many recipients"));
        // Each recipient row has exactly one value per requested column.
        for (const mapi::Row &row : recipients)
            FUZZ_CHECK(t, row.size() == recipientColumns.size(), QStringLiteral("a recipient row of another width"));
        const mapi::RowSet attachments = m->AttachmentRows({mapi::PR_ATTACH_NUM, mapi::PR_ATTACH_METHOD});
        FUZZ_CHECK(t, attachments.size() <= mapi::kMaxAttachments, QStringLiteral("too many attachments"));
        for (const mapi::Row &row : attachments) {
            FUZZ_CHECK(t, !row[0].isError(), QStringLiteral("an attachment row without its number"));
            mapi::AttachmentPtr a;
            try {
                // An attachment that the attachment rows list must open; a MapiError here aborts.
                a = m->OpenAttach(row[0].toLong());
            } catch (const mapi::MapiError &e) {
                broken(t, QStringLiteral("a listed attachment does not open: ") + e.Message());
            }
            a->GetProp(mapi::PR_ATTACH_LONG_FILENAME_A);
            std::unique_ptr<QIODevice> stream;
            try {
                // A refused data stream is allowed, and the next attachment is tried.
                stream = a->OpenDataStream();
            } catch (const mapi::MapiError &) {
                continue;
            }
            // A damaged block chain may fail the read (-1); it never gives more or fewer bytes.
            const qint64 expected = stream->size();
            // After the loop, n holds the last read's result: 0 at the end of the data, or -1 on
            // failure. For example, a 5000-byte attachment read as 4096 and then 904 bytes gives
            // got = 5000; a failure after the first block leaves got = 4096, which is allowed.
            qint64 got = 0, n = 0;
            char buffer[4096];
            while ((n = stream->read(buffer, sizeof buffer)) > 0)
                got += n;
            FUZZ_CHECK(t, n < 0 ? got <= expected : got == expected,
                       QStringLiteral("an attachment of %1 bytes read as %2").arg(expected).arg(got));
        }
    } catch (const mapi::MapiError &e) {
        // Any MapiError that reaches here must carry a text; other exceptions pass to the caller.
        FUZZ_CHECK(t, !e.Message().isEmpty(), QStringLiteral("an error without a text"));
    }
}

// ---- the .eml reader ---------------------------------------------------------------------

// Every value the data module reads, every attachment opened and read to its end: whatever
// the bytes, the reader answers a message or MapiError, and a GMime complaint is fatal.
void emlReader(const uint8_t *data, size_t size)
{
    const char *t = "eml";
    static const bool started = [] {
        // Makes GLib warnings and criticals fatal for the whole process, set once, so any GMime
        // complaint ends the run.
        g_log_set_always_fatal(GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
        return mapi::Initialize({}).gmime;
    }();
    FUZZ_CHECK(t, started, QStringLiteral("GMime did not start"));
    try {
        const mapi::MessagePtr m = mapi::OpenEmlBytes(bytesOf(data, size));
        FUZZ_CHECK(t, m->GetProp(mapi::PR_SUBJECT_A).text() == m->GetProp(mapi::PR_SUBJECT_W).text(),
                   QStringLiteral("the two subject tags read differently"));
        m->GetProp(mapi::PR_SENDER_EMAIL_ADDRESS_A);
        const mapi::PropValue when = m->GetProp(mapi::PR_MESSAGE_DELIVERY_TIME);
        // The delivery time is either an error value or a FILETIME that converts to a valid UTC
        // date.
        FUZZ_CHECK(t, when.isError() || mapi::UtcFromFileTime(when.fileTime()).isValid(),
                   QStringLiteral("a delivery time that is no date"));
        const mapi::RowSet recipients = m->RecipientRows({mapi::PR_DISPLAY_NAME_A, mapi::PR_EMAIL_ADDRESS_A});
        FUZZ_CHECK(t, recipients.size() <= mapi::kMaxRecipients, QStringLiteral("too many recipients"));
        const mapi::RowSet attachments = m->AttachmentRows({mapi::PR_ATTACH_NUM, mapi::PR_ATTACH_METHOD});
        FUZZ_CHECK(t, attachments.size() <= mapi::kMaxAttachments, QStringLiteral("too many attachments"));
        for (const mapi::Row &row : attachments) {
            const qint32 method = row[1].toLong();
            // Only by-value files and embedded messages may be listed.
            FUZZ_CHECK(t, method == mapi::ATTACH_BY_VALUE || method == mapi::ATTACH_EMBEDDED_MSG,
                       QStringLiteral("an attachment of method %1").arg(method));
            const mapi::AttachmentPtr a = m->OpenAttach(row[0].toLong());
            a->GetProp(mapi::PR_ATTACH_LONG_FILENAME_A);
            try {
                // A data stream opens for every by-value attachment and never for an embedded
                // message, which must refuse with MapiError.
                const std::unique_ptr<QIODevice> stream = a->OpenDataStream();
                FUZZ_CHECK(t, method == mapi::ATTACH_BY_VALUE, QStringLiteral("an attached mail gave a content"));
                // Reading the stream to its end must give exactly the size it reports.
                FUZZ_CHECK(t, stream->readAll().size() == stream->size(), QStringLiteral("a content read short"));
            } catch (const mapi::MapiError &) {
                FUZZ_CHECK(t, method != mapi::ATTACH_BY_VALUE, QStringLiteral("a file attachment did not open"));
            }
        }
    } catch (const mapi::MapiError &e) {
        FUZZ_CHECK(t, !e.Message().isEmpty(), QStringLiteral("an error without a text"));
    }
}

const QList<Target> &targets()
{
    // Each name is the same one its body prints in its failure messages; the list is built once on
    // first use.
    static const QList<Target> list = {
        {"wire_server", wireServer}, {"wire_client", wireClient}, {"dataset_filter", datasetFilter},
        {"grid_filter_row", gridFilterRow}, {"ini", iniReader}, {"msg", msgReader}, {"eml", emlReader},
        {"extsql", extSql},
    };
    return list;
}

} // namespace fuzzbodies
