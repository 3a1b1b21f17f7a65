// The .msg reader: fixtures are compound files written here with libgsf's writer, property
// streams laid out by hand, so that each fault of a real file can be made on purpose.

#include <gsf/gsf.h>

#include "mapi/MapiInit.h"
#include "mapi/MsgFile.h"
#include "mapi/MsgReader.h"

#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <ctime>
#include <map>
#include <optional>

using namespace mapi;

namespace {

// ---- writing compound files ---------------------------------------------------------------

struct Storage
{
    // Keyed by stream name. std::map keeps names sorted, so children are always written in name
    // order, not insertion order.
    std::map<QByteArray, QByteArray> streams;
    // Sub-storages, nested to any depth. writeStorage recurses into each one.
    std::map<QByteArray, Storage> storages;
};

// Writes every stream of `s` as a plain child, then every sub-storage as a storage child,
// recursing. Each child is closed before its reference is dropped. A failed QVERIFY here records
// the failure but returns only from this helper, so the caller goes on writing.
void writeStorage(GsfOutfile *out, const Storage &s)
{
    for (const auto &[name, bytes] : s.streams) {
        // FALSE asks libgsf for a stream child. The storages below pass TRUE.
        GsfOutput *child = gsf_outfile_new_child(out, name.constData(), FALSE);
        QVERIFY(child);
        QVERIFY(gsf_output_write(child, size_t(bytes.size()), reinterpret_cast<const guint8 *>(bytes.constData())));
        QVERIFY(gsf_output_close(child));
        g_object_unref(child);
    }
    for (const auto &[name, sub] : s.storages) {
        GsfOutput *child = gsf_outfile_new_child(out, name.constData(), TRUE);
        QVERIFY(child);
        // A child made with TRUE is itself an outfile, so the cast lets it take its own children.
        writeStorage(GSF_OUTFILE(child), sub);
        QVERIFY(gsf_output_close(child));
        g_object_unref(child);
    }
}

// Builds an OLE2 compound file in memory with libgsf's msole writer and returns its bytes.
QByteArray compoundFile(const Storage &root)
{
    GsfOutput *memory = gsf_output_memory_new();
    GsfOutfile *outfile = gsf_outfile_msole_new(memory);
    writeStorage(outfile, root);
    // Closing the outfile writes its directory and allocation tables into `memory`. The bytes are
    // taken only after this, or the image would be incomplete.
    gsf_output_close(GSF_OUTPUT(outfile));
    g_object_unref(outfile);
    // QByteArray's pointer-and-size constructor copies the buffer, so `memory` can be released
    // right after.
    const QByteArray bytes(reinterpret_cast<const char *>(gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(memory))),
                           qsizetype(gsf_output_size(memory)));
    g_object_unref(memory);
    return bytes;
}

// ---- .msg layout on top -------------------------------------------------------------------

struct Prop
{
    // A MAPI property tag: the property id in the high 16 bits, the type in the low 16. object()
    // reads the type from it with PROP_TYPE.
    quint32 tag;
    // Written little-endian into the entry's last 8 bytes. number() sign-extends negatives, so -5
    // is stored as 0xFFFFFFFFFFFFFFFB.
    quint64 value = 0;                  // fixed-size types
    QByteArray data;                    // variable-size types: the stream's bytes
    // The malformed rows set this above the stream's length. For example, 1000 is claimed for a
    // subject whose stream holds 8 bytes.
    std::optional<quint32> declared {}; // the size the entry claims; default: the stream's
};

// Name of a value's stream: the tag as 8 upper-case hex digits. PR_SUBJECT_W, 0x0037001F, gives
// "__substg1.0_0037001F".
QByteArray name(quint32 tag)
{
    return "__substg1.0_" + QByteArray::number(tag, 16).rightJustified(8, '0').toUpper();
}

