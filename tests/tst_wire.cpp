// The wire codec: every value type survives a round trip exactly, by-reference arguments
// come back, frames split and join correctly, and hostile input is refused.

#include "remote/Wire.h"

#include <QBuffer>
#include <QCborArray>
#include <QPoint>
#include <QCborMap>
#include <QCborValue>
#include <QtEndian>
#include <QtTest>

#include <limits>

using namespace wire;

namespace {

// Type and value must both survive: 5 must not come back as 5.0 or "5".
bool sameValue(const QVariant &a, const QVariant &b)
{
    // Two invalid values match each other; an invalid value never matches a valid one.
    if (!a.isValid() || !b.isValid())
        return a.isValid() == b.isValid();
    // A Decimal matches only another Decimal, so a decimal that came back as a double or as text
    // fails.
    if (a.typeId() == qMetaTypeId<Decimal>() || b.typeId() == qMetaTypeId<Decimal>())
        return a.typeId() == b.typeId() && a.value<Decimal>() == b.value<Decimal>();
    // Int and LongLong count as one integer kind, since a round trip may return either width; a
    // double or text never matches an integer.
    const bool aInt = a.typeId() == QMetaType::Int || a.typeId() == QMetaType::LongLong;
    const bool bInt = b.typeId() == QMetaType::Int || b.typeId() == QMetaType::LongLong;
    if (aInt || bInt)
        return aInt && bInt && a.toLongLong() == b.toLongLong();
    // Any other value must keep its exact type: text equal to a byte string's content still fails.
    return a.typeId() == b.typeId() && a == b;
}

QByteArray cbor(const QCborValue &v)
{
    // Serialises a Qt-built value; used for well-formed bodies and for bodies altered afterwards.
    return v.toCbor();
}

// A CBOR head by hand, for bodies too large to build as QCborValues.
QByteArray head(quint8 major, quint64 v)
{
    // The major type takes the top three bits of the first byte, as CBOR lays out a head.
    const char m = char(major << 5);
    // Values under 24 fit in the low five bits of the head byte itself.
    if (v < 24)
        return QByteArray(1, char(m | char(v)));
    // Any larger value takes the 8-byte form (additional information 27), even where a shorter
    // form would fit, so a length of 300 costs a 9-byte head.
    QByteArray out(1, char(m | 27));
    // CBOR heads are big-endian, hence the swap before the raw bytes are appended.
    const quint64 be = qToBigEndian(v);
    out.append(reinterpret_cast<const char *>(&be), 8);
    return out;
}

QByteArray text(QByteArrayView utf8)
{
    // A definite-length text string: a head of major 3 carrying the byte count, then the bytes
    // exactly as given; they are not checked as UTF-8.
    return head(3, quint64(utf8.size())) + utf8.toByteArray();
}

// {id: 1, call: "A", args: [ <n items> ]}, or an open with params when `params`.
QByteArray requestWith(const QByteArray &items, qint64 n, bool params = false, bool indefinite = false)
{
    // A map of three pairs whose first is id 1; the second and third keys depend on params.
    QByteArray body = head(5, 3) + text("id") + head(0, 1);
    // An open names a provider and takes a params map; a call names a method and takes an args
    // array.
    body += params ? text("open") + text("dsA") + text("params") : text("call") + text("A") + text("args");
    // The indefinite forms start with an open marker and end with a break byte, so n is never
    // written and the decoder must count the items as they arrive.
    if (indefinite)
        body += QByteArray(1, char(params ? 0xbf : 0x9f)) + items + QByteArray(1, char(0xff));
    else
        body += head(params ? 5 : 4, quint64(n)) + items;
    return body;
}

QByteArray lengthPrefix(quint32 len)
{
    // The 4-byte big-endian length that frame() puts before a body, so tests can build frames
    // whose body is absent or partial.
    const quint32 be = qToBigEndian(len);
    return QByteArray(reinterpret_cast<const char *>(&be), 4);
}

} // namespace

class TestWire : public QObject
{
    Q_OBJECT

private slots:
    void valueRoundTrip_data();
    void valueRoundTrip();
    void dateTypesTravelAsDateTimes();
    void byReferenceWriteBack();
    void providerRowsRoundTrip();
    void rowsInSeveralFrames();
    void rowsInEveryEncoding();
    void decimalText_data();
    void decimalText();
    void frameReader();
    void frameReaderGrowsWithWhatArrives();
    void frameReaderReadsFromDevice();
    void frameReaderReadsOneFrameAtATime();
    void requestFrameInPieces_data();
    void requestFrameInPieces();
    void replyBytesStayInFrame();
    void resultInParts_data();
    void resultInParts();
    void requestRefused_data();
    void requestRefused();
    void replyRefused_data();
    void replyRefused();
    void unknownTaggedKeySkipped_data();
    void unknownTaggedKeySkipped();
    void requestCost_data();
    void requestCost();
};

void TestWire::valueRoundTrip_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::newRow("null") << QVariant();
    QTest::newRow("empty text") << QVariant(QStringLiteral(""));
    // A null QString gets its own row because it alone is expected back as an empty string; see
    // the adjustment at the start of valueRoundTrip.
    QTest::newRow("null QString is still text") << QVariant(QString());
    QTest::newRow("cyrillic") << QVariant(QStringLiteral("Счёт №5 «Ромашка» — ёЁ"));
    QTest::newRow("true") << QVariant(true);
    QTest::newRow("false") << QVariant(false);
    QTest::newRow("zero") << QVariant(0);
    QTest::newRow("negative int") << QVariant(-1);
    QTest::newRow("int max") << QVariant(std::numeric_limits<int>::max());
    QTest::newRow("int64 max") << QVariant(std::numeric_limits<qint64>::max());
    QTest::newRow("int64 min") << QVariant(std::numeric_limits<qint64>::min());
    QTest::newRow("double") << QVariant(-1234.5625);
    QTest::newRow("decimal") << QVariant::fromValue(Decimal::fromScaled(123456));        // 12.3456
    QTest::newRow("decimal negative") << QVariant::fromValue(Decimal::fromScaled(-1));  // -0.0001
    // The scaled extremes check that no range is lost; the most negative value tested is the
    // qint64 minimum plus one.
    QTest::newRow("decimal large") << QVariant::fromValue(Decimal::fromScaled(std::numeric_limits<qint64>::max()));
    QTest::newRow("decimal smallest") << QVariant::fromValue(Decimal::fromScaled(std::numeric_limits<qint64>::min() + 1));
    QTest::newRow("date-time") << QVariant(QDateTime(QDate(2026, 12, 13), QTime(10, 5, 0)));
    QTest::newRow("date-time ms") << QVariant(QDateTime(QDate(1999, 3, 28), QTime(2, 30, 59, 250)));
    // An early date-time, before the Unix epoch, must come back without a shift.
    QTest::newRow("date-time early") << QVariant(QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
    // Bytes with embedded zeros must keep their full length of 4 and not stop at the first zero.
    QTest::newRow("bytes") << QVariant(QByteArray("\x00\x01\xff\x00", 4));
    QTest::newRow("empty bytes") << QVariant(QByteArray(""));
}

