// Seeds of the fuzz targets, made from the documented examples (docs/protocol.md,
// docs/grid-filters.md, the README's ini file) and from the filter texts the grid builds.

#include "FuzzBodies.h"

#include "remote/Wire.h"

namespace fuzzbodies {

namespace {

using Seeds = QList<QPair<QString, QByteArray>>;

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
    wire::Request hello;
    hello.kind = wire::Request::Hello;
    hello.name = QString::fromLatin1(wire::kServerName);
    hello.version = wire::kProtocolVersion;
    wire::Request resume = hello;
    resume.resume = QByteArray::fromHex("9f3c0011aabbccdd");
    wire::Request open;
    open.kind = wire::Request::Open;
    open.id = 7;
    open.name = QStringLiteral("dsNS");
    open.params = {{QStringLiteral("@RETURN_VALUE"), QVariant()}, {QStringLiteral("@id_User"), 2}};
    const QDateTime when(QDate(2026, 12, 13), QTime(10, 5, 0, 250));

    const QByteArray greet = wire::frame(wire::encodeRequest(hello));
    const QByteArray version = wire::frame(wire::encodeRequest(call(5, "GetVVVer", {})));
    const QByteArray login = wire::frame(wire::encodeRequest(
        call(6, "DoLogin", {QStringLiteral("ivanov"), QStringLiteral("пароль")})));
    const QByteArray read = wire::frame(wire::encodeRequest(open));
    const QByteArray buff = wire::frame(wire::encodeRequest(call(8, "VX_BuffAdd", {15, true})));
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
    wire::RowsWriter w(7, fields);
    const qint64 when = wire::wallMsecs(QDate(2026, 12, 13), QTime(10, 5));
    w.beginRow();
    w.intValue(1);
    w.textValue(u"Торговля");
    w.intValue(-3);
    w.intValue(65535);
    w.intValue(Q_INT64_C(9000000000));
    w.intValue(1500);
    w.boolValue(true);
    w.doubleValue(1500.5);
    w.decimalValue(Decimal::fromScaled(123456));
    w.textValue(u"примечание");
    w.dateTimeValue(when);
    w.dateTimeValue(wire::wallMsecs(QDate(2026, 12, 13)));
    w.dateTimeValue(wire::wallMsecs(QDate(1899, 12, 30), QTime(10, 5)));
    w.bytesValue(QByteArray("ab"));
    w.endRow();
    w.beginRow();
    for (int i = 0; i < fields.size(); ++i)
        w.nullValue();
    w.endRow();
    Seeds s;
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
    return QByteArray(s);
}

Seeds datasetFilterSeeds()
{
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
    for (const auto &[col, t] : texts)
        s << qMakePair(QStringLiteral("cell-%1").arg(++i, 2, 10, QLatin1Char('0')), QByteArray(1, col) + utf8(t));
    return s;
}

Seeds iniSeeds()
{
    Seeds s;
    s << qMakePair(QStringLiteral("readme"),
                   utf8("[AppServer]\nHostName=archive.example.ru\nPort=211\ncbSkinVal=0\nTLS=1\nTLSCAFile=ca.pem\n"))
      << qMakePair(QStringLiteral("crlf-bom-comments"),
                   utf8("\xEF\xBB\xBF; настройки\r\n[AppServer]\r\nHostName = сервер \r\n# Port=1\r\nPort=$D3\r\n\r\n"
                        "[appserver]\r\nPort=1\r\n[Other]\r\nKey=a=b\r\n"))
      << qMakePair(QStringLiteral("odd-lines"), utf8("Key=before\n[ ]\n=empty\n[A]b]\nx=1\n[\nno header\n[B]\nflag=true"));
    return s;
}

} // namespace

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
    return {};
}

} // namespace fuzzbodies