// Copies the string's UTF-16 code units in host byte order, two bytes each, with no terminator.
QByteArray utf16(const QString &s)
{
    return QByteArray(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
}

// Swaps the tag's type for PT_STRING8, so any string tag can be stored as 8-bit text.
Prop text8(quint32 tag, const QByteArray &bytes)
{
    return {CHANGE_PROP_TYPE(tag, PT_STRING8), 0, bytes};
}

Prop textW(quint32 tag, const QString &s)
{
    // The same as text8 but with PT_UNICODE, and the text turned into UTF-16 bytes.
    return {CHANGE_PROP_TYPE(tag, PT_UNICODE), 0, utf16(s)};
}

// Keeps the tag exactly as given, so the caller picks the fixed-size type.
Prop number(quint32 tag, qint64 v)
{
    return {tag, quint64(v), {}};
}

// An object's storage: the property stream after a header of `header` bytes, and one
// stream per variable-size value.
Storage object(const QList<Prop> &props, int header = 8)
{
    // The storage of one object: the property stream plus one value stream per variable-size
    // property.
    Storage s;
    // The header is left zero-filled. Its size is 32 for the top message (Mail::root), 24 for the
    // embedded message in attachments(), and 8 otherwise.
    QByteArray stream(header, '\0');
    for (const Prop &p : props) {
        // Each entry is 16 bytes: the tag (4), flags (4), then either an 8-byte fixed value or the
        // declared size of the value's stream.
        uchar entry[16] = {};
        qToLittleEndian<quint32>(p.tag, entry);
        qToLittleEndian<quint32>(0x6, entry + 4); // readable, writable
        const quint16 type = PROP_TYPE(p.tag);
        // Only these three types get a stream of their own. Every other type keeps its value
        // inside the entry.
        const bool variable = type == PT_STRING8 || type == PT_UNICODE || type == PT_BINARY;
        if (variable) {
            const quint32 terminator = type == PT_UNICODE ? 2 : type == PT_STRING8 ? 1 : 0;
            // An explicit `declared` replaces the computed size. This lets a fixture claim a size
            // its stream does not have.
            qToLittleEndian<quint32>(p.declared.value_or(quint32(p.data.size()) + terminator), entry + 8);
            // The stream holds exactly the data, with no terminator, whatever size was declared.
            s.streams[name(p.tag)] = p.data;
        } else {
            qToLittleEndian<quint64>(p.value, entry + 8);
        }
        stream.append(reinterpret_cast<const char *>(entry), 16);
    }
    // Entries follow the header in the order `props` lists them.
    s.streams["__properties_version1.0"] = stream;
    return s;
}

// Storage names of recipients and attachments: the prefix plus 8 upper-case hex digits.
// ("__recip_version1.0_#", 0) gives "__recip_version1.0_#00000000".
QByteArray numbered(const char *prefix, int n)
{
    return QByteArray(prefix) + QByteArray::number(n, 16).rightJustified(8, '0').toUpper();
}

// A message to build: top-level properties, one property list per recipient, and ready-made
// attachment storages.
struct Mail
{
    QList<Prop> props;
    QList<QList<Prop>> recipients;
    QList<Storage> attachments; // storages made with object()
    Storage root() const
    {
        // The top message's property stream has a 32-byte header.
        Storage r = object(props, 32);
        // Recipients are numbered from 0 in list order, and each gets the default 8-byte header.
        for (int i = 0; i < recipients.size(); ++i)
            r.storages[numbered("__recip_version1.0_#", i)] = object(recipients[i]);
        // Attachments are numbered from 0 in list order, whatever PR_ATTACH_NUM they store.
        for (int i = 0; i < attachments.size(); ++i)
            r.storages[numbered("__attach_version1.0_#", i)] = attachments[i];
        return r;
    }
    // Each call rebuilds the whole compound file from the current lists.
    QByteArray bytes() const { return compoundFile(root()); }
};

QByteArray cp1251(const QString &s)
{
    // The fixtures' Cyrillic, without depending on a codec of the test's own.
    QByteArray out;
    // Maps U+0410..U+044F onto 0xC0..0xFF, so 'П' (U+041F) becomes 0xCF. Any other character keeps
    // only its low byte, which holds for ASCII.
    for (QChar c : s) {
        const ushort u = c.unicode();
        out.append(u >= 0x0410 && u <= 0x044F ? char(u - 0x0410 + 0xC0) : char(u));
    }
    return out;
}

// Returns the message of the MapiError that opening throws, or an empty string when the bytes
// open. Other exception types pass through.
QString openError(const QByteArray &bytes)
{
    try {
        // The opened message is discarded; only whether opening throws matters here.
        OpenMsgBytes(bytes);
    } catch (const MapiError &e) {
        return e.Message();
    }
    return QString();
}

} // namespace

// Qt Test runs the private slots in declaration order. Each `_data` slot supplies rows for the
// slot of the same name.
class TestMapiMsg : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void strings8_data();
    void strings8();
    void unicodeAndOtherTypes();
    void deliveryTimeIsUtc();
    void recipients();
    void attachments();
    void attachmentAboveTheLimit();
    void fileOutlivesTheMessage();
    void trailingBytes_data();
    void trailingBytes();
    void exchangeAddresses_data();
    void exchangeAddresses();
    void malformed_data();
    void malformed();
    void bounds();
    void backendNotStarted();
};

// Runs before every test. It fixes the time zone and starts the reader's back-end, which
// backendNotStarted later stops and restarts.
void TestMapiMsg::initTestCase()
{
    // Moscow time without daylight saving: 03:00 local is 00:00 UTC, on any machine.
    qputenv("TZ", "MSK-3");
    // Makes the C library reread TZ now, before any conversion to local time uses the old zone.
    tzset();
    // Later tests open files, so the libgsf back-end must report itself started.
    QVERIFY(Initialize({}).gsf);
}

void TestMapiMsg::cleanupTestCase()
{
    // Matches Initialize in initTestCase. backendNotStarted leaves the back-end running so this
    // call stays paired.
    Shutdown();
}

void TestMapiMsg::strings8_data()
{
    // Only non-zero values are stored, in strings8.
    QTest::addColumn<qint64>("codePage");     // PR_MESSAGE_CODEPAGE; 0: none
    QTest::addColumn<qint64>("internetCpid"); // PR_INTERNET_CPID; 0: none
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    const QString privet = QStringLiteral("Привет");
    // With neither code page stored, the 8-bit text is read as windows-1251.
    QTest::newRow("no code page: windows-1251") << 0LL << 0LL << cp1251(privet) << privet;
    QTest::newRow("message code page 1252") << 1252LL << 0LL << QByteArray("caf\xE9") << QStringLiteral("café");
    // When both are stored, the message code page is used and the internet code page is ignored.
    QTest::newRow("message code page wins") << 1252LL << 20866LL << QByteArray("caf\xE9") << QStringLiteral("café");
    QTest::newRow("internet code page KOI8-R") << 0LL << 20866LL << QByteArray("\xF0\xD2\xC9\xD7\xC5\xD4") << privet;
    // An unusable message code page falls back to the internet one. Here that is UTF-8, so the
    // bytes are the UTF-8 encoding.
    QTest::newRow("unknown message code page: the internet one")
        << 12345LL << 65001LL << privet.toUtf8() << privet;
    // A message code page of 1200 cannot describe 8-bit text. With no internet code page it falls
    // back to windows-1251.
    QTest::newRow("UTF-16 holds no 8-bit text: windows-1251") << 1200LL << 0LL << cp1251(privet) << privet;
    QTest::newRow("both unknown: windows-1251") << 99999LL << 7LL << cp1251(privet) << privet;
    // The stream carries its own NUL. It must not appear in the text.
    QTest::newRow("terminator kept in the stream") << 0LL << 0LL << cp1251(privet) + '\0' << privet;
    // A byte not valid in UTF-8 becomes one U+FFFD, and the bytes around it are kept.
    QTest::newRow("a byte UTF-8 lacks") << 65001LL << 0LL << QByteArray("a\xFF" "b") << QStringLiteral("a\uFFFDb");
}