void TestWire::valueRoundTrip()
{
    QFETCH(QVariant, value);
    // A null QString returns as an empty one, so the expectation is adjusted; every other value
    // must return unchanged.
    QVariant expected = value;
    if (value.typeId() == QMetaType::QString && value.toString().isNull())
        expected = QVariant(QStringLiteral(""));

    // As a call argument.
    Request req;
    req.kind = Request::Call;
    req.id = 42;
    req.name = QStringLiteral("M");
    // The trailing 7 checks that the tested value's encoding ends where it should and does not
    // swallow the next argument.
    req.args = {value, 7};
    Request back;
    QString error;
    QVERIFY2(decodeRequest(encodeRequest(req), Limits::afterLogin(), back, &error), qPrintable(error));
    QCOMPARE(back.args.size(), 2);
    QVERIFY2(sameValue(back.args[0], expected), qPrintable(back.args[0].toString()));
    QVERIFY(sameValue(back.args[1], 7));

    // As a provider parameter.
    req.kind = Request::Open;
    req.args.clear();
    req.params = {{QStringLiteral("@p"), value}};
    QVERIFY2(decodeRequest(encodeRequest(req), Limits::afterLogin(), back, &error), qPrintable(error));
    QCOMPARE(back.params.size(), 1);
    QVERIFY(sameValue(back.params[0].second, expected));

    // As a result and a written-back argument.
    Reply reply;
    // encodeResult takes the id, the result and the written-back arguments; nullptr as the sink is
    // enough because no rows are expected.
    QVERIFY2(decodeReply(encodeResult(9, value, {value}), Limits::afterLogin(), reply, nullptr, &error),
             qPrintable(error));
    QCOMPARE(reply.kind, Reply::Result);
    QCOMPARE(reply.id, 9);
    QVERIFY(sameValue(reply.result, expected));
    QVERIFY(sameValue(reply.args.value(0), expected));
    if (value.typeId() == QMetaType::QString)
        QVERIFY(reply.result.isValid()); // "" never turns into Null
}

void TestWire::dateTypesTravelAsDateTimes()
{
    const struct
    {
        QVariant in;
        QVariant out;
    } cases[] = {
        {QDate(2026, 1, 31), QDateTime(QDate(2026, 1, 31), QTime(0, 0))},
        {QTime(13, 14, 15, 16), QDateTime(QDate(1899, 12, 30), QTime(13, 14, 15, 16))},
        // An empty date edit gives an invalid value: Null, never 1970-01-01.
        {QDateTime(), QVariant()},
        {QDate(), QVariant()},
    };
    // Each value goes out as a result and is read back. A date alone becomes midnight of that
    // date, and a time alone is put on the day the table pairs with it, so only date-times or Null
    // come back.
    for (const auto &c : cases) {
        Reply reply;
        QString error;
        QVERIFY2(decodeReply(encodeResult(1, c.in, {}), Limits::afterLogin(), reply, nullptr, &error), qPrintable(error));
        QVERIFY2(sameValue(reply.result, c.out), qPrintable(c.in.toString()));
    }
}

void TestWire::byReferenceWriteBack()
{
    // The server leaves its values in the arguments; the session token rides along.
    const QByteArray body = encodeResult(3, 1, {QStringLiteral("ivanov"), QStringLiteral(""), 15, QVariant()},
                                         QByteArray("token-bytes"));
    // The fourth argument of encodeResult is the session token, which comes back in reply.session.
    Reply reply;
    QString error;
    QVERIFY2(decodeReply(body, Limits::afterLogin(), reply, nullptr, &error), qPrintable(error));
    QCOMPARE(reply.args.size(), 4);
    QCOMPARE(reply.args[0].toString(), QStringLiteral("ivanov"));
    // The empty string keeps the QString type and does not become Null, unlike the fourth
    // argument, which is Null.
    QCOMPARE(reply.args[1].typeId(), QMetaType::QString);
    QVERIFY(reply.args[1].toString().isEmpty());
    QCOMPARE(reply.args[2].toInt(), 15);
    QVERIFY(!reply.args[3].isValid());
    QCOMPARE(reply.session, QByteArray("token-bytes"));

    Reply err;
    // An error reply carries only the id and the message, and kind tells it apart from a result.
    QVERIFY(decodeReply(encodeError(3, QStringLiteral("Нет доступа к бизнесу")), Limits::afterLogin(), err, nullptr, &error));
    QCOMPARE(err.kind, Reply::Error);
    QCOMPARE(err.error, QStringLiteral("Нет доступа к бизнесу"));
}

void TestWire::providerRowsRoundTrip()
{
    // Each FieldDesc is a name, a type and a size. The size is 255 for the string and 0 elsewhere,
    // and it must come back as given.
    const QList<FieldDesc> fields = {{QStringLiteral("id_NS"), FieldType::AutoInc, 0},
                                     {QStringLiteral("NSName"), FieldType::String, 255},
                                     {QStringLiteral("Summa"), FieldType::Decimal, 0},
                                     {QStringLiteral("DateDoc"), FieldType::DateTime, 0},
                                     {QStringLiteral("isInt"), FieldType::Boolean, 0}};
    // With no callback, the writer keeps everything until finish returns the single body; 11 is
    // the reply id.
    RowsWriter w(11, fields);
    const QDateTime dt(QDate(2025, 6, 1), QTime(8, 0, 0, 5));
    // Values are written in field order between beginRow and endRow, one call per column. The
    // typed calls in this row and the generic value() in the next must decode alike.
    w.beginRow();
    w.intValue(1);
    w.textValue(u"Торговля");
    w.decimalValue(Decimal::fromScaled(-50000));
    // dateTimeValue takes milliseconds from wallMsecs, and the row must read back as the same dt,
    // its 5 ms included.
    w.dateTimeValue(wallMsecs(dt));
    w.boolValue(true);
    w.endRow();
    w.beginRow();
    w.value(2);
    w.value(QStringLiteral(""));
    // nullValue and value(QVariant()) are two ways of writing Null.
    w.nullValue();
    w.value(QVariant());
    w.value(false);
    w.endRow();
    const QByteArray body = w.finish();

    VariantRowsSink sink;
    Reply reply;
    QString error;
    // Rows go to the sink, not into reply: fieldList and rows are filled there.
    QVERIFY2(decodeReply(body, Limits::afterLogin(), reply, &sink, &error), qPrintable(error));
    QCOMPARE(reply.kind, Reply::Rows);
    QCOMPARE(reply.id, 11);
    QCOMPARE(sink.fieldList.size(), 5);
    QCOMPARE(sink.fieldList[1].name, QStringLiteral("NSName"));
    QCOMPARE(sink.fieldList[1].type, FieldType::String);
    QCOMPARE(sink.fieldList[1].size, 255);
    QCOMPARE(sink.fieldList[0].type, FieldType::AutoInc);
    QCOMPARE(sink.rows.size(), 2);
    QCOMPARE(sink.rows[0][1].toString(), QStringLiteral("Торговля"));
    QCOMPARE(sink.rows[0][2].value<Decimal>(), Decimal::fromScaled(-50000));
    QCOMPARE(sink.rows[0][3].toDateTime(), dt);
    QCOMPARE(sink.rows[0][4].toBool(), true);
    // The empty text stays a valid empty string; only the two Nulls come back invalid.
    QVERIFY(sink.rows[1][1].isValid() && sink.rows[1][1].toString().isEmpty());
    QVERIFY(!sink.rows[1][2].isValid());
    QVERIFY(!sink.rows[1][3].isValid());

    // Rows without a sink cannot be read.
    QVERIFY(!decodeReply(body, Limits::afterLogin(), reply, nullptr, &error));
}

