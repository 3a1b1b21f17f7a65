// The file card's checks and its save without the window: the values as typed, the messages,
// the save's arguments and the order of its server steps, failures and rollbacks included.

#include "archive/FilePropChecks.h"

#include "base/Exception.h"
#include "remote/Decimal.h"

#include <QBuffer>
#include <QDateTime>
#include <QTest>

#include <stdexcept>

using namespace fileprop;

namespace {

// "null", "bad" or the value as text (a sum as its Decimal text).
QString described(const std::optional<QVariant> &read)
{
    // An empty optional is a refused reading ("bad"). It is checked before isValid, because an
    // engaged optional that holds an invalid QVariant is the blank-input case, "null".
    if (!read)
        return QStringLiteral("bad");
    if (!read->isValid())
        return QStringLiteral("null");
    // Sums come back as Decimal and are compared by its text, so "1234.56" is matched exactly and
    // not through a double. Anything else is read as a date-time, cut to the minute, as the
    // typedDate rows spell it.
    if (read->userType() == qMetaTypeId<Decimal>())
        return read->value<Decimal>().toString();
    return read->toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Steps that log their calls; `failAt` names the step that throws.
struct Server
{
    // Each step appends its label before it may throw, so a failing step is still logged, e.g.
    // "begin|record 5|commit|rollback" when commit fails.
    QStringList log;
    // Matched against the whole label with its arguments, so "upload 17 /tmp/a.pdf" fails only the
    // upload of id 17 under that name.
    QString failAt;
    // What saveRecord returns; the default 17 is the id a new record gets in the first
    // saveSequence row.
    QVariant recordResult = 17;
    // The bytes the upload step read from its device; saveSequence compares them only after a save
    // that uploaded.
    QByteArray uploaded;
    SaveSteps steps()
    {
        SaveSteps s;
        // Shared by every step but rollback. A failure throws an Exception whose message is the
        // label plus " refused", which is the tail of the expected errors in saveSequence_data.
        auto step = [this](const QString &name) {
            log << name;
            if (failAt == name)
                throw Exception(name + QStringLiteral(" refused"), QStringLiteral("detail"));
        };
        s.readContent = [this, step](const QString &name, QIODevice *stream) {
            step(QStringLiteral("read ") + name);
            // With no stream the content is the fixed "file bytes", which saveSequence expects to
            // arrive at upload.
            return stream ? stream->readAll() : QByteArray("file bytes");
        };
        s.begin = [step] { step(QStringLiteral("begin")); };
        s.saveRecord = [this, step](QVariantList &args) {
            // Logs the first argument, the file id that saveSequence puts there, so a new record
            // logs "record -1".
            step(QStringLiteral("record ") + args.value(0).toString());
            return recordResult;
        };
        s.upload = [this, step](int id, const QString &name, QIODevice *content) {
            step(QStringLiteral("upload %1 %2").arg(id).arg(name));
            uploaded = content->readAll();
        };
        s.commit = [step] { step(QStringLiteral("commit")); };
        // It is logged directly and always throws a std::runtime_error of its own. The rows that
        // roll back still expect the failing step's Exception message, not this one.
        s.rollback = [this] {
            log << QStringLiteral("rollback");
            throw std::runtime_error("the rollback's own failure");
        };
        return s;
    }
};

} // namespace

// Each X_data slot builds the rows that QTest feeds one at a time to the slot X.
class TFilePropChecksTest : public QObject
{
    Q_OBJECT
private slots:
    void counterparties_data();
    void counterparties();
    void typedSumm_data();
    void typedSumm();
    void typedDate_data();
    void typedDate();
    void shownValues();
    void saveArguments();
    void saveSequence_data();
    void saveSequence();
    void abortWhileReadingTravelsUnchanged();
};

void TFilePropChecksTest::counterparties_data()
{
    QTest::addColumn<QVariant>("seller");
    QTest::addColumn<QVariant>("bayer");
    QTest::addColumn<bool>("refused");
    // Equal values are refused even as "5" against 5. Equal values that are empty, zero or
    // negative are accepted, as is a single value.
    QTest::newRow("one entity both") << QVariant(5) << QVariant(5) << true;
    QTest::newRow("as text") << QVariant(QStringLiteral("5")) << QVariant(5) << true;
    QTest::newRow("two entities") << QVariant(5) << QVariant(6) << false;
    QTest::newRow("both empty") << QVariant() << QVariant() << false;
    QTest::newRow("both zero") << QVariant(0) << QVariant(0) << false;
    QTest::newRow("both negative") << QVariant(-3) << QVariant(-3) << false;
    QTest::newRow("buyer only") << QVariant() << QVariant(5) << false;
}

void TFilePropChecksTest::counterparties()
{
    QFETCH(QVariant, seller);
    QFETCH(QVariant, bayer);
    QFETCH(bool, refused);
    // A message comes back only when refused; the caption constant is checked in every row.
    const std::optional<QString> error = CounterpartyError(seller, bayer);
    QCOMPARE(error.has_value(), refused);
    if (refused)
        QCOMPARE(*error, QStringLiteral("нельзя указвать одно юрлицо и как продавца, и как покупателя."));
    QCOMPARE(kCounterpartyCaption, QStringLiteral("Ошибка в данных"));
}

void TFilePropChecksTest::typedSumm_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("read");
    // Blanks of three kinds (plain, U+00A0, U+202F) are dropped as thousands separators, and
    // either a comma or a point serves as the decimal mark.
    QTest::newRow("comma, blank thousands") << QStringLiteral("1 234,56") << QStringLiteral("1234.56");
    QTest::newRow("point, no-break blank") << QStringLiteral("1\u00A0234.5") << QStringLiteral("1234.5");
    QTest::newRow("narrow no-break blank") << QStringLiteral("12\u202F000") << QStringLiteral("12000");
    // Empty or blank-only text reads as null, not bad; letters or a second separator read as bad.
    QTest::newRow("empty") << QString() << QStringLiteral("null");
    QTest::newRow("blanks only") << QStringLiteral("  \u00A0") << QStringLiteral("null");
    QTest::newRow("letters") << QStringLiteral("12a") << QStringLiteral("bad");
    QTest::newRow("two separators") << QStringLiteral("1,2,3") << QStringLiteral("bad");
}