void TestMapiMsg::strings8()
{
    QFETCH(qint64, codePage);
    QFETCH(qint64, internetCpid);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    Mail mail;
    // The subject is stored 8-bit. The sender address is ASCII, so it reads the same under any
    // row's code page.
    mail.props << text8(PR_SUBJECT, bytes) << text8(PR_SENDER_EMAIL_ADDRESS, "a@b.ru");
    // A zero from the data table means the property is left out entirely.
    if (codePage)
        mail.props << number(PR_MESSAGE_CODEPAGE, codePage);
    if (internetCpid)
        mail.props << number(PR_INTERNET_CPID, internetCpid);
    const MessagePtr m = OpenMsgBytes(mail.bytes());
    // Either string tag reads the value; it comes back typed as stored.
    for (quint32 tag : {PR_SUBJECT_A, PR_SUBJECT_W}) {
        const PropValue v = m->GetProp(tag);
        QCOMPARE(v.type(), PT_STRING8);
        QCOMPARE(v.text(), text);
    }
    QCOMPARE(m->GetProp(PR_SENDER_EMAIL_ADDRESS_A).text(), QStringLiteral("a@b.ru"));
    // Never stored, so it is reported as missing.
    QCOMPARE(m->GetProp(PR_SENDER_NAME_A).errorCode(), MAPI_E_NOT_FOUND);
}

void TestMapiMsg::unicodeAndOtherTypes()
{
    // Characters no 8-bit code page holds together, one outside the basic plane.
    const QString subject = QStringLiteral("Счёт № 5 — café ✓ \U0001D11E");
    Mail mail;
    // The empty body becomes a zero-length stream declared as 2 bytes. The binary value holds a
    // NUL inside, so its length is given explicitly.
    mail.props << textW(PR_SUBJECT, subject) << textW(PR_BODY, QString())
               << Prop{PROP_TAG(PT_BINARY, 0x1009), 0, QByteArray("\x01\x02\x00\x03", 4)}
               << number(PR_MESSAGE_FLAGS, 0x11) << number(PROP_TAG(PT_ERROR, 0x0042), MAPI_E_NOT_ENOUGH_MEMORY)
               << number(PROP_TAG(PT_BOOLEAN, 0x0057), 1) << number(PROP_TAG(PT_I8, 0x0E08), -5)
               << number(PR_MESSAGE_CODEPAGE, 1252);
    const MessagePtr m = OpenMsgBytes(mail.bytes());
    // The 8-bit tag returns the full Unicode text, not a lossy 8-bit conversion.
    QCOMPARE(m->GetProp(PR_SUBJECT_A).text(), subject);
    QCOMPARE(m->GetProp(PR_SUBJECT_W).type(), PT_UNICODE);
    const PropValue body = m->GetProp(PR_BODY_W);
    QVERIFY(!body.isError());
    // An empty stored string reads as an empty value, not an error.
    QVERIFY(body.text().isEmpty());
    QCOMPARE(m->GetProp(PROP_TAG(PT_BINARY, 0x1009)).binary(), QByteArray("\x01\x02\x00\x03", 4));
    QCOMPARE(m->GetProp(PR_MESSAGE_FLAGS).toLong(), 0x11);
    QCOMPARE(m->GetProp(PROP_TAG(PT_BOOLEAN, 0x0057)).toLong(), 1);
    // The value was sign-extended on the way in, so it must come back as -5.
    QCOMPARE(m->GetProp(PROP_TAG(PT_I8, 0x0E08)).int64(), -5);
    // An error stored in place of a value is answered as that error.
    QCOMPARE(m->GetProp(PR_SENT_REPRESENTING_NAME_A).errorCode(), MAPI_E_NOT_ENOUGH_MEMORY);
    // A tag of another type than the stored one is missing, not converted.
    QCOMPARE(m->GetProp(PROP_TAG(PT_LONG, 0x0037)).errorCode(), MAPI_E_NOT_FOUND);
    QCOMPARE(m->GetProp(PROP_TAG(PT_BINARY, 0x0037)).errorCode(), MAPI_E_NOT_FOUND);
}

void TestMapiMsg::deliveryTimeIsUtc()
{
    Mail mail;
    // kFileTimeUnixEpoch is written unchanged as the entry's 8-byte value.
    mail.props << Prop{PR_MESSAGE_DELIVERY_TIME, kFileTimeUnixEpoch, {}};
    const MessagePtr m = OpenMsgBytes(mail.bytes());
    const PropValue v = m->GetProp(PR_MESSAGE_DELIVERY_TIME);
    QCOMPARE(v.type(), PT_SYSTIME);
    const QDateTime utc = UtcFromFileTime(v.fileTime());
    // The FILETIME is taken as UTC.
    QCOMPARE(utc, QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC));
    // Under the MSK-3 zone set in initTestCase, midnight UTC is 03:00 local, which shows no zone
    // shift was applied on reading.
    QCOMPARE(utc.toLocalTime().time(), QTime(3, 0));
    QCOMPARE(m->GetProp(PR_CLIENT_SUBMIT_TIME).errorCode(), MAPI_E_NOT_FOUND);
}