// Rows as any CBOR writer may put them (chunked texts, short floats, indefinite arrays,
// long heads), not only as ours does; no prefix of the frame, and no frame with one byte
// changed, may read past its end or be taken whole.
void TestWire::rowsInEveryEncoding()
{
    // This local text shadows the helper in the anonymous namespace and does the same for a
    // QByteArray.
    auto text = [](const QByteArray &t) { return head(3, quint64(t.size())) + t; };
    auto map = [&](const QList<QPair<QByteArray, QByteArray>> &entries) {
        QByteArray m = head(5, quint64(entries.size()));
        for (const auto &e : entries)
            m += text(e.first) + e.second;
        return m;
    };
    // Six field descriptions, one per type, named a to f, so column c of every row below has the
    // type types[c].
    QByteArray fields = head(4, 6);
    const char *const types[] = {"integer", "string", "float", "datetime", "decimal", "blob"};
    for (int i = 0; i < 6; ++i)
        fields += map({{"name", text(QByteArray(1, char('a' + i)))}, {"type", text(types[i])}});
    // A text sent in two chunks between an open marker and a break; the decoder must join them
    // into one string.
    const QByteArray chunked = QByteArray("\x7f") + text("Ал") + text("ьфа") + QByteArray("\xff");
    // head(1, 3) is CBOR's negative integer -1 - 3, that is -4, the exponent; head(0, 123456) is
    // the mantissa. This matches fromFraction(123456, -4) below.
    const QByteArray dec = QByteArray("\xc4") + head(4, 2) + head(1, 3) + head(0, 123456);
    // The rows form an indefinite array, closed by the break appended after the third row; each
    // row mixes its encodings differently.
    QByteArray rows = QByteArray("\x9f");
    // The first row is a definite array of six that must read as the first expected row, the
    // negative head(1, 4) giving -5.
    rows += head(4, 6) + head(1, 4) + chunked + QByteArray("\xf9\x3e\x00", 3) + QByteArray("\xc0")
            + text("2026-12-13 10:05:00") + dec + head(2, 3) + "xyz";
    // The second row is an indefinite array, so its width must be counted without an announced
    // length.
    rows += QByteArray("\x9f") + QByteArray("\x3b\x7f\xff\xff\xff\xff\xff\xff\xff") + text("")
            + QByteArray("\xfa\x3e\x80\x00\x00", 5) + QByteArray("\xf6\xf7") + head(2, 0) + QByteArray("\xff");
    // The third row reuses dec, so the same decimal must decode wherever it appears; head(0,
    // qint64 max) takes the 8-byte form.
    rows += head(4, 6) + head(0, quint64(std::numeric_limits<qint64>::max())) + text("x")
            + QByteArray("\xfb\x40\x04\x00\x00\x00\x00\x00\x00", 9) + QByteArray("\xc0")
            + text("2026-01-01T00:00:00.250") + dec + QByteArray("\xf6");
    rows += QByteArray("\xff");
    // "more" is set to false, which the !reply.more check below reads back.
    const QByteArray body = map({{"id", head(0, 7)}, {"fields", fields}, {"rows", rows}, {"more", QByteArray("\xf4")}});

    VariantRowsSink sink;
    Reply reply;
    QString error;
    QVERIFY2(decodeReply(body, Limits::afterLogin(), reply, &sink, &error), qPrintable(error));
    QCOMPARE(reply.kind, Reply::Rows);
    QCOMPARE(reply.id, 7);
    QCOMPARE(reply.columns, 6);
    QVERIFY(!reply.more);
    // fromFraction returns an optional; value() takes the decimal out of it.
    const Decimal d = Decimal::fromFraction(123456, -4).value();
    const QList<QVariantList> expected{
        {qint64(-5), QStringLiteral("Альфа"), 1.5, QDateTime(QDate(2026, 12, 13), QTime(10, 5)), QVariant::fromValue(d),
         QByteArray("xyz")},
        {std::numeric_limits<qint64>::min(), QString(""), 0.25, QVariant(), QVariant(), QByteArray()},
        {std::numeric_limits<qint64>::max(), QStringLiteral("x"), 2.5, QDateTime(QDate(2026, 1, 1), QTime(0, 0, 0, 250)),
         QVariant::fromValue(d), QVariant()}};
    QCOMPARE(sink.rows.size(), expected.size());
    for (int r = 0; r < expected.size(); ++r)
        for (int c = 0; c < 6; ++c)
            QVERIFY2(sameValue(sink.rows[r][c], expected[r][c]), qPrintable(QStringLiteral("row %1 column %2").arg(r).arg(c)));

    // Every strict prefix, down to the empty one, must be refused with a message, so a truncated
    // frame is never taken whole.
    for (qsizetype n = 0; n < body.size(); ++n) {
        VariantRowsSink part;
        error.clear();
        QVERIFY2(!decodeReply(QByteArrayView(body).first(n), Limits::afterLogin(), reply, &part, &error), qPrintable(QString::number(n)));
        QVERIFY(!error.isEmpty());
    }
    // Every position is overwritten with each of six bytes in turn, about six decodes per byte of
    // body. The outcome may go either way; only returning matters.
    for (qsizetype i = 0; i < body.size(); ++i)
        for (const char b : {char(0x1b), char(0x5b), char(0x9f), char(0xff), char(0x7f), char(0xc0)}) {
            QByteArray bad = body;
            bad[i] = b;
            VariantRowsSink other;
            (void)decodeReply(QByteArrayView(bad), Limits::afterLogin(), reply, &other, &error); // must only not crash
        }
}

void TestWire::rowsInSeveralFrames()
{
    const QList<FieldDesc> fields = {{QStringLiteral("id"), FieldType::Integer, 0},
                                     {QStringLiteral("Name"), FieldType::String, 255}};
    QList<QByteArray> frames;
    // Frames given to the callback are collected in order, and finish appends the last one.
    RowsWriter w(5, fields, [&](const QByteArray &body) { frames.append(body); }, 64);
    for (int i = 0; i < 50; ++i) {
        w.beginRow();
        w.intValue(i);
        w.textValue(QStringLiteral("Строка %1").arg(i));
        w.endRow();
    }
    frames.append(w.finish());
    QVERIFY(frames.size() > 5);

    VariantRowsSink sink;
    QString error;
    int columns = -1;
    for (int f = 0; f < frames.size(); ++f) {
        Reply reply;
        // The first frame is decoded with -1, as a fresh reply with its own fields. Each later
        // frame gets the previous column count, which marks it as a continuation of that width.
        QVERIFY2(decodeReply(frames[f], Limits::afterLogin(), reply, &sink, &error, f == 0 ? -1 : columns),
                 qPrintable(error));
        QCOMPARE(reply.kind, Reply::Rows);
        QCOMPARE(reply.id, 5);
        // more is true on every frame except the last.
        QCOMPARE(reply.more, f + 1 < frames.size());
        columns = reply.columns;
    }
    // All 50 rows land in the one sink across the frames.
    QCOMPARE(sink.rows.size(), 50);
    QCOMPARE(sink.rows[49][1].toString(), QStringLiteral("Строка 49"));

    // A continuation is only taken as one when the caller expects it, and never
    // brings a field list of its own.
    Reply reply;
    error.clear();
    QVERIFY(!decodeReply(frames[1], Limits::afterLogin(), reply, &sink, &error));
    error.clear();
    QVERIFY(!decodeReply(frames[0], Limits::afterLogin(), reply, &sink, &error, 2));
    // A continuation row of the wrong width is refused.
    error.clear();
    QVERIFY(!decodeReply(frames[1], Limits::afterLogin(), reply, &sink, &error, 3));
}

