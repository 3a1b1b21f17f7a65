// The message interface and the in-memory message: typed values and error values, the
// string-tag rule, tables in order with error cells, failing opens, the content limit, file
// times, and a reader whose back-end did not start.

#include "mapi/MemoryMessage.h"
#include "mapi/MailOpen.h"

#include <QtTest>

using namespace mapi;

// Each slot works on an in-memory message or on the layer's shared start state, so cleanup resets
// everything a slot may change before the next one runs.
class TestMapiMessage : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void tagValues();
    void valuesAreTypedByTheirTag();
    void stringTagsReadEitherStringType();
    void tablesAnswerAskedColumnsInOrder();
    void openAttachAndContent();
    void fileTimes();
    void readerWithoutBackendFailsWithItsReason();
};

void TestMapiMessage::cleanup()
{
    // Undoes the limit of 9 that openAttachAndContent sets; Shutdown then runs before the hooks
    // are cleared, so a layer started with fakes is stopped with those same fakes.
    SetContentLimitForTests(0);
    Shutdown();
    SetBackendForTests(Backend::GMime, {});
    SetBackendForTests(Backend::Gsf, {});
}

void TestMapiMessage::tagValues()
{
    // The standard values other programs write into files: a wrong one reads nothing.
    QCOMPARE(PR_SUBJECT_A, 0x0037001Eu);
    QCOMPARE(PR_SUBJECT_W, 0x0037001Fu);
    // The plain name equals the 8-bit form, so code that writes PR_SUBJECT asks for the 0x001E
    // type.
    QCOMPARE(PR_SUBJECT, PR_SUBJECT_A);
    QCOMPARE(PR_SENDER_EMAIL_ADDRESS_A, 0x0C1F001Eu);
    QCOMPARE(PR_MESSAGE_DELIVERY_TIME, 0x0E060040u);
    QCOMPARE(PR_DISPLAY_NAME_A, 0x3001001Eu);
    QCOMPARE(PR_EMAIL_ADDRESS_A, 0x3003001Eu);
    QCOMPARE(PR_DISPLAY_TO_W, 0x0E04001Fu);
    QCOMPARE(PR_ATTACH_NUM, 0x0E210003u);
    QCOMPARE(PR_ATTACH_METHOD, 0x37050003u);
    QCOMPARE(PR_ATTACH_LONG_FILENAME_A, 0x3707001Eu);
    QCOMPARE(PR_ATTACH_FILENAME_A, 0x3704001Eu);
    QCOMPARE(PR_ATTACH_DATA_BIN, 0x37010102u);
    QCOMPARE(PR_MESSAGE_CODEPAGE, 0x3FFD0003u);
    QCOMPARE(PR_INTERNET_CPID, 0x3FDE0003u);
    // The method values and the not-found code are pinned too, because the table and error checks
    // below compare against them.
    QCOMPARE(ATTACH_BY_VALUE, 1);
    QCOMPARE(ATTACH_EMBEDDED_MSG, 5);
    QCOMPARE(quint32(MAPI_E_NOT_FOUND), 0x8004010Fu);
}

// A value's type comes from its tag, and a reader of another type returns a neutral result: toLong
// gives -1 on a text, text() is empty on a long, and fileTime() is 0 on a long.
void TestMapiMessage::valuesAreTypedByTheirTag()
{
    const PropValue subject = PropValue::Text(PR_SUBJECT_W, QStringLiteral("Счёт"));
    const PropValue number = PropValue::Long(PR_ATTACH_METHOD, 5);
    const PropValue time = PropValue::Time(PR_MESSAGE_DELIVERY_TIME, 42);
    const PropValue missing = PropValue::Error(PR_ATTACH_METHOD);

    QCOMPARE(subject.text(), QStringLiteral("Счёт"));
    QCOMPARE(subject.toLong(), -1);
    QCOMPARE(number.toLong(), 5);
    QVERIFY(number.text().isEmpty());
    QCOMPARE(time.fileTime(), 42u);
    QCOMPARE(number.fileTime(), 0u);
    // A missing value reads as an empty text, 0 or -1, never as an error.
    QVERIFY(missing.isError());
    // An error value keeps the property id of the tag it stands for and only swaps the type to
    // PT_ERROR, so PROP_ID still says which property was missing.
    QCOMPARE(missing.tag(), PROP_TAG(PT_ERROR, PROP_ID(PR_ATTACH_METHOD)));
    QCOMPARE(missing.errorCode(), MAPI_E_NOT_FOUND);
    QCOMPARE(missing.toLong(), -1);
    QVERIFY(missing.text().isEmpty());
    QCOMPARE(missing.fileTime(), 0u);
    QCOMPARE(subject.errorCode(), S_OK);
    // A default-built value also counts as an error, so an unfilled cell never passes for real
    // data.
    QVERIFY(PropValue().isError());
}