void TFilePropChecksTest::typedSumm()
{
    QFETCH(QString, typed);
    QFETCH(QString, read);
    QCOMPARE(described(ReadSumm(typed)), read);
    // Checked for valid rows too, since the message only wraps the typed text as given.
    QCOMPARE(BadSummMessage(typed),
             QStringLiteral("Сумма \"") + typed
                 + QStringLiteral("\" не является числом. Введите число, например 1\u00A0234,56"));
}

void TFilePropChecksTest::typedDate_data()
{
    // The masked edit's text, and the date it reads.
    QTest::addColumn<QString>("typed");
    // The QDate the masked edit yields; it is invalid whenever the text is not a whole real date.
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("read");
    QTest::newRow("whole date") << QStringLiteral("12.03.2024") << QDate(2024, 3, 12) << QStringLiteral("2024-03-12 00:00");
    QTest::newRow("emptied") << QStringLiteral("  .  .    ") << QDate() << QStringLiteral("null");
    QTest::newRow("in part") << QStringLiteral("12.03.    ") << QDate() << QStringLiteral("bad");
    QTest::newRow("no such day") << QStringLiteral("31.02.2024") << QDate() << QStringLiteral("bad");
}

void TFilePropChecksTest::typedDate()
{
    QFETCH(QString, typed);
    QFETCH(QDate, date);
    QFETCH(QString, read);
    // The "emptied", "in part" and "no such day" rows all pass an invalid QDate; only the text
    // tells null (an all-blank mask) from bad.
    QCOMPARE(described(ReadTypedDate(typed, date)), read);
    QCOMPARE(BadDateMessage(typed), QStringLiteral("Дата \"") + typed
                                        + QStringLiteral("\" введена не полностью или неверно. Введите дату в виде ДД.ММ.ГГГГ"));
}