void TestWire::decimalText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    // scaled is the value times 10000, four decimal places, so 12 gives 120000; shortest is the
    // text that toString gives back.
    QTest::addColumn<qint64>("scaled");
    QTest::addColumn<QString>("shortest");
    QTest::newRow("whole") << "12" << true << qint64(120000) << "12";
    // Blanks around the number are trimmed, and a comma works as the decimal point.
    QTest::newRow("comma") << " 12,5 " << true << qint64(125000) << "12.5";
    QTest::newRow("four places") << "-0.0001" << true << qint64(-1) << "-0.0001";
    // Past the fourth place the value is rounded half away from zero: 1.23455 gives 12346,
    // -0.00005 gives -1, and 2.00004 drops to 20000.
    QTest::newRow("rounds up") << "1.23455" << true << qint64(12346) << "1.2346";
    QTest::newRow("rounds away from zero") << "-0.00005" << true << qint64(-1) << "-0.0001";
    QTest::newRow("rounds down") << "2.00004" << true << qint64(20000) << "2";
    QTest::newRow("plus sign") << "+3" << true << qint64(30000) << "3";
    QTest::newRow("two points") << "1.2.3" << false << qint64(0) << "";
    QTest::newRow("letters") << "12a" << false << qint64(0) << "";
    QTest::newRow("sign only") << "-" << false << qint64(0) << "";
    QTest::newRow("empty") << "  " << false << qint64(0) << "";
    // Twenty nines exceed any qint64 even before scaling, and the text is refused instead of
    // wrapping.
    QTest::newRow("too large") << "99999999999999999999" << false << qint64(0) << "";
}

void TestWire::decimalText()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    const auto d = Decimal::fromString(text);
    QCOMPARE(d.has_value(), ok);
    // Refused texts have no value to compare.
    if (!ok)
        return;
    QTEST(d->scaled, "scaled");
    QTEST(d->toString(), "shortest");
    QCOMPARE(Decimal::fromString(d->toString()), d); // the text form reads back exactly
}

void TestWire::frameReader()
{
    const QByteArray a = encodeError(1, QStringLiteral("первый"));
    const QByteArray b = encodeError(2, QStringLiteral("второй"));
    // Three frames, the last with an empty body, which must still come out as a frame of its own.
    const QByteArray stream = frame(a) + frame(b) + frame(QByteArray());

    // Byte by byte and all at once give the same frames.
    for (const int step : {1, 3, int(stream.size())}) {
        FrameReader r(1024);
        QList<QByteArray> got;
        for (int i = 0; i < stream.size(); i += step) {
            r.append(stream.mid(i, step));
            QByteArray body;
            FrameReader::Status st;
            // next is called until it stops giving Ready; after every append it must end on
            // NeedMore, never on an error.
            while ((st = r.next(body)) == FrameReader::Ready)
                got.append(body);
            QCOMPARE(st, FrameReader::NeedMore);
        }
        QCOMPARE(got, (QList<QByteArray>{a, b, QByteArray()}));
        // Nothing may be left buffered once all three frames are out.
        QCOMPARE(r.buffered(), 0);
    }

    // The limit is judged from the length alone, before the body arrives.
    FrameReader limited(100);
    QByteArray body;
    limited.append(lengthPrefix(100) + QByteArray(100, 'x'));
    QCOMPARE(limited.next(body), FrameReader::Ready);
    QCOMPARE(body.size(), 100);
    // A prefix of 101 alone is refused, before any body byte arrives.
    limited.append(lengthPrefix(101));
    QCOMPARE(limited.next(body), FrameReader::TooLarge);

    FrameReader huge(kLoginFrameLimit);
    // The largest 32-bit length is refused with no body at all.
    huge.append(lengthPrefix(0xFFFFFFFFu));
    QCOMPARE(huge.next(body), FrameReader::TooLarge);

    FrameReader partial(1024);
    partial.append(lengthPrefix(10) + "abc");
    QCOMPARE(partial.next(body), FrameReader::NeedMore);
    // Ten bytes announced and three arrived leave seven pending.
    QCOMPARE(partial.pendingFrameSize(), 7);
}

void TestWire::requestRefused_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("maxItems");

    // A valid call, used as the base for the trailing and truncated rows.
    const QCborMap good{{QStringLiteral("id"), 1}, {QStringLiteral("call"), QStringLiteral("FIO")},
                        {QStringLiteral("args"), QCborArray{}}};
    QTest::newRow("empty") << QByteArray() << -1;
    QTest::newRow("garbage") << QByteArray("\xff\xfe\xfd garbage", 12) << -1;
    QTest::newRow("not a map") << cbor(QCborArray{1, 2}) << -1;
    // One byte after a complete map must fail the whole request.
    QTest::newRow("trailing data") << cbor(good) + QByteArray("\x01", 1) << -1;
    QTest::newRow("truncated") << cbor(good).chopped(2) << -1;
    QTest::newRow("method not text") << cbor(QCborMap{{QStringLiteral("id"), 1}, {QStringLiteral("call"), 5}}) << -1;
    QTest::newRow("id not integer") << cbor(QCborMap{{QStringLiteral("id"), QStringLiteral("1")}, {QStringLiteral("call"), QStringLiteral("FIO")}}) << -1;
    QTest::newRow("no id") << cbor(QCborMap{{QStringLiteral("call"), QStringLiteral("FIO")}}) << -1;
    QTest::newRow("args not array") << cbor(QCborMap{{QStringLiteral("id"), 1}, {QStringLiteral("call"), QStringLiteral("FIO")}, {QStringLiteral("args"), 3}}) << -1;
    QTest::newRow("params not map") << cbor(QCborMap{{QStringLiteral("id"), 1}, {QStringLiteral("open"), QStringLiteral("dsNS")}, {QStringLiteral("params"), QCborArray{}}}) << -1;
    QTest::newRow("two kinds") << cbor(QCborMap{{QStringLiteral("id"), 1}, {QStringLiteral("call"), QStringLiteral("A")}, {QStringLiteral("open"), QStringLiteral("B")}}) << -1;
    QTest::newRow("no kind") << cbor(QCborMap{{QStringLiteral("id"), 1}}) << -1;
    QTest::newRow("empty method") << cbor(QCborMap{{QStringLiteral("id"), 1}, {QStringLiteral("call"), QStringLiteral("")}}) << -1;
    // Arguments hold single values: an array inside one is refused.
    QTest::newRow("nested array argument") << cbor(QCborMap{{QStringLiteral("id"), 1}, {QStringLiteral("call"), QStringLiteral("A")},
                                                           {QStringLiteral("args"), QCborArray{QCborArray{1}}}}) << -1;
    // deep nests 21 arrays around 1. The rows that use it show that nesting is bounded even under
    // a tag or under an unknown key, which is otherwise skipped.
    QCborValue deep = QCborArray{1};
    for (int i = 0; i < 20; ++i)
        deep = QCborArray{deep};
    QTest::newRow("too deep inside a tag") << cbor(QCborMap{{QStringLiteral("id"), 1}, {QStringLiteral("call"), QStringLiteral("A")},
                                                           {QStringLiteral("x"), QCborValue(QCborTag(99), deep)}}) << -1;
    QTest::newRow("tag without its item") << QByteArray::fromHex("a3626964016463616c6c6141617878c0") << -1;
    QTest::newRow("too deep unknown key") << cbor(QCborMap{{QStringLiteral("id"), 1}, {QStringLiteral("call"), QStringLiteral("A")},
                                                          {QStringLiteral("x"), deep}}) << -1;
    // With maxItems set to 3, four arguments are one too many.
    QTest::newRow("too many items") << cbor(QCborMap{{QStringLiteral("id"), 1}, {QStringLiteral("call"), QStringLiteral("A")},
                                                    {QStringLiteral("args"), QCborArray{1, 2, 3, 4}}}) << 3;
    // An unknown tag is refused inside the arguments, though unknownTaggedKeySkipped shows it
    // passing under an unknown key.
    QTest::newRow("unknown tag") << cbor(QCborMap{{QStringLiteral("id"), 1}, {QStringLiteral("call"), QStringLiteral("A")},
                                                 {QStringLiteral("args"), QCborArray{QCborValue(QCborTag(99), 1)}}}) << -1;
    QTest::newRow("bad date-time") << cbor(QCborMap{{QStringLiteral("id"), 1}, {QStringLiteral("call"), QStringLiteral("A")},
                                                   {QStringLiteral("args"), QCborArray{QCborValue(QCborKnownTags::DateTimeString, QStringLiteral("2026-13-01T00:00:00"))}}}) << -1;
    // Date-times travel without a zone; a text with one is refused, not converted.
    QTest::newRow("date-time with zone") << cbor(QCborMap{{QStringLiteral("id"), 1}, {QStringLiteral("call"), QStringLiteral("A")},
                                                         {QStringLiteral("args"), QCborArray{QCborValue(QCborKnownTags::DateTimeString, QStringLiteral("2026-01-01T00:00:00Z"))}}}) << -1;
    // A decimal tag needs both an exponent and a mantissa; a one-item array is malformed.
    QTest::newRow("bad decimal") << cbor(QCborMap{{QStringLiteral("id"), 1}, {QStringLiteral("call"), QStringLiteral("A")},
                                                 {QStringLiteral("args"), QCborArray{QCborValue(QCborKnownTags::Decimal, QCborArray{-4})}}}) << -1;
    // An exponent of 30 on a mantissa of 1 lies far outside the scaled 64-bit range.
    QTest::newRow("decimal out of range") << cbor(QCborMap{{QStringLiteral("id"), 1}, {QStringLiteral("call"), QStringLiteral("A")},
                                                          {QStringLiteral("args"), QCborArray{QCborValue(QCborKnownTags::Decimal, QCborArray{30, 1})}}}) << -1;
    // replace finds the head and argument of the encoded minimum and puts in their place a
    // negative integer of larger magnitude than any qint64 holds.
    QTest::newRow("integer beyond 64 bits") << cbor(QCborMap{{QStringLiteral("id"), 1}, {QStringLiteral("call"), QStringLiteral("A")},
                                                            {QStringLiteral("args"), QCborArray{QCborValue(std::numeric_limits<qint64>::min())}}})
                                                   .replace(QByteArray("\x3b\x7f\xff\xff\xff\xff\xff\xff\xff"), QByteArray("\x3b\xff\xff\xff\xff\xff\xff\xff\xff"))
                                            << -1;

    // A string that claims a gigabyte inside a few bytes: refused without allocating it.
    QByteArray liar = QByteArray::fromHex("a2626964016463616c6c7a3ffffff0") + "0123456789";
    QTest::newRow("string longer than frame") << liar << -1;
    // A hello with a 300-byte resume token is refused.
    QTest::newRow("resume token too long") << cbor(QCborMap{{QStringLiteral("hello"), QStringLiteral("svcVorlix.rdmVorlix")},
                                                           {QStringLiteral("version"), 1}, {QStringLiteral("resume"), QByteArray(300, 'x')}}) << -1;
}