void TestMapiMsg::recipients()
{
    Mail mail;
    // The first recipient stores its name in Unicode; the second stores it 8-bit in cp1251 with no
    // code page.
    mail.recipients << QList<Prop>{textW(PR_DISPLAY_NAME, QStringLiteral("Иван Петров")),
                                   text8(PR_EMAIL_ADDRESS, "ivan@example.ru"), number(PR_RECIPIENT_TYPE, MAPI_TO)}
                    << QList<Prop>{text8(PR_DISPLAY_NAME, cp1251(QStringLiteral("Бухгалтерия"))),
                                   number(PR_RECIPIENT_TYPE, MAPI_CC)};
    const MessagePtr m = OpenMsgBytes(mail.bytes());
    // Cells come back in the order the columns were asked. PR_ROWID is not stored; it is answered
    // with the recipient's index.
    const RowSet rows = m->RecipientRows({PR_DISPLAY_NAME_A, PR_EMAIL_ADDRESS_A, PR_RECIPIENT_TYPE, PR_ROWID});
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0][0].text(), QStringLiteral("Иван Петров"));
    QCOMPARE(rows[0][1].text(), QStringLiteral("ivan@example.ru"));
    QCOMPARE(rows[0][2].toLong(), MAPI_TO);
    QCOMPARE(rows[0][3].toLong(), 0);
    QCOMPARE(rows[1][0].text(), QStringLiteral("Бухгалтерия"));
    // A missing cell is an error value that still carries the asked property id.
    QVERIFY(rows[1][1].isError());
    QCOMPARE(PROP_ID(rows[1][1].tag()), PROP_ID(PR_EMAIL_ADDRESS));
    QCOMPARE(rows[1][2].toLong(), MAPI_CC);
    QCOMPARE(rows[1][3].toLong(), 1);
    // A message with no attachment storages gives an empty table, not an error.
    QVERIFY(m->AttachmentRows({PR_ATTACH_NUM}).isEmpty());
}

void TestMapiMsg::attachments()
{
    // The explicit length keeps the NUL inside the data.
    const QByteArray pdf("%PDF-1.4\n\x00\xFF binary", 20);
    Mail mail;
    // Both claim attachment number 7: the table's numbers still tell them apart.
    mail.attachments << object({number(PR_ATTACH_NUM, 7), number(PR_ATTACH_METHOD, ATTACH_BY_VALUE),
                                textW(PR_ATTACH_LONG_FILENAME, QStringLiteral("Отчёт за май.pdf")),
                                text8(PR_ATTACH_FILENAME, "OTCHET~1.PDF"), Prop{PR_ATTACH_DATA_BIN, 0, pdf}});
    Storage embedded = object({number(PR_ATTACH_NUM, 7), number(PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG),
                               textW(PR_DISPLAY_NAME, QStringLiteral("Пересланное письмо"))});
    // The embedded message is a storage named after PR_ATTACH_DATA_OBJ, with the 24-byte header of
    // an embedded message.
    embedded.storages[name(PR_ATTACH_DATA_OBJ)] = object({textW(PR_SUBJECT, QStringLiteral("внутри"))}, 24);
    mail.attachments << embedded;
    // No long name: the short one is there, as the list's fallback needs it.
    mail.attachments << object({number(PR_ATTACH_METHOD, ATTACH_BY_VALUE), text8(PR_ATTACH_FILENAME, "DATA.TXT"),
                                Prop{PR_ATTACH_DATA_BIN, 0, QByteArray()}});
    const MessagePtr m = OpenMsgBytes(mail.bytes());

    // PR_ATTACH_NUM is answered from the table position 0, 1, 2, not from the stored 7.
    const RowSet rows = m->AttachmentRows({PR_ATTACH_NUM, PR_ATTACH_METHOD, PR_ATTACH_LONG_FILENAME_A});
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0][0].toLong(), 0);
    QCOMPARE(rows[1][0].toLong(), 1);
    QCOMPARE(rows[2][0].toLong(), 2);
    QCOMPARE(rows[0][1].toLong(), ATTACH_BY_VALUE);
    QCOMPARE(rows[1][1].toLong(), ATTACH_EMBEDDED_MSG);
    QCOMPARE(rows[0][2].text(), QStringLiteral("Отчёт за май.pdf"));
    QCOMPARE(rows[2][2].errorCode(), MAPI_E_NOT_FOUND);

    // Attachments open by their table number.
    const AttachmentPtr first = m->OpenAttach(0);
    QCOMPARE(first->GetProp(PR_ATTACH_FILENAME_A).text(), QStringLiteral("OTCHET~1.PDF"));
    // The stream is sized and seekable. It is read in two pieces, then read again from offset 2
    // after seeking back.
    std::unique_ptr<QIODevice> data = first->OpenDataStream();
    QCOMPARE(data->size(), pdf.size());
    QCOMPARE(data->read(9), pdf.left(9));
    QCOMPARE(data->readAll(), pdf.mid(9));
    QVERIFY(data->seek(2));
    QCOMPARE(data->readAll(), pdf.mid(2));

    // The embedded mail is listed and opened, but holds no file and is not read further.
    const AttachmentPtr mailPart = m->OpenAttach(1);
    QCOMPARE(mailPart->GetProp(PR_DISPLAY_NAME_A).text(), QStringLiteral("Пересланное письмо"));
    // The embedded message's own subject is not visible through the attachment.
    QCOMPARE(mailPart->GetProp(PR_SUBJECT_A).errorCode(), MAPI_E_NOT_FOUND);
    QVERIFY_THROWS_EXCEPTION(MapiError, mailPart->OpenDataStream());

    const AttachmentPtr noName = m->OpenAttach(2);
    QCOMPARE(noName->GetProp(PR_ATTACH_LONG_FILENAME_W).errorCode(), MAPI_E_NOT_FOUND);
    QCOMPARE(noName->GetProp(PR_ATTACH_FILENAME_W).text(), QStringLiteral("DATA.TXT"));
    // An empty binary value gives a stream with no bytes, not an error.
    QCOMPARE(noName->OpenDataStream()->readAll(), QByteArray());

    // 3 is past the last row, 7 is only the stored number, and -1 is negative. Each is refused.
    for (qint32 missing : {3, 7, -1})
        QVERIFY_THROWS_EXCEPTION(MapiError, m->OpenAttach(missing));

    // A storage number above the signed range still opens by the number its row gives.
    Storage high = Mail().root();
    high.storages["__attach_version1.0_#FFFFFFFE"] = object({text8(PR_ATTACH_LONG_FILENAME, "high.txt")});
    const MessagePtr h = OpenMsgBytes(compoundFile(high));
    const RowSet highRows = h->AttachmentRows({PR_ATTACH_NUM});
    QCOMPARE(highRows.size(), 1);
    // The row's number, taken through toLong, opens that same storage again.
    QCOMPARE(h->OpenAttach(highRows[0][0].toLong())->GetProp(PR_ATTACH_LONG_FILENAME_A).text(),
             QStringLiteral("high.txt"));
}