// GetProp with a string tag of either form matches a stored string of either type under the same
// id.
void TestMapiMessage::stringTagsReadEitherStringType()
{
    MemoryMessage m;
    m.SetProp(PropValue::Text(PR_SUBJECT_W, QStringLiteral("Акт № 5 ✓")));
    m.SetProp(PropValue::Text(PR_SENDER_EMAIL_ADDRESS_A, QStringLiteral("a@b.ru")));
    m.SetProp(PropValue::Long(PROP_TAG(PT_LONG, 0x0E04), 7)); // PR_DISPLAY_TO's id, another type

    // The _A tag finds a Unicode value and keeps every character (✓ has no 8-bit form).
    const PropValue subject = m.GetProp(PR_SUBJECT_A);
    QCOMPARE(subject.type(), PT_UNICODE);
    QCOMPARE(subject.text(), QStringLiteral("Акт № 5 ✓"));
    QCOMPARE(m.GetProp(PR_SENDER_EMAIL_ADDRESS_W).text(), QStringLiteral("a@b.ru"));
    // A string tag does not match a value of another type, nor the other way round.
    QVERIFY(m.GetProp(PR_DISPLAY_TO_A).isError());
    QVERIFY(m.GetProp(PROP_TAG(PT_LONG, 0x0037)).isError());
    QCOMPARE(m.GetProp(PROP_TAG(PT_LONG, 0x0E04)).toLong(), 7);
    // Removing by the _A tag also drops the value stored as _W, so the string rule holds for
    // removal too.
    m.RemoveProp(PR_SUBJECT);
    QVERIFY(m.GetProp(PR_SUBJECT_W).isError());
}

// Rows follow the order of the columns asked for, not a fixed order, and each missing cell sits in
// its own position as an error value, so every row is as wide as the column list.
void TestMapiMessage::tablesAnswerAskedColumnsInOrder()
{
    MemoryMessage m;
    m.AddRecipient(QStringLiteral("Иванов"), QStringLiteral("iv@x.ru"));
    m.AddRecipient(QStringLiteral("Без адреса"), QString(), MAPI_CC);
    const RowSet recipients = m.RecipientRows({PR_EMAIL_ADDRESS_A, PR_DISPLAY_NAME_A, PR_RECIPIENT_TYPE});
    QCOMPARE(recipients.size(), 2);
    QCOMPARE(recipients[0].size(), 3);
    QCOMPARE(recipients[0][0].text(), QStringLiteral("iv@x.ru"));
    QCOMPARE(recipients[0][1].text(), QStringLiteral("Иванов"));
    // The recipient added with an empty address gets an error cell here, not an empty text.
    QCOMPARE(recipients[1][0].tag(), PROP_TAG(PT_ERROR, PROP_ID(PR_EMAIL_ADDRESS_A)));
    QCOMPARE(recipients[1][2].toLong(), MAPI_CC);

    m.AddAttachment(ATTACH_BY_VALUE, QStringLiteral("a.pdf"), "A");
    // The broken row stays in its place between the two others, so there are three rows and only
    // its PR_ATTACH_NUM cell is an error.
    m.AddBrokenAttachmentRow();
    m.AddAttachment(ATTACH_EMBEDDED_MSG);
    const RowSet attachments = m.AttachmentRows({PR_ATTACH_NUM, PR_ATTACH_METHOD});
    QCOMPARE(attachments.size(), 3);
    QCOMPARE(attachments[0][0].toLong(), 0);
    QVERIFY(attachments[1][0].isError());
    QCOMPARE(attachments[2][1].toLong(), ATTACH_EMBEDDED_MSG);

    // A failing table throws MapiError instead of returning an empty RowSet.
    m.SetRecipientTableFails(true);
    m.SetAttachmentTableFails(true);
    QVERIFY_THROWS_EXCEPTION(MapiError, m.RecipientRows({PR_DISPLAY_NAME_A}));
    QVERIFY_THROWS_EXCEPTION(MapiError, m.AttachmentRows({PR_ATTACH_NUM}));
}