void TestWire::requestRefused()
{
    QFETCH(QByteArray, body);
    QFETCH(int, maxItems);
    Limits limits = Limits::afterLogin();
    // Only a positive maxItems overrides the item limit of afterLogin; -1 keeps the default.
    if (maxItems > 0)
        limits.maxItems = maxItems;
    Request req;
    QString error;
    QVERIFY(!decodeRequest(body, limits, req, &error));
    // A refusal must always come with a message.
    QVERIFY(!error.isEmpty());
}

void TestWire::replyRefused_data()
{
    QTest::addColumn<QByteArray>("body");
    // With two fields, every row must be exactly two wide; rows of one or of three are refused.
    const QCborArray fields{QCborMap{{QStringLiteral("name"), QStringLiteral("a")}, {QStringLiteral("type"), QStringLiteral("integer")}},
                            QCborMap{{QStringLiteral("name"), QStringLiteral("b")}, {QStringLiteral("type"), QStringLiteral("string")}}};
    QTest::newRow("row too short") << cbor(QCborMap{{QStringLiteral("id"), 1}, {QStringLiteral("fields"), fields},
                                                   {QStringLiteral("rows"), QCborArray{QCborArray{1}}}});
    QTest::newRow("row too long") << cbor(QCborMap{{QStringLiteral("id"), 1}, {QStringLiteral("fields"), fields},
                                                  {QStringLiteral("rows"), QCborArray{QCborArray{1, QStringLiteral("x"), 3}}}});
    // A field list with no rows key is refused, not read as zero rows.
    QTest::newRow("fields without rows") << cbor(QCborMap{{QStringLiteral("id"), 1}, {QStringLiteral("fields"), fields}});
    QTest::newRow("unknown field type") << cbor(QCborMap{{QStringLiteral("id"), 1},
                                                        {QStringLiteral("fields"), QCborArray{QCborMap{{QStringLiteral("name"), QStringLiteral("a")}, {QStringLiteral("type"), QStringLiteral("money")}}}},
                                                        {QStringLiteral("rows"), QCborArray{}}});
    // A map holding only an id has no result, error or rows to decode.
    QTest::newRow("no shape") << cbor(QCborMap{{QStringLiteral("id"), 1}});
    QTest::newRow("error not text") << cbor(QCborMap{{QStringLiteral("id"), 1}, {QStringLiteral("error"), 5}});
}

void TestWire::replyRefused()
{
    QFETCH(QByteArray, body);
    VariantRowsSink sink;
    Reply reply;
    QString error;
    QVERIFY(!decodeReply(body, Limits::afterLogin(), reply, &sink, &error));
    QVERIFY(!error.isEmpty());
}

void TestWire::unknownTaggedKeySkipped_data()
{
    // Each value is valid CBOR that the decoder need not understand, from a single tag up to tags
    // nested within a tagged map.
    QTest::addColumn<QCborValue>("unknown");
    QTest::newRow("date-time") << QCborValue(QCborKnownTags::DateTimeString, QStringLiteral("2026-12-13T10:05:00"));
    QTest::newRow("decimal") << QCborValue(QCborKnownTags::Decimal, QCborArray{-4, 123456});
    QTest::newRow("tagged bytes") << QCborValue(QCborKnownTags::ExpectedBase64, QByteArray("xyz"));
    QTest::newRow("nested tags") << QCborValue(QCborTag(99), QCborValue(QCborTag(1000), QCborValue(QCborKnownTags::DateTimeString,
                                                                                                QStringLiteral("2026-01-01T00:00:00"))));
    QTest::newRow("tagged map with tags inside")
        << QCborValue(QCborTag(1000), QCborMap{{QStringLiteral("a"), QCborValue(QCborKnownTags::Decimal, QCborArray{-2, 5})},
                                               {QStringLiteral("b"), QCborArray{QCborValue(QCborTag(7), QCborArray{QCborValue(QCborTag(8), 1)})}}});
}