void TestMapiMsg::attachmentAboveTheLimit()
{
    Mail mail;
    mail.attachments << object({number(PR_ATTACH_METHOD, ATTACH_BY_VALUE), text8(PR_ATTACH_LONG_FILENAME, "big.bin"),
                                Prop{PR_ATTACH_DATA_BIN, 0, QByteArray(5000, 'x')}});
    const MessagePtr m = OpenMsgBytes(mail.bytes());
    // The limit is one byte below the 5000-byte data, so opening its stream must fail.
    SetContentLimitForTests(4999);
    try {
        m->OpenAttach(0)->OpenDataStream();
        // Reset before QFAIL and QCOMPARE, since both return from the test. Otherwise later tests
        // would run under the lowered limit.
        SetContentLimitForTests(0);
        QFAIL("an attachment above the limit was opened");
    } catch (const MapiError &e) {
        SetContentLimitForTests(0);
        QCOMPARE(e.Code(), MAPI_E_TOO_BIG);
        // The message names the long file name and begins the size with 5, as in 5000.
        QVERIFY2(e.Message().startsWith(QStringLiteral("Вложение «big.bin»: размер 5")), qPrintable(e.Message()));
    }
    // A limit equal to the size is accepted: the bound is inclusive.
    SetContentLimitForTests(5000);
    QCOMPARE(m->OpenAttach(0)->OpenDataStream()->readAll().size(), 5000);
    // Reset to 0, as at every other exit of this test.
    SetContentLimitForTests(0);
}

void TestMapiMsg::fileOutlivesTheMessage()
{
    QTemporaryDir dir;
    // A Cyrillic file name, to open by a non-ASCII path.
    const QString path = dir.filePath(QStringLiteral("письмо.msg"));
    Mail mail;
    const QByteArray content(70000, 'z'); // beyond the small-block size of compound files
    mail.props << textW(PR_SUBJECT, QStringLiteral("Файл"));
    mail.attachments << object({number(PR_ATTACH_METHOD, ATTACH_BY_VALUE), Prop{PR_ATTACH_DATA_BIN, 0, content}});
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(mail.bytes());
    f.close();

    // Opens from disk, not from bytes.
    MessagePtr m = OpenMsgFile(path);
    QCOMPARE(m->GetProp(PR_SUBJECT_A).text(), QStringLiteral("Файл"));
    AttachmentPtr a = m->OpenAttach(0);
    // The message is dropped before the attachment's stream is opened, and the attachment before
    // the stream is read.
    m.reset();
    std::unique_ptr<QIODevice> stream = a->OpenDataStream();
    a.reset();
    // All 70000 bytes still read after both owners are gone, so the stream keeps alive what it
    // reads from.
    QCOMPARE(stream->readAll(), content);

    // A path that does not exist is refused with MapiError.
    QVERIFY_THROWS_EXCEPTION(MapiError, OpenMsgFile(dir.filePath(QStringLiteral("нет.msg"))));
}

void TestMapiMsg::trailingBytes_data()
{
    // An empty value means the message's own property stream.
    QTest::addColumn<QByteArray>("stream"); // "" the message's, else the storage's name
    QTest::addColumn<int>("tail");

    const QByteArray recipient = numbered("__recip_version1.0_#", 0);
    // Number 1 is the second attachment.
    const QByteArray attachment = numbered("__attach_version1.0_#", 1);
    QTest::newRow("message, 4 bytes") << QByteArray() << 4;
    // 15 bytes is one short of a whole 16-byte entry.
    QTest::newRow("message, 15 bytes") << QByteArray() << 15;
    QTest::newRow("recipient, 12 bytes") << recipient << 12;
    QTest::newRow("attachment, 1 byte") << attachment << 1;
}