void TestMapiMessage::openAttachAndContent()
{
    MemoryMessage m;
    m.AddAttachment(ATTACH_BY_VALUE, QStringLiteral("a.bin"), QByteArray("0123456789"));
    auto broken = m.AddAttachment(ATTACH_BY_VALUE, QStringLiteral("b.bin"), "x");
    broken->SetDataFails(true);
    m.AddAttachment(ATTACH_EMBEDDED_MSG, QStringLiteral("inner.msg"));
    // Three attachments exist at this point (0 to 2), so index 3 is the one d.bin takes next, and
    // opening it fails.
    m.FailOpenAttach(3);
    m.AddAttachment(ATTACH_BY_VALUE, QStringLiteral("d.bin"), "d");

    AttachmentPtr a = m.OpenAttach(0);
    QCOMPARE(a->GetProp(PR_ATTACH_LONG_FILENAME_A).text(), QStringLiteral("a.bin"));
    {
        const std::unique_ptr<QIODevice> data = a->OpenDataStream();
        QVERIFY(data->isReadable() && !data->isWritable());
        QCOMPARE(data->size(), 10);
        QCOMPARE(data->readAll(), QByteArray("0123456789"));
    }
    // Opening attachment 1 works; only its data stream fails, because of SetDataFails.
    QVERIFY_THROWS_EXCEPTION(MapiError, m.OpenAttach(1)->OpenDataStream());
    QVERIFY_THROWS_EXCEPTION(MapiError, m.OpenAttach(2)->OpenDataStream()); // no binary content
    QVERIFY_THROWS_EXCEPTION(MapiError, m.OpenAttach(3));
    QVERIFY_THROWS_EXCEPTION(MapiError, m.OpenAttach(99));

    // Above the limit a content is refused, not read.
    SetContentLimitForTests(9);
    try {
        a->OpenDataStream();
        QFAIL("a content above the limit was opened");
    } catch (const MapiError &e) {
        QCOMPARE(e.Code(), MAPI_E_TOO_BIG);
        QVERIFY2(e.Message().contains(QStringLiteral("больше допустимого")), qPrintable(e.Message()));
    }
}

void TestMapiMessage::fileTimes()
{
    const QDateTime epoch(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC);
    QCOMPARE(FileTimeFromUtc(epoch), kFileTimeUnixEpoch);
    QCOMPARE(UtcFromFileTime(kFileTimeUnixEpoch), epoch);
    QCOMPARE(UtcFromFileTime(FileTimeFromUtc(epoch.addSecs(86400 * 365))), epoch.addSecs(86400 * 365));
    // Zero maps to an invalid QDateTime and an invalid QDateTime maps back to 0, so 0 means no
    // time in both directions.
    QVERIFY(!UtcFromFileTime(0).isValid());
    QVERIFY(!UtcFromFileTime(~quint64(0)).isValid()); // beyond year 9999
    QCOMPARE(FileTimeFromUtc(QDateTime()), 0u);
}

void TestMapiMessage::readerWithoutBackendFailsWithItsReason()
{
    const QByteArray mail = "From: a@b.ru\r\nSubject: x\r\n\r\nbody\r\n";
    // The MapiError branch comes first and adds a prefix, so the expected texts show which kind
    // was thrown; an empty result means nothing was thrown.
    auto reason = [&](const QByteArray &bytes) {
        try {
            OpenMailBytes(bytes);
        } catch (const MapiError &e) {
            return QStringLiteral("MapiError: ") + e.Message();
        } catch (const Exception &e) {
            return e.Message();
        }
        return QString();
    };
    // Before any Initialize call, opening fails with a plain Exception that carries no backend
    // reason.
    QCOMPARE(reason(mail), QStringLiteral("Почтовый модуль не запущен"));

    SetBackendForTests(Backend::GMime, {[] { return QStringLiteral("нет библиотеки"); }, [] {}});
    SetBackendForTests(Backend::Gsf, {[] { return QStringLiteral("нет libgsf"); }, [] {}});
    // Both fakes fail, so the layer stays unstarted, and each input then reports its own backend's
    // reason: the text mail names GMime, while the eight-byte header followed by 600 zero bytes
    // names libgsf.
    Initialize({});
    QCOMPARE(reason(mail), QStringLiteral("GMime: нет библиотеки"));
    QCOMPARE(reason(QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(600, '\0')),
             QStringLiteral("libgsf: нет libgsf"));
}

QTEST_GUILESS_MAIN(TestMapiMessage)
#include "tst_mapi_message.moc"