void TestWire::unknownTaggedKeySkipped()
{
    // Unknown keys first and last: a skip that stops short would read the tagged item as
    // the next key.
    QFETCH(QCborValue, unknown);
    const QString x = QStringLiteral("x"), y = QStringLiteral("y");
    QString error;

    Request req;
    // x comes before id and y after args, so both edges of the known keys are tested.
    const QCborMap call{{x, unknown}, {QStringLiteral("id"), 7}, {QStringLiteral("call"), QStringLiteral("FIO")},
                        {QStringLiteral("args"), QCborArray{1, QStringLiteral("a")}}, {y, unknown}};
    QVERIFY2(decodeRequest(cbor(call), Limits::afterLogin(), req, &error), qPrintable(error));
    QCOMPARE(req.kind, Request::Call);
    QCOMPARE(req.id, 7);
    QCOMPARE(req.name, QStringLiteral("FIO"));
    QCOMPARE(req.args, (QVariantList{1, QStringLiteral("a")}));
    // A hello is decoded under the before-login limits, and unknown keys are skipped there too.
    const QCborMap hello{{x, unknown}, {QStringLiteral("hello"), QString::fromLatin1(kServerName)}, {QStringLiteral("version"), 1}};
    QVERIFY2(decodeRequest(cbor(hello), Limits::beforeLogin(), req, &error), qPrintable(error));
    QCOMPARE(req.kind, Request::Hello);
    QCOMPARE(req.version, 1);

    Reply reply;
    const QCborMap result{{x, unknown}, {QStringLiteral("id"), 7}, {QStringLiteral("result"), 5},
                          {QStringLiteral("args"), QCborArray{}}, {y, unknown}};
    QVERIFY2(decodeReply(cbor(result), Limits::afterLogin(), reply, nullptr, &error), qPrintable(error));
    QCOMPARE(reply.kind, Reply::Result);
    QCOMPARE(reply.id, 7);
    QCOMPARE(reply.result.toInt(), 5);

    // Inside a field description too.
    const QCborMap rows{{QStringLiteral("id"), 7},
                        {QStringLiteral("fields"), QCborArray{QCborMap{{QStringLiteral("name"), QStringLiteral("a")}, {x, unknown},
                                                                       {QStringLiteral("type"), QStringLiteral("integer")}}}},
                        {x, unknown}, {QStringLiteral("rows"), QCborArray{QCborArray{3}}}};
    VariantRowsSink sink;
    QVERIFY2(decodeReply(cbor(rows), Limits::afterLogin(), reply, &sink, &error), qPrintable(error));
    QCOMPARE(reply.kind, Reply::Rows);
    QCOMPARE(sink.fieldList.size(), 1);
    QCOMPARE(sink.rows, (QList<QVariantList>{{3}}));
}

void TestWire::requestCost_data()
{
    // frame 0 stands for the limits before a login; values and bytes 0 for the defaults.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<qint64>("frame");
    QTest::addColumn<qint64>("values");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("refusal"); // a pattern; empty: accepted

    // One MiB; the frame and byte columns below are given in it.
    const qint64 M = 1024 * 1024;
    // The refusal texts are matched as regular expressions, hence the escaped parentheses; each
    // row fills in the count with its noun in the matching grammatical form.
    const QString tooManyValues = QStringLiteral("^Запрос слишком велик: %1 \\(не больше 100000\\)$");
    const QString tooManyBytes = QStringLiteral("^Запрос слишком велик: \\d+ байт(а)? в памяти сервера \\(не больше %1\\)$");

    // What grew a server by a gigabyte: 16 M one-byte texts in a 32 MiB call.
    QTest::newRow("16 M one-byte texts") << requestWith(QByteArray(2 * 16 * M, '\x61'), 16 * M)
                                         << kDefaultFrameLimit << qint64(0) << qint64(0)
                                         << tooManyValues.arg(QStringLiteral("16777216 значений"));
    // Four bytes per parameter, a short name and a value, so 4 M of them fit the frame but not the
    // value count.
    QTest::newRow("4 M parameters") << requestWith(QByteArray("\x62@a\xf6").repeated(4 * M), 4 * M, true)
                                    << kDefaultFrameLimit << qint64(0) << qint64(0)
                                    << tooManyValues.arg(QStringLiteral("4194304 значения"));
    // With no announced count, the values are counted while reading: 150001 empty texts.
    QTest::newRow("texts of unannounced count") << requestWith(QByteArray(150001, '\x60'), 0, false, true)
                                                << kDefaultFrameLimit << qint64(0) << qint64(0)
                                                << tooManyValues.arg(QStringLiteral("150001 значение"));
    QTest::newRow("parameters of unannounced count") << requestWith(QByteArray("\x62@a\xf6").repeated(100002), 0, true, true)
                                                     << kDefaultFrameLimit << qint64(0) << qint64(0)
                                                     << tooManyValues.arg(QStringLiteral("100002 значения"));
    // A value bound of 10 refuses 11 one-byte values.
    QTest::newRow("values bound set lower") << requestWith(QByteArray(11, '\xf6'), 11)
                                            << kDefaultFrameLimit << qint64(10) << qint64(0)
                                            << QStringLiteral("^Запрос слишком велик: 11 значений \\(не больше 10\\)$");

    // Texts count as they are held: two bytes per UTF-16 unit. Scaled down: a 1 MiB frame.
    Limits scaled = Limits::afterLogin(M, 0, M);
    const QString scaledBytes = tooManyBytes.arg(scaled.decodedBytesBound());
    // 600000 one-byte characters are held as 1200000 bytes of UTF-16, so the byte bound refuses
    // them although the frame is under 1 MiB.
    QTest::newRow("one text twice the bound once held") << requestWith(text(QByteArray(600000, 'x')), 1)
                                                         << M << qint64(0) << M << scaledBytes;
    // Twenty texts of 40000 characters each: none is large, but together they hold 1600000 bytes.
    QTest::newRow("texts that add up") << requestWith(text(QByteArray(40000, 'x')).repeated(20), 20)
                                       << M << qint64(0) << M << scaledBytes;
    // A method name is counted like any other text.
    QTest::newRow("a huge method name") << cbor(QCborMap{{QStringLiteral("id"), 1}, {QStringLiteral("call"), QString(600000, u'x')}})
                                        << M << qint64(0) << M << scaledBytes;
    // The parameter's name is the 600000-byte key, and head(7, 22) supplies its value.
    QTest::newRow("a huge parameter name") << requestWith(text(QByteArray(600000, 'x')) + head(7, 22), 1, true)
                                           << M << qint64(0) << M << scaledBytes;
    // A bound below the frame limit bounds texts, never a file's bytes (below).
    QTest::newRow("a bound below the frame") << requestWith(text(QByteArray(100000, 'x')), 1) << M << qint64(0) << qint64(100000)
                                             << tooManyBytes.arg(Limits::afterLogin(M, 0, 100000).decodedBytesBound());
    // Three eighths of a MiB of text, held as three quarters of a MiB, plus half a MiB of bytes
    // are refused against decodedTotalBound, not against the text bound.
    QTest::newRow("a file and a text above the frame")
        << requestWith(text(QByteArray(M * 3 / 8, 'x')) + head(2, quint64(M / 2)) + QByteArray(M / 2, 'b'), 2) << M << qint64(0)
        << qint64(M * 3 / 4) << tooManyBytes.arg(scaled.decodedTotalBound());
    // Before a login: a login frame full of empty texts.
    QTest::newRow("empty texts before a login") << requestWith(QByteArray(60000, '\x60'), 60000) << qint64(0) << qint64(0)
                                                << qint64(0) << tooManyBytes.arg(Limits::beforeLogin().decodedBytesBound());

    // What must pass.
    QVariantList card;
    // The 59 arguments cycle through six kinds: integer, text, date-time, decimal, Null and
    // boolean.
    for (int i = 0; i < 59; ++i) {
        switch (i % 6) {
        case 0: card << i; break;
        case 1: card << QStringLiteral("Поле карточки %1 — «текст»").arg(i); break;
        case 2: card << QDateTime(QDate(2026, 1, 1 + i % 28), QTime(9, 30)); break;
        case 3: card << QVariant::fromValue(Decimal::fromScaled(1234567 * i)); break;
        case 4: card << QVariant(); break;
        default: card << (i % 2 == 0); break;
        }
    }
    Request fileCard;
    fileCard.id = 3;
    fileCard.name = QStringLiteral("VX_FileSave");
    fileCard.args = card;
    // The same request must pass both the defaults and a value bound of exactly 59.
    QTest::newRow("the file card's 59 arguments") << encodeRequest(fileCard) << kDefaultFrameLimit << qint64(0) << qint64(0) << QString();
    QTest::newRow("59 arguments, 59 allowed") << encodeRequest(fileCard) << M << qint64(59) << M << QString();
    Request login;
    login.id = 1;
    login.name = QStringLiteral("DoLogin");
    login.args = {QStringLiteral("ivanov"), QStringLiteral("пароль")};
    // A frame of 0 again: a login request fits the before-login limits.
    QTest::newRow("a login before the login") << encodeRequest(login) << qint64(0) << qint64(0) << qint64(0) << QString();
    // One whole file of the frame limit's size, whatever the bound of decoded bytes says.
    Request upload;
    upload.id = 4;
    upload.name = QStringLiteral("VX_FileUpload");
    upload.args = {15, QStringLiteral("Договор №5.pdf"), QByteArray()};
    // rest is the size of the request with an empty byte string, plus the growth of that string's
    // head, so filling the string with M - rest bytes brings the body to exactly M.
    const qint64 rest = encodeRequest(upload).size() + 4; // the string's head grows to 5 bytes
    upload.args[2] = QByteArray(M - rest, '\x7f');
    QCOMPARE(encodeRequest(upload).size(), M);
    QTest::newRow("a file as large as the frame") << encodeRequest(upload) << M << qint64(0) << qint64(0) << QString();
    // A bound of 1000 still lets the file through, because the byte bound limits texts and not a
    // byte string.
    QTest::newRow("a file as large as the frame, bound set low") << encodeRequest(upload) << M << qint64(0) << qint64(1000) << QString();
    // Cyrillic takes two bytes in UTF-8 and in UTF-16: a text of the frame's size fits.
    QTest::newRow("a cyrillic text of the frame's size") << requestWith(text(QString(520000, u'ж').toUtf8()), 1)
                                                         << M << qint64(0) << M << QString();
}