void TestMapiMsg::trailingBytes()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, tail);
    // Some writers leave a few bytes after the last whole entry: every entry before them counts.
    Mail mail;
    mail.props << textW(PR_SUBJECT, QStringLiteral("Счёт")) << text8(PR_SENDER_EMAIL_ADDRESS, "a@b.ru");
    mail.recipients << QList<Prop>{text8(PR_EMAIL_ADDRESS, "c@d.ru"), number(PR_RECIPIENT_TYPE, MAPI_TO)};
    for (const char *file : {"one.txt", "two.pdf"})
        mail.attachments << object({number(PR_ATTACH_METHOD, ATTACH_BY_VALUE), text8(PR_ATTACH_LONG_FILENAME, file),
                                    Prop{PR_ATTACH_DATA_BIN, 0, QByteArray(file)}});
    Storage root = mail.root();
    // root() created these names, so operator[] finds an existing storage rather than adding one.
    Storage &target = stream.isEmpty() ? root : root.storages[stream];
    // The extra bytes go after the last whole entry of the chosen property stream.
    target.streams["__properties_version1.0"].append(tail, '\x37');

    const QByteArray bytes = compoundFile(root);
    // Asked first so a refusal shows its reason in the failure text. The file is then opened again
    // for the checks.
    const QString refused = openError(bytes);
    QVERIFY2(refused.isEmpty(), qPrintable(refused));
    const MessagePtr m = OpenMsgBytes(bytes);
    QCOMPARE(m->GetProp(PR_SUBJECT_A).text(), QStringLiteral("Счёт"));
    QCOMPARE(m->GetProp(PR_SENDER_EMAIL_ADDRESS_A).text(), QStringLiteral("a@b.ru"));
    const RowSet recipients = m->RecipientRows({PR_EMAIL_ADDRESS_A, PR_RECIPIENT_TYPE});
    QCOMPARE(recipients.size(), 1);
    QCOMPARE(recipients[0][0].text(), QStringLiteral("c@d.ru"));
    QCOMPARE(recipients[0][1].toLong(), MAPI_TO);
    const RowSet rows = m->AttachmentRows({PR_ATTACH_NUM, PR_ATTACH_LONG_FILENAME_A});
    QCOMPARE(rows.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QByteArray file = i == 0 ? "one.txt" : "two.pdf";
        QCOMPARE(rows[i][1].text(), QString::fromLatin1(file));
        // Opens by the number the row gives, as a caller would.
        const AttachmentPtr a = m->OpenAttach(rows[i][0].toLong());
        QCOMPARE(a->GetProp(PR_ATTACH_METHOD).toLong(), ATTACH_BY_VALUE);
        QCOMPARE(a->OpenDataStream()->readAll(), file);
    }
}

void TestMapiMsg::exchangeAddresses_data()
{
    QTest::addColumn<bool>("recipient");
    // The address-type text stored. Case differs between rows to show it is matched without regard
    // to case.
    QTest::addColumn<QString>("addrType"); // empty: none stored
    QTest::addColumn<QString>("smtp");     // the sender's 0x5D01, a recipient's 0x39FE; empty: none
    QTest::addColumn<QString>("smtp2");    // the sender's 0x5D02; empty: none
    QTest::addColumn<QString>("expected");

    const QString x500 = QStringLiteral("/O=EXCHANGELABS/OU=EXCHANGE ADMINISTRATIVE GROUP "
                                        "(FYDIBOHF23SPDLT)/CN=RECIPIENTS/CN=0A1B2C3D-IVANOV");
    const QString ivan = QStringLiteral("ivanov@firma.ru");
    const QString other = QStringLiteral("other@firma.ru");
    // The stored address type selects the X.500 address, and the sender's SMTP address replaces
    // it.
    QTest::newRow("EX sender, its SMTP address") << false << "EX" << ivan << QString() << ivan;
    // When both SMTP properties are stored, the sender's own address wins over the representing
    // one.
    QTest::newRow("ex sender, both SMTP addresses: the sender's") << false << "ex" << ivan << other << ivan;
    // The representing SMTP address is used only when the sender has none.
    QTest::newRow("EX sender, only the representing SMTP address") << false << "EX" << QString() << ivan << ivan;
    QTest::newRow("EX sender without an SMTP address") << false << "EX" << QString() << QString() << x500;
    // Other address types keep the stored value even when SMTP properties exist.
    QTest::newRow("SMTP sender") << false << "SMTP" << other << other << x500;
    QTest::newRow("sender without address type") << false << QString() << other << QString() << x500;
    QTest::newRow("EX recipient, its SMTP address") << true << "EX" << ivan << QString() << ivan;
    QTest::newRow("Ex recipient without an SMTP address") << true << "Ex" << QString() << QString() << x500;
    QTest::newRow("SMTP recipient") << true << "SMTP" << other << QString() << x500;
}

void TestMapiMsg::exchangeAddresses()
{
    QFETCH(bool, recipient);
    QFETCH(QString, addrType);
    QFETCH(QString, smtp);
    QFETCH(QString, smtp2);
    QFETCH(QString, expected);
    // The stored address is the X.500 one (the SMTP rows keep it too, to show it is not replaced).
    const QString x500 = QStringLiteral("/O=EXCHANGELABS/OU=EXCHANGE ADMINISTRATIVE GROUP "
                                        "(FYDIBOHF23SPDLT)/CN=RECIPIENTS/CN=0A1B2C3D-IVANOV");
    // Always stored; every row whose rule does not apply expects it back.
    QList<Prop> props{textW(recipient ? PR_EMAIL_ADDRESS : PR_SENDER_EMAIL_ADDRESS, x500)};
    if (!addrType.isEmpty())
        props << textW(recipient ? PR_ADDRTYPE : PR_SENDER_ADDRTYPE, addrType);
    // One SMTP address stored 8-bit, the other in Unicode: both types count.
    if (!smtp.isEmpty())
        props << text8(recipient ? PR_SMTP_ADDRESS : PR_SENDER_SMTP_ADDRESS, smtp.toLatin1());
    if (!smtp2.isEmpty())
        props << textW(PR_SENT_REPRESENTING_SMTP_ADDRESS, smtp2);
    Mail mail;
    // A second, plain recipient shows that a substitution for the first does not spill over.
    if (recipient)
        mail.recipients << props << QList<Prop>{text8(PR_EMAIL_ADDRESS, "plain@firma.ru")};
    else
        mail.props = props;
    const MessagePtr m = OpenMsgBytes(mail.bytes());
    if (!recipient) {
        // The base tag, its 8-bit form and its Unicode form all give the same answer. The tag
        // reported keeps the sender address's id.
        for (quint32 tag : {PR_SENDER_EMAIL_ADDRESS, PR_SENDER_EMAIL_ADDRESS_A, PR_SENDER_EMAIL_ADDRESS_W}) {
            const PropValue v = m->GetProp(tag);
            QCOMPARE(v.text(), expected);
            QCOMPARE(PROP_ID(v.tag()), PROP_ID(PR_SENDER_EMAIL_ADDRESS));
        }
        return;
    }
    const RowSet rows = m->RecipientRows({PR_DISPLAY_NAME_A, PR_EMAIL_ADDRESS_A, PR_EMAIL_ADDRESS_W});
    QCOMPARE(rows.size(), 2);
    // Both string forms of the recipient's address give the substituted value.
    QCOMPARE(rows[0][1].text(), expected);
    QCOMPARE(rows[0][2].text(), expected);
    QCOMPARE(PROP_ID(rows[0][1].tag()), PROP_ID(PR_EMAIL_ADDRESS));
    QCOMPARE(rows[1][1].text(), QStringLiteral("plain@firma.ru"));
}

