/*
 * Turns the file card's values into the texts it shows, and reads typed sums and dates back: Null
 * for an empty field, nullopt for text that does not read. Save runs the injected SaveSteps in a
 * fixed order. The content is read first, then begin, the record, the upload and the commit. Any
 * failure after begin rolls back. SaveArguments lays the record's fields out as the positional
 * arguments that saveRecord receives.
 */
#include "archive/FilePropChecks.h"

#include "core/uDM.h"

#include "base/Exception.h"
#include "base/FileNames.h"
#include "remote/Decimal.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>

#include <algorithm>

namespace fileprop {

QString DateTimeText(const QVariant &value)
{
    const QDateTime dt = value.toDateTime();
    if (!value.isValid() || !dt.isValid())
        return QString();
    // Midnight reads as the date alone. A time of 00:00 gives "dd.MM.yyyy", while 14:30 appends "
    // 14:30", and seconds never show.
    return dt.toString(dt.time() == QTime(0, 0) ? QStringLiteral("dd.MM.yyyy") : QStringLiteral("dd.MM.yyyy HH:mm"));
}

QString SummText(const QVariant &value)
{
    if (!value.isValid())
        return QString();
    const Decimal d = value.userType() == qMetaTypeId<Decimal>() ? value.value<Decimal>()
                                                                 : Decimal::fromDouble(value.toDouble()).value_or(Decimal());
    return d.toString().replace(QLatin1Char('.'), QLatin1Char(','));
}

std::optional<QVariant> ReadSumm(const QString &text)
{
    QString s = text;
    // Group separators are dropped before parsing: ordinary, no-break (U+00A0) and narrow no-break
    // (U+202F) blanks. So "1 234,56" typed with any of them becomes "1234,56".
    s.remove(QLatin1Char(' '));
    s.remove(QChar(0x00A0));
    s.remove(QChar(0x202F));
    // A text of blanks alone counts as empty. The result is an invalid (Null) QVariant, which is a
    // value and not the nullopt of a failed parse.
    if (s.isEmpty())
        return QVariant();
    const std::optional<Decimal> d = Decimal::fromString(s);
    if (!d)
        return std::nullopt;
    return QVariant::fromValue(*d);
}

bool HasDigit(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
}

std::optional<QVariant> ReadTypedDate(const QString &text, const QDate &date)
{
    // A mask with no digit typed yet is an empty field; once any digit is there, the date must
    // read in full or the result is nullopt.
    if (!HasDigit(text))
        return QVariant();
    if (!date.isValid())
        return std::nullopt;
    return QVariant(QDateTime(date, QTime(0, 0)));
}

std::optional<QString> CounterpartyError(const QVariant &idSeller, const QVariant &idBayer)
{
    const int seller = idSeller.toInt();
    const int bayer = idBayer.toInt();
    // Only equal ids above zero are an error. Seller 5 with buyer 5 gives the message, while Null
    // or non-numbers convert to 0 and pass, so two empty fields never clash.
    if (seller != bayer || seller <= 0)
        return std::nullopt;
    return QStringLiteral("нельзя указвать одно юрлицо и как продавца, и как покупателя.");
}

QString BadSummMessage(const QString &typed)
{
    return QStringLiteral("Сумма \"") + typed
           + QStringLiteral("\" не является числом. Введите число, например 1\u00A0234,56");
}

QString BadDateMessage(const QString &typed)
{
    return QStringLiteral("Дата \"") + typed
           + QStringLiteral("\" введена не полностью или неверно. Введите дату в виде ДД.ММ.ГГГГ");
}

QString SenderAddress(const QString &emailFrom)
{
    const qsizetype cut = emailFrom.indexOf(QStringLiteral(" ("));
    return cut < 0 ? emailFrom : emailFrom.left(cut).trimmed();
}

QVariantList SaveArguments(int fileId, const std::function<QVariant(const QString &)> &field,
                           const QVariant &business, bool newContent)
{
    // The empty text of a field is Null.
    auto f = [&field](const QString &name) {
        const QVariant value = field(name);
        if (value.typeId() == QMetaType::QString && value.toString().isEmpty())
            return QVariant();
        return value;
    };
    auto text = [](const QString &s) { return s.isEmpty() ? QVariant() : QVariant(s); };
    QVariantList args;
    // 7 + 13 + 1 + 4 + 1 + 1 + 2 + 30 arguments make the 59. The order is positional, so a field
    // inserted or moved shifts every later argument.
    args.reserve(59);
    args << fileId                                                        // 1
         << f(QStringLiteral("EmailDate"))                                // 2
         << text(SenderAddress(field(QStringLiteral("EmailFrom")).toString())) // 3
         << f(QStringLiteral("EmailName")) << f(QStringLiteral("EmailTo")) << f(QStringLiteral("Subj")) // 4-6
         << business;                                                     // 7: the current business
    for (const char *name : {"id_DocType", "id_WorkType", "id_WorkType2", "id_WorkType3", "id_WorkType4",
                             "id_WorkType5", "id_Seller", "id_Bayer", "id_Org3", "id_Org4", "DocNum", "DocDate",
                             "DocDateStop"})
        args << f(QString::fromLatin1(name)); // 8-20
    args << newContent                        // 21
         << f(QStringLiteral("DocSumm")) << f(QStringLiteral("id_Crn")) << f(QStringLiteral("id_State"))
         << f(QStringLiteral("Comment"))                                             // 22-25
         << field(QStringLiteral("xVers")).toInt()                                   // 26
         << text(base::FileNamePart(field(QStringLiteral("OrigName")).toString()))         // 27
         << f(QStringLiteral("FileInfo")) << f(QStringLiteral("FileSize"));         // 28-29
    // Ten of each prefix in turn: Adv_Digit1..10 are arguments 30-39, Adv_Date1..10 are 40-49 and
    // id_DicFile1..10 are 50-59.
    for (const char *prefix : {"Adv_Digit", "Adv_Date", "id_DicFile"}) // 30-59
        for (int i = 1; i <= 10; ++i)
            args << f(QString::fromLatin1(prefix) + QString::number(i));
    return args;
}

int Save(const SaveRequest &request, const SaveSteps &steps)
{
    std::optional<QByteArray> content;
    if (request.newContent && (request.dropStream || !request.origName.isEmpty())) {
        try {
            // Only the dropped stream or a local file chosen with its full path: a bare name
            // (one stored from elsewhere) names nothing on this computer.
            if (!request.dropStream && !QDir::isAbsolutePath(request.origName))
                throw Exception(QStringLiteral("Для файла ") + request.origName
                                + QStringLiteral(" не указан полный путь на этом компьютере. Выберите файл кнопкой "
                                                 "\"Загрузить\""));
            content = steps.readContent(request.origName, request.dropStream);
        } catch (const EAbort &) {
            throw;
        } catch (const Exception &e) {
            throw Exception(kUploadFailed + e.Message(), e.Detail());
        }
    }

    steps.begin(); // its error travels unchanged: nothing is open to roll back
    auto fail = [&](const QString &message, const QString &detail) {
        try {
            steps.rollback();
        } catch (...) {
            // The reason of the failure is what the user must read, not the rollback's.
        }
        throw Exception(kUploadFailed + message, detail);
    };
    int fileId = request.fileId;
    try {
        QVariantList args = request.arguments;
        bool ok = false;
        const int r = steps.saveRecord(args).toInt(&ok);
        // The result must be an int other than -1, and a new record also needs an id above 0. An
        // existing record 12 with a result of 0 passes and keeps 12; a new record with 0 fails.
        if (!ok || r == -1 || (fileId == -1 && r <= 0))
            throw Exception(QStringLiteral("Ошибка при сохранении свойств"));
        if (fileId == -1)
            fileId = r;
        if (content) {
            QBuffer buffer(&*content);
            buffer.open(QIODevice::ReadOnly);
            steps.upload(fileId, request.origName, &buffer);
        }
        steps.commit();
    } catch (const EAbort &) {
        fail(QStringLiteral("операция прервана"), QString());
    } catch (const Exception &e) {
        fail(e.Message(), e.Detail());
    } catch (const std::exception &e) {
        fail(kInternalErrorText, QString::fromUtf8(e.what()));
    }
    return fileId;
}

} // namespace fileprop