void TFilePropChecksTest::shownValues()
{
    // The Decimal is shown with a comma, a midnight time as the date alone, any other time with
    // HH:mm, and a null value as an empty string.
    QCOMPARE(SummText(QVariant::fromValue(*Decimal::fromString(u"1234.5"))), QStringLiteral("1234,5"));
    QCOMPARE(SummText(QVariant()), QString());
    QCOMPARE(DateTimeText(QDateTime(QDate(2024, 3, 12), QTime(0, 0))), QStringLiteral("12.03.2024"));
    QCOMPARE(DateTimeText(QDateTime(QDate(2024, 3, 12), QTime(9, 5))), QStringLiteral("12.03.2024 09:05"));
    QCOMPARE(DateTimeText(QVariant()), QString());
}

void TFilePropChecksTest::saveArguments()
{
    const QHash<QString, QVariant> record{
        {QStringLiteral("EmailFrom"), QStringLiteral("a@b.ru (Анна)")},
        {QStringLiteral("Subj"), QString()}, // empty text goes as Null
        {QStringLiteral("id_Seller"), 7},
        {QStringLiteral("OrigName"), QStringLiteral("C:\\docs/акт:1.pdf")},
        {QStringLiteral("Adv_Digit1"), 3},
        {QStringLiteral("id_DicFile10"), 9},
    };
    // Called with id -1, the record's fields through the lambda (an invalid QVariant for any field
    // the hash lacks), then 4 and true. The list always has 59 places, of which index 0 holds the
    // id, 6 the 4 and 20 the flag.
    const QVariantList args =
        SaveArguments(-1, [&](const QString &field) { return record.value(field); }, 4, true);
    QCOMPARE(args.size(), 59);
    QCOMPARE(args.at(0), QVariant(-1));
    QCOMPARE(args.at(2), QVariant(QStringLiteral("a@b.ru")));
    QVERIFY(!args.at(5).isValid());
    QCOMPARE(args.at(6), QVariant(4));
    QCOMPARE(args.at(13), QVariant(7)); // id_Seller, argument 14
    QCOMPARE(args.at(20), QVariant(true));
    QCOMPARE(args.at(25), QVariant(0)); // xVers: Null is 0
    // "C:\\docs/акт:1.pdf" yields "1.pdf": backslash, slash and colon all split the name, and the
    // last part is kept.
    QCOMPARE(args.at(26), QVariant(QStringLiteral("1.pdf")));
    QCOMPARE(args.at(29), QVariant(3));
    QCOMPARE(args.at(58), QVariant(9));
    QCOMPARE(SenderAddress(QStringLiteral("plain@b.ru")), QStringLiteral("plain@b.ru"));
}