void TestMapiMsg::malformed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason"); // what the text says after "Письмо .msg не прочитано: "

    Mail good;
    good.props << textW(PR_SUBJECT, QStringLiteral("тема")) << number(PR_MESSAGE_CODEPAGE, 1251);
    good.recipients << QList<Prop>{text8(PR_EMAIL_ADDRESS, "a@b.ru")};
    // Attachment method 1 with 100 bytes of data, so the file spans more than the compound-file
    // header.
    good.attachments << object({number(PR_ATTACH_METHOD, 1), Prop{PR_ATTACH_DATA_BIN, 0, QByteArray(100, 'a')}});
    // The valid file that the damaged rows below start from.
    const QByteArray whole = good.bytes();
    const QString notMsg = QStringLiteral("это не файл письма Outlook");

    QTest::newRow("empty") << QByteArray() << notMsg;
    QTest::newRow("garbage") << QByteArray(4096, '\x5A') << notMsg;
    QTest::newRow("an .eml") << QByteArray("From: a@b.ru\r\nSubject: x\r\n\r\nbody\r\n") << notMsg;
    // 512 bytes is the compound-file header sector alone.
    QTest::newRow("truncated to its header") << whole.left(512) << notMsg;
    // An empty reason matches any text after the prefix, since `startsWith(prefix + "")` is just
    // the prefix check.
    QTest::newRow("truncated in half") << whole.left(whole.size() / 2) << QString();
    QByteArray scrambled = whole;
    // Flips every seventh byte from offset 512 on, leaving the header intact.
    for (qsizetype i = 512; i < scrambled.size(); i += 7)
        scrambled[i] = char(scrambled[i] ^ 0xA5);
    QTest::newRow("scrambled after the header") << scrambled << QString();

    Storage noProps = good.root();
    noProps.streams.erase("__properties_version1.0");
    QTest::newRow("no property stream") << compoundFile(noProps) << QStringLiteral("нет потока свойств");

    // Starts from noProps, so only a storage carries the name.
    Storage propsAsStorage = noProps;
    propsAsStorage.storages["__properties_version1.0"] = object({});
    QTest::newRow("property stream is a storage") << compoundFile(propsAsStorage)
                                                  << QStringLiteral("нет потока свойств");

    Storage shortHeader = good.root();
    // 24 bytes of header where the top message needs 32.
    shortHeader.streams["__properties_version1.0"] = QByteArray(24, '\0'); // an embedded message's header
    QTest::newRow("property stream shorter than its header")
        << compoundFile(shortHeader) << QStringLiteral("поток свойств короче своего заголовка");
    Storage shortRecipient = good.root();
    // 7 bytes where a recipient's header needs 8.
    shortRecipient.storages[numbered("__recip_version1.0_#", 0)].streams["__properties_version1.0"] = QByteArray(7, '\1');
    QTest::newRow("recipient's property stream shorter than its header")
        << compoundFile(shortRecipient) << QStringLiteral("поток свойств короче своего заголовка");

    Storage recipientWithout = good.root();
    recipientWithout.storages[numbered("__recip_version1.0_#", 0)].streams.erase("__properties_version1.0");
    QTest::newRow("recipient without property stream") << compoundFile(recipientWithout)
                                                        << QStringLiteral("нет потока свойств");

    Mail longString = good;
    // Entry 0 is the subject. Its 8-byte stream is now declared as 1000, and the reason names its
    // tag.
    longString.props[0].declared = 1000;
    QTest::newRow("string larger than its stream") << longString.bytes()
                                                   << QStringLiteral("размер свойства 0x0037001F");
    Mail longData = good;
    // Declared 101 against a 100-byte stream. The attachment now holds only that property.
    longData.attachments[0] = object({Prop{PR_ATTACH_DATA_BIN, 0, QByteArray(100, 'a'), 101}});
    QTest::newRow("attachment larger than its stream") << longData.bytes()
                                                       << QStringLiteral("размер свойства 0x37010102");
    Mail hugeSize = good;
    hugeSize.props[0].declared = 0xFFFFFFFF;
    QTest::newRow("size of 4 GiB") << hugeSize.bytes() << QStringLiteral("размер свойства 0x0037001F");

    Storage subjectAsStorage = good.root();
    subjectAsStorage.streams.erase(name(PR_SUBJECT_W));
    // Same name as the subject's stream, but a storage.
    subjectAsStorage.storages[name(PR_SUBJECT_W)] = Storage();
    QTest::newRow("value stream is a storage") << compoundFile(subjectAsStorage)
                                               << QStringLiteral("свойство 0x0037001F не поток");

    Mail manyProps;
    // 4097 distinct PT_LONG ids starting at 0x6000, one more than the 4096 entries allowed.
    for (int i = 0; i < 4097; ++i)
        manyProps.props << number(PROP_TAG(PT_LONG, quint16(0x6000 + i)), i);
    QTest::newRow("4097 properties") << manyProps.bytes() << QStringLiteral("в потоке свойств больше 4096 записей");
}