void TestWire::requestCost()
{
    QFETCH(QByteArray, body);
    QFETCH(qint64, frame);
    QFETCH(qint64, values);
    QFETCH(qint64, bytes);
    QFETCH(QString, refusal);
    const Limits limits = frame == 0 ? Limits::beforeLogin() : Limits::afterLogin(frame, values, bytes);
    Request req;
    QString error;
    const bool ok = decodeRequest(body, limits, req, &error);
    if (refusal.isEmpty()) {
        QVERIFY2(ok, qPrintable(error));
        // The cost the connection layer counts: every value held, and never above the bound.
        const qint64 held = req.args.size() + req.params.size();
        // Each held value costs at least a QVariant, and a file's bytes count in full on top of
        // that.
        QVERIFY(req.decodedBytes >= held * qint64(sizeof(QVariant)));
        for (const QVariant &v : std::as_const(req.args))
            if (v.typeId() == QMetaType::QByteArray)
                QVERIFY(req.decodedBytes > v.toByteArray().size());
        // An accepted request never reports more than decodedTotalBound.
        QVERIFY(req.decodedBytes <= limits.decodedTotalBound());
        return;
    }
    QVERIFY(!ok);
    // The message in req.refusal must match the pattern and be the same text that comes back
    // through error.
    QVERIFY2(QRegularExpression(refusal).match(req.refusal).hasMatch(), qPrintable(req.refusal));
    QCOMPARE(error, req.refusal);
}

// Four bytes that announce a large frame hold no more room than what arrived asks for.
void TestWire::frameReaderGrowsWithWhatArrives()
{
    wire::FrameReader reader(wire::kDefaultFrameLimit);
    // The default limit admits 512 MiB, as the final NeedMore shows, yet the announced size alone
    // must not be reserved.
    const qint64 length = 512LL * 1024 * 1024;
    QByteArray head(4, '\0');
    qToBigEndian<quint32>(quint32(length), head.data());
    reader.append(head);
    QVERIFY2(reader.reserved() < 4 * 1024 * 1024, qPrintable(QString::number(reader.reserved())));
    // Room may grow with 3 MiB of body, but it stays under 16 MiB.
    reader.append(QByteArray(3 * 1024 * 1024, 'x'));
    QVERIFY(reader.reserved() < 16 * 1024 * 1024);
    QByteArray body;
    QCOMPARE(reader.next(body), wire::FrameReader::NeedMore);
}

// Straight from a device: the same frames; a frame like one before gets its room at once.
void TestWire::frameReaderReadsFromDevice()
{
    // 3 MiB, above the 1 MiB mark that decides which frames are recorded in roomAtStart.
    const QByteArray big(3 * 1024 * 1024, 'p');
    const QByteArray small = encodeError(1, QStringLiteral("ошибка"));
    FrameReader r(kDefaultFrameLimit);
    QList<QByteArray> got;
    QList<qint64> roomAtStart; // the room held after the first read of each big frame
    for (const QByteArray &body : {big, small, big}) {
        const QByteArray framed = frame(body);
        for (qint64 at = 0; at < framed.size();) {
            // Arrives in pieces of 64 KiB, as from a socket.
            QBuffer part;
            // Each piece is cut from one framed body, so an arrival never spans two frames.
            part.setData(framed.mid(at, 64 * 1024));
            part.open(QIODevice::ReadOnly);
            const qint64 n = r.readFrom(part);
            // readFrom must take all of each piece it is offered.
            QCOMPARE(n, part.size());
            // Recorded only at the first read of a big frame, that is, of the first and third
            // frames.
            if (at == 0 && body.size() > 1024 * 1024)
                roomAtStart.append(r.reserved());
            at += n;
            QByteArray out;
            while (r.next(out) == FrameReader::Ready)
                got.append(out);
        }
    }
    QCOMPARE(got, (QList<QByteArray>{big, small, big}));
    QCOMPARE(roomAtStart.size(), 2);
    // The first big frame starts with little room, since no earlier frame gave a size.
    QVERIFY2(roomAtStart.first() < 1024 * 1024, qPrintable(QString::number(roomAtStart.first())));
    // big.size() + 4 is the body and its length prefix together.
    QVERIFY2(roomAtStart.last() >= big.size() + 4, qPrintable(QString::number(roomAtStart.last())));
}