void TFilePropChecksTest::saveSequence_data()
{
    QTest::addColumn<int>("fileId");
    QTest::addColumn<QString>("origName");
    QTest::addColumn<bool>("newContent");
    QTest::addColumn<QString>("failAt");
    QTest::addColumn<QVariant>("recordResult");
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("error"); // "" when saved; else the message (id "-" on failure)
    QTest::addColumn<int>("savedId");

    const QString file = QStringLiteral("/tmp/a.pdf");
    // Content is read before begin, and the upload uses the id the record step returned (17), not
    // the request's -1.
    QTest::newRow("new record with content")
        << -1 << file << true << QString() << QVariant(17)
        << QStringLiteral("read /tmp/a.pdf|begin|record -1|upload 17 /tmp/a.pdf|commit") << QString() << 17;
    // Without new content nothing is read or uploaded. With fileId 5 a record result of 0 still
    // saves and returns 5, while for fileId -1 the results 0 and -1 both fail with the properties
    // message.
    QTest::newRow("record only") << 5 << file << false << QString() << QVariant(0)
                                 << QStringLiteral("begin|record 5|commit") << QString() << 5;
    // A name without a path and no dropped stream fails before any step is logged, so there is
    // nothing to roll back.
    QTest::newRow("bare name fails before the transaction")
        << 5 << QStringLiteral("a.pdf") << true << QString() << QVariant(0) << QString()
        << QStringLiteral("Ошибка при заливке файла. Для файла a.pdf не указан полный путь на этом компьютере. "
                          "Выберите файл кнопкой \"Загрузить\"")
        << 0;
    // A failed read carries the upload prefix but has no rollback, because begin has not run.
    QTest::newRow("unreadable content fails before the transaction")
        << 5 << file << true << QStringLiteral("read /tmp/a.pdf") << QVariant(0) << QStringLiteral("read /tmp/a.pdf")
        << QStringLiteral("Ошибка при заливке файла. read /tmp/a.pdf refused") << 0;
    QTest::newRow("record refused") << -1 << file << false << QString() << QVariant(-1)
                                    << QStringLiteral("begin|record -1|rollback")
                                    << QStringLiteral("Ошибка при заливке файла. Ошибка при сохранении свойств") << 0;
    QTest::newRow("new record without an id") << -1 << file << false << QString() << QVariant(0)
                                              << QStringLiteral("begin|record -1|rollback")
                                              << QStringLiteral("Ошибка при заливке файла. Ошибка при сохранении свойств")
                                              << 0;
    QTest::newRow("upload fails, rolled back")
        << -1 << file << true << QStringLiteral("upload 17 /tmp/a.pdf") << QVariant(17)
        << QStringLiteral("read /tmp/a.pdf|begin|record -1|upload 17 /tmp/a.pdf|rollback")
        << QStringLiteral("Ошибка при заливке файла. upload 17 /tmp/a.pdf refused") << 0;
    QTest::newRow("commit fails, rolled back")
        << 5 << file << false << QStringLiteral("commit") << QVariant(5)
        << QStringLiteral("begin|record 5|commit|rollback") << QStringLiteral("Ошибка при заливке файла. commit refused")
        << 0;
    // A failure in begin escapes with its own message, neither prefixed nor rolled back.
    QTest::newRow("begin fails unchanged") << 5 << file << false << QStringLiteral("begin") << QVariant(5)
                                           << QStringLiteral("begin") << QStringLiteral("begin refused") << 0;
}

void TFilePropChecksTest::saveSequence()
{
    QFETCH(int, fileId);
    QFETCH(QString, origName);
    QFETCH(bool, newContent);
    QFETCH(QString, failAt);
    QFETCH(QVariant, recordResult);
    QFETCH(QString, log);
    QFETCH(QString, error);
    QFETCH(int, savedId);

    Server server;
    server.failAt = failAt;
    server.recordResult = recordResult;
    SaveRequest request;
    request.fileId = fileId;
    // Only the id is set; the record step logs args.value(0).
    request.arguments = {fileId};
    request.origName = origName;
    request.newContent = newContent;
    QString message;
    // Stays 0 when Save throws, matching savedId 0 in every failing row.
    int id = 0;
    // Only Exception is caught, so a std::runtime_error from rollback reaching here would fail the
    // test instead of being compared.
    try {
        id = Save(request, server.steps());
    } catch (const Exception &e) {
        message = e.Message();
    }
    QCOMPARE(server.log.join(u'|'), log);
    QCOMPARE(message, error);
    QCOMPARE(id, savedId);
    // Checked only for saves that reached upload, since other rows never set uploaded.
    if (savedId > 0 && newContent)
        QCOMPARE(server.uploaded, QByteArray("file bytes"));
}

void TFilePropChecksTest::abortWhileReadingTravelsUnchanged()
{
    // A dropped stream needs no path; an abort while reading is no upload error.
    QBuffer dropped;
    SaveSteps steps = Server().steps();
    // Only the reading step is replaced, so the abort starts inside Save's content read.
    steps.readContent = [](const QString &, QIODevice *) -> QByteArray { throw EAbort(); };
    SaveRequest request;
    request.origName = QStringLiteral("bare.msg");
    request.newContent = true;
    request.dropStream = &dropped;
    // EAbort must leave Save as EAbort, not turned into the prefixed upload Exception that a read
    // failure gives in saveSequence.
    QVERIFY_THROWS_EXCEPTION(EAbort, Save(request, steps));
}

// Runs on a QCoreApplication; none of these checks needs widgets.
QTEST_GUILESS_MAIN(TFilePropChecksTest)
#include "tst_archive_fileprop_checks.moc"
