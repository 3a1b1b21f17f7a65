// Seeds of the fuzz targets, made from the documented examples (docs/protocol.md,
// docs/grid-filters.md, the README's ini file), from the filter texts the grid builds and from
// the file list's condition texts as the client builds them (docs/server.md).

// libgsf (the .msg seeds' writer) comes before any Qt header: GIO has members named
// `signals`, which Qt defines as a keyword.
#include <gsf/gsf.h>

#include "FuzzBodies.h"

#include "mapi/MapiInit.h"

#include "remote/Wire.h"

namespace fuzzbodies {

namespace {

using Seeds = QList<QPair<QString, QByteArray>>;

// Fills a Call request from an id, a UTF-8 method name and its arguments; every other request
// field keeps its default.
wire::Request call(qint64 id, const char *name, const QVariantList &args)
{
    wire::Request r;
    r.kind = wire::Request::Call;
    r.id = id;
    r.name = QString::fromUtf8(name);
    r.args = args;
    return r;
}

Seeds wireServerSeeds()
{
    // The hello request carries the server name and protocol version. The seeds below copy it and
    // add to it.
    wire::Request hello;
    hello.kind = wire::Request::Hello;
    hello.name = QString::fromLatin1(wire::kServerName);
    hello.version = wire::kProtocolVersion;
    // A plain copy of hello, which then differs only by its resume bytes.
    wire::Request resume = hello;
    resume.resume = QByteArray::fromHex("9f3c0011aabbccdd");
    wire::Request open;
    open.kind = wire::Request::Open;
    open.id = 7;
    open.name = QStringLiteral("dsNS");
    // Parameters are name and value pairs. The first parameter has a null value, so the seed
    // covers the null case.
    open.params = {{QStringLiteral("@RETURN_VALUE"), QVariant()}, {QStringLiteral("@id_User"), 2}};
    // The time includes 250 milliseconds, so the sub-second part is encoded too.
    const QDateTime when(QDate(2026, 12, 13), QTime(10, 5, 0, 250));

    // Each request is encoded and then framed on its own. Seeds are built by joining frames after
    // a chunk-layout prefix.
    const QByteArray greet = wire::frame(wire::encodeRequest(hello));
    const QByteArray version = wire::frame(wire::encodeRequest(call(5, "GetVVVer", {})));
    const QByteArray login = wire::frame(wire::encodeRequest(
        call(6, "DoLogin", {QStringLiteral("ivanov"), QStringLiteral("пароль")})));
    const QByteArray read = wire::frame(wire::encodeRequest(open));
    const QByteArray buff = wire::frame(wire::encodeRequest(call(8, "VX_BuffAdd", {15, true})));
    // One argument of each kind: date-time, Decimal, double, bytes with a zero byte, null, empty
    // string, and an int64 below the 32-bit range.
    const QByteArray values = wire::frame(wire::encodeRequest(
        call(9, "Values", {when, QVariant::fromValue(Decimal::fromScaled(123456)), 2.5, QByteArray("\x00\x01", 2),
                           QVariant(), QString(), Q_INT64_C(-9000000000)})));
    // Chunk layouts: byte 0 = count - 1, then the sizes - 1.
    const QByteArray whole("\x00\xff", 2), bytewise("\x00\x00", 2), mixed("\x02\x03\x00\x10", 4);
    Seeds s;
    s << qMakePair(QStringLiteral("hello-getvvver"), whole + greet + version)
      << qMakePair(QStringLiteral("hello-bytewise"), bytewise + greet)
      << qMakePair(QStringLiteral("resume"), whole + wire::frame(wire::encodeRequest(resume)))
      << qMakePair(QStringLiteral("login-open-buff"), mixed + login + read + buff)
      << qMakePair(QStringLiteral("values"), whole + values)
      << qMakePair(QStringLiteral("too-large"), whole + QByteArray::fromHex("7fffffff00"));
    return s;
}

Seeds wireClientSeeds()
{
    // One field per field type. Only the string has a size (255); the other sizes are 0.
    QList<wire::FieldDesc> fields = {
        {QStringLiteral("id_NS"), wire::FieldType::AutoInc, 0},
        {QStringLiteral("NSName"), wire::FieldType::String, 255},
        {QStringLiteral("Small"), wire::FieldType::SmallInt, 0},
        {QStringLiteral("W"), wire::FieldType::Word, 0},
        {QStringLiteral("Big"), wire::FieldType::LargeInt, 0},
        {QStringLiteral("Num"), wire::FieldType::Integer, 0},
        {QStringLiteral("Flag"), wire::FieldType::Boolean, 0},
        {QStringLiteral("Amount"), wire::FieldType::Float, 0},
        {QStringLiteral("Summa"), wire::FieldType::Decimal, 0},
        {QStringLiteral("Note"), wire::FieldType::Memo, 0},
        {QStringLiteral("DT"), wire::FieldType::DateTime, 0},
        {QStringLiteral("D"), wire::FieldType::Date, 0},
        {QStringLiteral("T"), wire::FieldType::Time, 0},
        {QStringLiteral("Data"), wire::FieldType::Blob, 0},
    };
    // Values are written one per field, in the order of the list above, between beginRow and
    // endRow.
    wire::RowsWriter w(7, fields);
    const qint64 when = wire::wallMsecs(QDate(2026, 12, 13), QTime(10, 5));
    w.beginRow();
    w.intValue(1);
    w.textValue(u"Торговля");
    w.intValue(-3);
    // 65535 is the largest 16-bit unsigned value, and 9000000000 two lines down does not fit in 32
    // bits, so both ends of the integer widths are seeded.
    w.intValue(65535);
    w.intValue(Q_INT64_C(9000000000));
    w.intValue(1500);
    w.boolValue(true);
    w.doubleValue(1500.5);
    w.decimalValue(Decimal::fromScaled(123456));
    w.textValue(u"примечание");
    w.dateTimeValue(when);
    // The Date field gets a midnight value and the Time field a time of day on 1899-12-30. Date,
    // time and date-time values all go through dateTimeValue as wall milliseconds.
    w.dateTimeValue(wire::wallMsecs(QDate(2026, 12, 13)));
    w.dateTimeValue(wire::wallMsecs(QDate(1899, 12, 30), QTime(10, 5)));
    w.bytesValue(QByteArray("ab"));
    w.endRow();
    w.beginRow();
    // The second row is all nulls, one for each field, so the null marker is seeded for every
    // type.
    for (int i = 0; i < fields.size(); ++i)
        w.nullValue();
    w.endRow();
    Seeds s;
    // Each seed is one reply body, as wireClient decodes it. No chunk prefix is added here.
    s << qMakePair(QStringLiteral("hello"), wire::encodeHelloReply(1))
      << qMakePair(QStringLiteral("result-version"), wire::encodeResult(5, 81, {}))
      << qMakePair(QStringLiteral("result-login"),
                   wire::encodeResult(6, 1, {QStringLiteral("ivanov"), QString()}, QByteArray::fromHex("9f3c")))
      << qMakePair(QStringLiteral("result-null"), wire::encodeResult(9, QVariant(), {QVariant(), 2.5}))
      << qMakePair(QStringLiteral("error"), wire::encodeError(8, QStringLiteral("Нет доступа к бизнесу")))
      << qMakePair(QStringLiteral("error-connection"), wire::encodeError(0, QStringLiteral("Сообщение слишком велико")))
      << qMakePair(QStringLiteral("rows-every-type"), w.finish());
    return s;
}

QByteArray utf8(const char *s)
{
    // Copies up to the first zero byte, so none of the texts that pass through here can contain
    // one.
    return QByteArray(s);
}

Seeds datasetFilterSeeds()
{
    // Filter texts as written by hand and as the grid builds them. They include bracketed names, a
    // decimal comma, dates in both dd.MM.yyyy and ISO form, and NULL comparisons.
    const char *texts[] = {
        "Name = 'Договор'",
        "[Doc Name] LIKE '%акт%' OR Note IS NULL",
        "UPPER(Name) LIKE '%ДОГ%' AND NOT Flag",
        "Amount >= 1450 AND Amount <= 1550",
        "Summa <> 12,3456 OR Big > -1",
        "D = '05.03.2024' AND DT >= '2024-03-05 10:15'",
        "T < '10:15' OR Small != -3 OR W = 7",
        "(Num > 0 AND (Name <> '' OR Note IS NOT NULL)) OR LOWER(Name) = 'договор'",
        "Flag = TRUE OR Data IS NULL OR Num = NULL",
        "1=1",
        // As the grid builds them.
        "(Name LIKE '%ДОГ%' OR Name='ДОГ' OR UPPER(Name) LIKE '%ДОГ%' OR UPPER(Name)='ДОГ')",
        "(DT>='05.03.2024 00:00:00' AND DT<='05.03.2024 23:59:59')",
        " NOT ( (Amount>=1449.995 AND Amount<=1500.005) OR (Amount>=99.995 AND Amount<=100.005)) ",
        " ([Name] IS NULL OR [Name] = '')",
    };
    Seeds s;
    int i = 0;
    // Names are zero-padded to two digits: the first text is stored as "text-01".
    for (const char *t : texts)
        s << qMakePair(QStringLiteral("text-%1").arg(++i, 2, 10, QLatin1Char('0')), utf8(t));
    return s;
}

Seeds gridFilterRowSeeds()
{
    // Column: 0 text, 1 number, 2 date, 3 multi-value.
    const std::pair<char, const char *> texts[] = {
        {0, "догов"},        {0, "~догов"},           {0, "!~догов"},        {0, "=Договор"},
        {1, "=1500"},        {2, "=05.03.2024"},      {2, "=05.03.2024 10:15"}, {1, ">=100 AND <=200"},
        {1, "=0 OR >1000"},  {2, ">05.03.2024"},      {2, "<>05.03.2024"},   {1, "in (1500; 100)"},
        {0, "!in (акт; счёт)"}, {2, "in (05.03.2024; 2024-03-06)"}, {0, "=Null"},   {1, "<>Null"},
        {3, "акт"},          {3, "=акт"},             {3, "<>счёт"},         {3, "in (акт; счёт)"},
        {0, "<Б"},           {1, "1 500,5"},          {0, "'O''Brien' OR %_"},
    };
    Seeds s;
    int i = 0;
    // The column byte comes before the text: {1, "=1500"} becomes byte 1 followed by "=1500",
    // stored as "cell-05".
    for (const auto &[col, t] : texts)
        s << qMakePair(QStringLiteral("cell-%1").arg(++i, 2, 10, QLatin1Char('0')), QByteArray(1, col) + utf8(t));
    return s;
}

Seeds iniSeeds()
{
    Seeds s;
    // The second seed has a BOM, CRLF line ends, ';' and '#' comment lines, padded key and value,
    // a '$'-prefixed value, a section repeated in another case, and a value that itself holds '='.
    // The third has a key before any section, odd headers, an empty key, a line without '=' and no
    // final newline.
    s << qMakePair(QStringLiteral("readme"),
                   utf8("[AppServer]\nHostName=archive.example.ru\nPort=211\ncbSkinVal=0\nTLS=1\nTLSCAFile=ca.pem\n"))
      << qMakePair(QStringLiteral("crlf-bom-comments"),
                   utf8("\xEF\xBB\xBF; настройки\r\n[AppServer]\r\nHostName = сервер \r\n# Port=1\r\nPort=$D3\r\n\r\n"
                        "[appserver]\r\nPort=1\r\n[Other]\r\nKey=a=b\r\n"))
      << qMakePair(QStringLiteral("odd-lines"), utf8("Key=before\n[ ]\n=empty\n[A]b]\nx=1\n[\nno header\n[B]\nflag=true"));
    return s;
}

// ---- .msg files: compound files with property streams laid out by hand ---------------------

struct MsgStorage
{
    // Name and bytes pairs. The streams of a storage are written before its sub-storages.
    QList<QPair<QByteArray, QByteArray>> streams;
    QList<QPair<QByteArray, MsgStorage>> storages;
};

// Walks the tree depth-first. Each child is closed before its reference is released, so its
// contents are written into the parent.
void writeStorage(GsfOutfile *out, const MsgStorage &s)
{
    for (const auto &[name, bytes] : s.streams) {
        // FALSE asks libgsf for a stream child; TRUE, used for sub-storages below, asks for a
        // storage child.
        GsfOutput *child = gsf_outfile_new_child(out, name.constData(), FALSE);
        gsf_output_write(child, size_t(bytes.size()), reinterpret_cast<const guint8 *>(bytes.constData()));
        gsf_output_close(child);
        g_object_unref(child);
    }
    for (const auto &[name, sub] : s.storages) {
        GsfOutput *child = gsf_outfile_new_child(out, name.constData(), TRUE);
        writeStorage(GSF_OUTFILE(child), sub);
        gsf_output_close(child);
        g_object_unref(child);
    }
}

// Builds the whole compound file in memory and returns a copy of its bytes.
QByteArray compoundFile(const MsgStorage &root)
{
    mapi::Initialize({}); // starts libgsf once; a second call does nothing
    GsfOutput *memory = gsf_output_memory_new();
    GsfOutfile *outfile = gsf_outfile_msole_new(memory);
    writeStorage(outfile, root);
    // Closing the outfile writes the compound file into the memory output; only after that are its
    // bytes complete.
    gsf_output_close(GSF_OUTPUT(outfile));
    g_object_unref(outfile);
    // The QByteArray copies the memory output's bytes before the memory object is released just
    // below.
    QByteArray bytes(reinterpret_cast<const char *>(gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(memory))),
                     qsizetype(gsf_output_size(memory)));
    g_object_unref(memory);
    return bytes;
}

struct MsgProp
{
    quint32 tag;
    quint64 value;    // fixed-size types
    QByteArray data;  // strings (without terminator) and binaries
    qint64 claimed;   // the size the entry claims; -1: the true one
};

// A fixed-size property with no data; its claimed size is left at -1.
MsgProp fixed(quint32 tag, quint64 value)
{
    return {tag, value, {}, -1};
}

// A variable-size property. Its value is worked out in msgObject from the data, unless a claimed
// size is given.
MsgProp var(quint32 tag, const QByteArray &data, qint64 claimed = -1)
{
    return {tag, 0, data, claimed};
}

QByteArray utf16(const QString &s)
{
    // Host byte order of QString's UTF-16 units, two bytes per unit, with no terminator.
    return QByteArray(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
}

QByteArray hex8(quint32 n)
{
    // Eight uppercase hex digits: hex8(0x3707001E) is "3707001E" and hex8(0) is "00000000".
    return QByteArray::number(n, 16).rightJustified(8, '0').toUpper();
}

// Writes a zero-filled header of the given size and then one 16-byte entry per property. The data
// of each string or binary property also goes into its own stream, named after the tag.
MsgStorage msgObject(const QList<MsgProp> &props, int header)
{
    MsgStorage s;
    QByteArray stream(header, '\0');
    for (const MsgProp &p : props) {
        // The low 16 bits of the tag give the type; only the three types tested here get a stream
        // of their own.
        const quint16 type = quint16(p.tag);
        const bool variable = type == 0x001E || type == 0x001F || type == 0x0102;
        const qint64 terminator = type == 0x001F ? 2 : type == 0x001E ? 1 : 0;
        // For variable types the value is a size. The terminator is counted even though the stream
        // holds none, so "act.pdf" with type 0x001E is written with size 8 over a 7-byte stream.
        const quint64 value = variable ? quint64(p.claimed >= 0 ? p.claimed : p.data.size() + terminator) : p.value;
        // Tag, then the four bytes below, then the value, each written least significant byte
        // first: 4 + 4 + 8 = 16 bytes per entry.
        for (int i = 0; i < 4; ++i)
            stream.append(char(p.tag >> (8 * i)));
        stream.append("\x06\0\0\0", 4);
        for (int i = 0; i < 8; ++i)
            stream.append(char(value >> (8 * i)));
        if (variable)
            s.streams << qMakePair("__substg1.0_" + hex8(p.tag), p.data);
    }
    // The property stream is added after the per-property streams, so it comes last in the
    // storage.
    s.streams << qMakePair(QByteArray("__properties_version1.0"), stream);
    return s;
}

QByteArray msgFile(const QList<MsgProp> &message, const QList<QList<MsgProp>> &recipients,
                   const QList<MsgStorage> &attachments)
{
    // The message header is 32 bytes, a recipient's 8. Recipients and attachments are numbered
    // from 0 in eight-digit hex: the first recipient is "__recip_version1.0_#00000000".
    MsgStorage root = msgObject(message, 32);
    for (int i = 0; i < recipients.size(); ++i)
        root.storages << qMakePair("__recip_version1.0_#" + hex8(quint32(i)), msgObject(recipients[i], 8));
    for (int i = 0; i < attachments.size(); ++i)
        root.storages << qMakePair("__attach_version1.0_#" + hex8(quint32(i)), attachments[i]);
    return compoundFile(root);
}

Seeds msgSeeds()
{
    const quint64 may2024 = 133589952000000000ULL; // 2024-05-01 00:00 UTC as a file time
    const QByteArray subject1251("\xD1\xF7\xE5\xF2 \xB9 5"); // "Счет № 5" in windows-1251
    const MsgStorage pdf = msgObject({fixed(0x0E210003, 0), fixed(0x37050003, 1), var(0x3707001E, "act.pdf"),
                                      var(0x37010102, QByteArray("%PDF-1.4\n%\xE2\xE3\n"))},
                                     8);
    // The embedded message is a sub-storage of its attachment and is built with a 24-byte header.
    MsgStorage embedded = msgObject({fixed(0x37050003, 5), var(0x3001001F, utf16(QStringLiteral("Письмо")))}, 8);
    embedded.storages << qMakePair(QByteArray("__substg1.0_3701000D"),
                                   msgObject({var(0x0037001F, utf16(QStringLiteral("внутри")))}, 24));
    const MsgStorage shortName = msgObject({fixed(0x37050003, 1), var(0x3704001E, "DATA.TXT"),
                                            var(0x37010102, QByteArray("x;y\r\n"))},
                                           8);

    Seeds s;
    s << qMakePair(QStringLiteral("cp1251-one-attachment"),
                   msgFile({var(0x0037001E, subject1251), var(0x0C1F001E, "sender@example.ru"),
                            fixed(0x0E060040, may2024)},
                           {{var(0x3001001E, "Ivan"), var(0x3003001E, "ivan@example.ru"), fixed(0x0C150003, 1)}}, {pdf}))
      << qMakePair(QStringLiteral("unicode-two-recipients-methods-1-5"),
                   msgFile({var(0x0037001F, utf16(QStringLiteral("Счёт № 5 — café"))), fixed(0x3FFD0003, 1252),
                            fixed(0x3FDE0003, 20866), var(0x1000001F, utf16(QStringLiteral("Текст письма")))},
                           {{var(0x3001001F, utf16(QStringLiteral("Иван Петров"))), var(0x3003001F, utf16("a@b.ru"))},
                            {var(0x3001001E, "caf\xE9"), fixed(0x0C150003, 2)}},
                           {pdf, embedded, shortName}))
      << qMakePair(QStringLiteral("size-beyond-stream"),
                   msgFile({var(0x0037001E, "subject", 4096), fixed(0x0E060040, 0)}, {}, {pdf}));
    return s;
}

// Byte 0 even: the text itself; odd: form, field, two ids and a text value for the builder.
Seeds extSqlSeeds()
{
    // An explicit zero byte starts a plain text. A '\0' literal passed to QByteArray would give an
    // empty array, so the one-character constructor is used.
    auto text = [](const char *t) { return QByteArray(1, '\0') + QByteArray(t); };
    // Layout: byte 1, then form, field, the two ids as four bytes each in host byte order, then
    // the value. Without a value a seed is 11 bytes long.
    auto built = [](char form, char field, qint32 c, qint32 a, const char *value) {
        QByteArray b(1, '\1');
        b += form;
        b += field;
        b += QByteArray(reinterpret_cast<const char *>(&c), 4);
        b += QByteArray(reinterpret_cast<const char *>(&a), 4);
        return b + QByteArray(value);
    };
    Seeds s;
    s << qMakePair(QStringLiteral("buffer"), text("AND id_File in (select id_File from VX_Buff where id_User=7)"))
      << qMakePair(QStringLiteral("worktype"),
                   text("AND (WorkTypeName1 = 'Аудит'OR WorkTypeName2 = 'Аудит'OR WorkTypeName3 = 'Аудит'OR "
                        "WorkTypeName4 = 'Аудит'OR WorkTypeName5 = 'Аудит')"))
      << qMakePair(QStringLiteral("field"),
                   text("AND (id_Seller in (SELECT id_Obj FROM VW_CA (NOLOCK) WHERE ObjName = 'ООО Альфа')OR "
                        "id_Bayer in (SELECT id_Obj FROM VW_CA (NOLOCK) WHERE ObjName = 'ООО Альфа'))"))
      << qMakePair(QStringLiteral("link"),
                   text("AND ( (id_Bayer = 5 AND id_Seller in (SELECT id_Obj FROM VW_CA X1 (NOLOCK) WHERE X1.id_Obj = "
                        "9))OR(id_Seller = 5 AND id_Bayer in (SELECT id_Obj FROM VW_CA X2 (NOLOCK) WHERE X2.id_Obj = "
                        "9)))"))
      << qMakePair(QStringLiteral("worktype-link"),
                   text("AND (id_WorkType = 12OR id_WorkType2 = 12OR id_WorkType3 = 12OR id_WorkType4 = 12OR "
                        "id_WorkType5 = 12) AND (id_Bayer = 5 OR id_Seller = 5)"))
      << qMakePair(QStringLiteral("field-integer-blanks"),
                   text("and(ID_SELLER IN(select ID_OBJ from vw_ca(nolock)where isBayerStr=1)or id_bayer in(select "
                        "id_obj from VW_CA (NOLOCK) where ISBAYERSTR = 1 ) ) "))
      << qMakePair(QStringLiteral("field-doubled-quotes"),
                   text("AND (id_Seller in (SELECT id_Obj FROM VW_CA (NOLOCK) WHERE CAName = 'Д''Арт ''x''')OR "
                        "id_Bayer in (SELECT id_Obj FROM VW_CA (NOLOCK) WHERE CAName = 'Д''Арт ''x'''))"))
      << qMakePair(QStringLiteral("refused-drop"), text("; DROP TABLE Files"))
      << qMakePair(QStringLiteral("refused-twice"),
                   text("AND id_File in (select id_File from VX_Buff where id_User=7)AND id_File in (select id_File "
                        "from VX_Buff where id_User=7)"))
      << qMakePair(QStringLiteral("built-worktype"), built(1, 0, 0, 0, " Логистика"))
      << qMakePair(QStringLiteral("built-field-text"), built(2, 3, 0, 0, "O'Brien %1 ''"))
      << qMakePair(QStringLiteral("built-field-integer"), built(2, 8, -42, 0, ""))
      << qMakePair(QStringLiteral("built-link"), built(3, 0, 2147483647, -2147483647 - 1, ""))
      << qMakePair(QStringLiteral("built-worktype-link"), built(4, 0, 5, 12, ""));
    return s;
}

// ---- .eml mails: the shapes the reader maps (docs/mail.md) ---------------------------------

Seeds emlSeeds()
{
    // Takes its argument by value and replaces every "\n" with "\r\n", so texts must use bare "\n"
    // or they would get "\r\r\n".
    auto crlf = [](QByteArray text) { return text.replace("\n", "\r\n"); };
    Seeds s;
    s << qMakePair(QStringLiteral("plain"),
                   crlf("From: a@example.ru\nTo: b@example.ru\nSubject: Invoice\n"
                        "Date: Tue, 02 Jan 2024 08:58:00 +0200\n\nbody\n"));
    // Covers encoded words in From and Subject, a group address ending in ";", and every address
    // header.
    s << qMakePair(QStringLiteral("encoded-headers"),
                   crlf("Received: from relay by mx; Tue, 02 Jan 2024 10:00:00 +0300\n"
                        "From: =?utf-8?B?0J/QtdGC0YDQvtCy?= <p@example.ru>\nSender: r@example.ru\n"
                        "To: Team: a@example.ru, \"B\" <b@example.ru>;, c@example.ru\nCc: d@example.ru\n"
                        "Bcc: e@example.ru\nSubject: =?windows-1251?B?0ffl8iDt4CDu7+vg8vM=?=\n\nbody\n"));
    s << qMakePair(QStringLiteral("raw-1251"),
                   crlf("From: \xcf\xe5\xf2\xf0\xee\xe2 <p@example.ru>\nSubject: \xd1\xf7\xe5\xf2\n\nbody\n"));
    // Nests multipart/related inside multipart/mixed. It covers an inline part with a Content-ID,
    // a filename split into continued parts with a charset, a name given as an encoded word,
    // quoted-printable, and an attached message.
    s << qMakePair(QStringLiteral("attachments"),
                   crlf("From: a@example.ru\nSubject: files\nMIME-Version: 1.0\n"
                        "Content-Type: multipart/mixed; boundary=\"o\"\n\n"
                        "--o\nContent-Type: multipart/related; boundary=\"r\"\n\n"
                        "--r\nContent-Type: text/html; charset=utf-8\n\n<p>body</p>\n"
                        "--r\nContent-Type: image/png\nContent-Disposition: inline; filename=\"logo.png\"\n"
                        "Content-ID: <logo>\nContent-Transfer-Encoding: base64\n\niVBORw0KGgo=\n--r--\n"
                        "--o\nContent-Type: application/pdf\n"
                        "Content-Disposition: attachment; filename*0*=windows-1251''%D1%F7%E5%F2; filename*1=\".pdf\"\n"
                        "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n"
                        "--o\nContent-Type: application/octet-stream; name=\"=?utf-8?B?0JDQutGCLnhsc3g=?=\"\n"
                        "Content-Transfer-Encoding: quoted-printable\n\nA=3DB\n"
                        "--o\nContent-Type: message/rfc822\n\nFrom: x@example.ru\nSubject: inner\n\nhi\n"
                        "--o--\n"));
    s << qMakePair(QStringLiteral("single-part-file"),
                   crlf("From: a@example.ru\nContent-Type: application/zip\n"
                        "Content-Disposition: attachment; filename=a.zip\nContent-Transfer-Encoding: base64\n\n"
                        "UEsFBgAAAAAAAAAAAAAAAAAAAAAAAA==\n"));
    return s;
}

} // namespace

// Target names are matched exactly, case included; any name not listed here gets no seeds.
QList<QPair<QString, QByteArray>> seeds(const QString &target)
{
    if (target == u"wire_server")
        return wireServerSeeds();
    if (target == u"wire_client")
        return wireClientSeeds();
    if (target == u"dataset_filter")
        return datasetFilterSeeds();
    if (target == u"grid_filter_row")
        return gridFilterRowSeeds();
    if (target == u"ini")
        return iniSeeds();
    if (target == u"extsql")
        return extSqlSeeds();
    if (target == u"msg")
        return msgSeeds();
    if (target == u"eml")
        return emlSeeds();
    return {};
}

} // namespace fuzzbodies