void TestMapiMsg::malformed()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    // libgsf complains about the damaged files it meets; the answer is what counts here.
    const guint quiet = g_log_set_handler("libgsf:msole", GLogLevelFlags(G_LOG_LEVEL_MASK),
                                          [](const gchar *, GLogLevelFlags, const gchar *, gpointer) {}, nullptr);
    const QString text = openError(bytes);
    // Removed at once, so later tests keep libgsf's normal logging.
    g_log_remove_handler("libgsf:msole", quiet);
    // Every refusal starts with the same prefix, followed by the row's reason.
    QVERIFY2(text.startsWith(QStringLiteral("Письмо .msg не прочитано: ") + reason), qPrintable(text));
}

void TestMapiMsg::bounds()
{
    Mail mail;
    mail.props << textW(PR_SUBJECT, QStringLiteral("тема")) << textW(PR_BODY, QString(100, u'я'));
    // Two empty recipients and two empty attachments, each with only its 8-byte header.
    mail.recipients << QList<Prop>{} << QList<Prop>{};
    mail.attachments << object({}) << object({});
    const QByteArray bytes = mail.bytes();
    using msgfile::File;
    using msgfile::Limits;
    // Opens with the given limits and returns the error code, or S_OK when the file opens.
    const auto refused = [&bytes](const Limits &limits) -> qint32 {
        try {
            File::fromBytes(bytes, limits);
        } catch (const MapiError &e) {
            return e.Code();
        }
        return S_OK;
    };
    Limits limits;
    QCOMPARE(refused(limits), S_OK);
    limits.maxRecipients = 1;
    // Two recipients stored against a maximum of one. This is refused when the file opens, not
    // when read.
    QCOMPARE(refused(limits), MAPI_E_TOO_BIG);
    limits = Limits();
    limits.maxAttachments = 1;
    QCOMPARE(refused(limits), MAPI_E_TOO_BIG);
    limits = Limits();
    limits.maxProperties = 1;
    // The message holds two properties against a maximum of one.
    QCOMPARE(refused(limits), MAPI_E_TOO_BIG);

    // Values past a bound are refused when read; one read twice is counted once.
    limits = Limits();
    limits.maxValueBytes = 199;
    // The bytes counted: 32 + 2 × 16 for the message's stream, four 8-byte recipient and
    // attachment streams, 200 bytes of body (100 'я' in UTF-16) and 8 of subject. That totals 304.
    limits.maxTotalBytes = 32 + 2 * 16 + 8 * 4 + 200 + 8; // the property streams, the body, the subject
    // The limits are taken when the file opens. Changing `limits` afterwards affects only the
    // files opened later.
    const std::shared_ptr<File> file = File::fromBytes(bytes, limits);
    const msgfile::Object &m = file->message();
    // The 200-byte body is over the 199-byte limit for one value.
    QVERIFY_THROWS_EXCEPTION(MapiError, file->read(m, *m.find(PR_BODY_W)));
    file->read(m, *m.find(PR_SUBJECT_W));
    // If the second read were counted again, the total would pass 304 for `second`.
    file->read(m, *m.find(PR_SUBJECT_W));
    limits.maxValueBytes = 200;
    const std::shared_ptr<File> second = File::fromBytes(bytes, limits);
    // Body 200, plus the subject's 8 read twice, reaches exactly 304. The repeat is not counted.
    QCOMPARE(second->read(second->message(), *second->message().find(PR_BODY_W)).size(), 200);
    QCOMPARE(second->read(second->message(), *second->message().find(PR_SUBJECT_W)).size(), 8);
    QCOMPARE(second->read(second->message(), *second->message().find(PR_SUBJECT_W)).size(), 8);
    limits.maxTotalBytes -= 1;
    const std::shared_ptr<File> third = File::fromBytes(bytes, limits);
    third->read(third->message(), *third->message().find(PR_BODY_W));
    // With 303 allowed, 96 + 200 for the body leaves 7, too few for the subject's 8.
    QVERIFY_THROWS_EXCEPTION(MapiError, third->read(third->message(), *third->message().find(PR_SUBJECT_W)));
}

void TestMapiMsg::backendNotStarted()
{
    const QByteArray bytes = Mail().bytes();
    // Stops the back-end started in initTestCase, so opening must fail.
    Shutdown();
    QVERIFY_THROWS_EXCEPTION(Exception, OpenMsgBytes(bytes));
    // The first hook returns an error text and the second does nothing. The failed start is then
    // reported with a "libgsf: " prefix.
    SetBackendForTests(Backend::Gsf, {[] { return QStringLiteral("нет библиотеки"); }, [] {}});
    Initialize({});
    try {
        OpenMsgBytes(bytes);
        QFAIL("a reader without its back-end opened a mail");
    } catch (const Exception &e) {
        QCOMPARE(e.Message(), QStringLiteral("libgsf: нет библиотеки"));
    }
    Shutdown();
    // Clears the hooks so the next Initialize starts libgsf as usual. The test leaves it running
    // for cleanupTestCase.
    SetBackendForTests(Backend::Gsf, {});
    QVERIFY(Initialize({}).gsf);
    QVERIFY(OpenMsgBytes(bytes));
}

// A main using QCoreApplication, with no GUI objects.
QTEST_GUILESS_MAIN(TestMapiMsg)
#include "tst_mapi_msg.moc"