// Whatever the split of the arrivals, the reader takes no byte past the frame it receives (so
// that frame is handed over without a copy) and gives the same frames.
void TestWire::frameReaderReadsOneFrameAtATime()
{
    const QList<QByteArray> bodies{QByteArray(40, 'a'), encodeError(7, QStringLiteral("ошибка")), QByteArray(),
                                   QByteArray(100, 'c')};
    QByteArray stream;
    for (const QByteArray &b : bodies)
        stream += frame(b);
    // Every split point from 0 to the whole stream, each giving two arrivals to a fresh reader.
    for (qsizetype split = 0; split <= stream.size(); ++split) {
        FrameReader r(1024);
        QList<QByteArray> got;
        for (const QByteArray &arrival : {stream.first(split), stream.sliced(split)}) {
            QBuffer dev;
            dev.setData(arrival);
            dev.open(QIODevice::ReadOnly);
            while (dev.bytesAvailable() > 0) {
                QVERIFY(r.readFrom(dev) > 0);
                QVERIFY(got.size() < bodies.size());
                // got.size() indexes the frame being received; after each read, the buffer holds
                // at most that frame and its prefix.
                QVERIFY2(r.buffered() <= 4 + bodies[got.size()].size(),
                         qPrintable(QStringLiteral("split %1: %2 bytes held").arg(split).arg(r.buffered())));
                QByteArray body;
                while (r.next(body) == FrameReader::Ready)
                    got.append(body);
            }
        }
        QCOMPARE(got, bodies);
        QCOMPARE(r.buffered(), 0);
    }
}

// A large byte string argument travels as a piece of its own that shares the caller's bytes;
// the pieces together are exactly the frame of the request.
void TestWire::requestFrameInPieces_data()
{
    QTest::addColumn<QVariantList>("args");
    QTest::addColumn<int>("sharedArg"); // -1: one piece
    const QByteArray content(200 * 1024, 'c');
    const QByteArray other(100 * 1024, 'o');
    // A 100-byte string stays inside the single piece.
    QTest::newRow("no large argument") << QVariantList{1, QStringLiteral("имя"), QByteArray(100, 'x')} << -1;
    QTest::newRow("content alone") << QVariantList{content} << 0;
    QTest::newRow("content between") << QVariantList{7, QStringLiteral("имя.pdf"), content, QVariant(), 2.5} << 2;
    // With two large arguments, piece 1 is the first of them, content.
    QTest::newRow("two large ones") << QVariantList{QStringLiteral("a"), content, other} << 1;
}

void TestWire::requestFrameInPieces()
{
    QFETCH(QVariantList, args);
    QFETCH(int, sharedArg);
    Request req;
    req.kind = Request::Call;
    // An id above 32 bits, so the id takes a long head.
    req.id = 123456789012LL;
    req.name = QStringLiteral("FileUpl_SetFileData");
    req.args = args;
    const QList<QByteArray> pieces = encodeRequestFrame(req);
    // Joined, the pieces equal the framed single-buffer encoding, length prefix included.
    QCOMPARE(pieces.join(), frame(encodeRequest(req)));
    if (sharedArg < 0) {
        QCOMPARE(pieces.size(), 1);
        return;
    }
    QVERIFY(pieces.size() >= 2);
    // Data pointers are compared, not contents: piece 1 must be the argument's own buffer.
    QCOMPARE(pieces.at(1).constData(), args.at(sharedArg).toByteArray().constData());

    Request bad = req;
    // A QPoint has no wire form, and encoding throws EncodeError instead of returning pieces.
    bad.args.append(QVariant::fromValue(QPoint(1, 2)));
    QVERIFY_THROWS_EXCEPTION(EncodeError, encodeRequestFrame(bad));
}

// The downloaded piece of an answer is a slice of the frame's buffer, not a copy.
void TestWire::replyBytesStayInFrame()
{
    const QByteArray piece(300 * 1024, 'd');
    // A 300 KiB piece followed by its size, the shape of a download reply.
    QByteArray body = encodeResult(9, qint64(piece.size()), {piece, qint64(4096)});
    // begin and end are taken before the move, because body is empty afterwards.
    const char *const begin = body.constData(), *const end = begin + body.size();
    Reply reply;
    QString error;
    // The body is moved in, so the reply may keep slices of that same buffer.
    QVERIFY2(decodeReply(std::move(body), Limits::afterLogin(), reply, nullptr, &error), qPrintable(error));
    QCOMPARE(reply.kind, Reply::Result);
    QCOMPARE(reply.result.toLongLong(), piece.size());
    QCOMPARE(reply.args.size(), 2);
    const QByteArray got = reply.args.at(0).toByteArray();
    QCOMPARE(got, piece);
    // The piece's data lies strictly inside the original body, which shows it was not copied.
    QVERIFY(got.constData() > begin && got.constData() + got.size() < end);
    QCOMPARE(reply.args.at(1).toLongLong(), 4096);

    // Small byte strings and the copying form decode as before.
    const QByteArray small = encodeResult(1, 1, {QByteArray("abc"), piece});
    Reply copied;
    QVERIFY(decodeReply(QByteArrayView(small), Limits::afterLogin(), copied, nullptr, &error));
    QCOMPARE(copied.args, (QVariantList{QByteArray("abc"), piece}));
    QByteArray moved = small;
    QVERIFY(decodeReply(std::move(moved), Limits::afterLogin(), copied, nullptr, &error));
    QCOMPARE(copied.args, (QVariantList{QByteArray("abc"), piece}));
}

// A downloaded piece goes out as a part of its own, sharing the handler's bytes; the parts
// together are exactly the body encodeResult writes, and decode as it does.
void TestWire::resultInParts_data()
{
    QTest::addColumn<QVariantList>("args");
    QTest::addColumn<QByteArray>("session");
    QTest::addColumn<int>("sharedArg"); // -1: one part
    // An 8 MiB piece, well above the size that gets a part of its own.
    const QByteArray piece(8 * 1024 * 1024, 'p');
    const QByteArray other(100 * 1024, 'o');
    QTest::newRow("no large argument") << QVariantList{QByteArray(100, 'x'), 5} << QByteArray() << -1;
    QTest::newRow("piece, then its size") << QVariantList{piece, qint64(piece.size())} << QByteArray() << 0;
    QTest::newRow("piece last") << QVariantList{QVariant(), QStringLiteral("имя"), piece} << QByteArray() << 2;
    QTest::newRow("with a session") << QVariantList{piece} << QByteArray::fromHex("9f3c01") << 0;
    QTest::newRow("two large ones") << QVariantList{1, other, piece} << QByteArray() << 1;
}

void TestWire::resultInParts()
{
    QFETCH(QVariantList, args);
    QFETCH(QByteArray, session);
    QFETCH(int, sharedArg);
    const QVariant result = qint64(1234567);
    const QList<QByteArray> parts = encodeResultParts(42, result, args, session);
    const QByteArray whole = encodeResult(42, result, args, session);
    // The joined parts equal the single body exactly, session included; unlike encodeRequestFrame,
    // there is no length prefix here.
    QCOMPARE(parts.join(), whole);
    if (sharedArg < 0) {
        QCOMPARE(parts.size(), 1);
    } else {
        QVERIFY(parts.size() >= 2);
        QCOMPARE(parts.at(1).constData(), args.at(sharedArg).toByteArray().constData());
    }
    Reply reply;
    QString error;
    QVERIFY2(decodeReply(parts.join(), Limits::afterLogin(), reply, nullptr, &error), qPrintable(error));
    QCOMPARE(reply.id, 42);
    QCOMPARE(reply.result, result);
    QCOMPARE(reply.args, args);
    QCOMPARE(reply.session, session);

    // A QPoint throws here too, whatever the other arguments are.
    QVERIFY_THROWS_EXCEPTION(EncodeError, encodeResultParts(1, 1, args + QVariantList{QVariant::fromValue(QPoint(1, 2))}));
}

// A QCoreApplication without widgets is enough for encoding and decoding.
QTEST_GUILESS_MAIN(TestWire)
#include "tst_wire.moc"
