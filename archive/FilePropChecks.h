#pragma once
// The file card's checks and its save, without the window: plain values in, the messages
// (Russian, as the user reads them) and the server's steps out. uFileProp.cpp wires them to
// the card's record and controls.

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <optional>

class QIODevice;

namespace fileprop {

// ---- the values as the card shows and reads them ----

// A date and time whatever the machine's locale: "dd.MM.yyyy", with " HH:mm" unless midnight.
QString DateTimeText(const QVariant &value);
// A sum with the Russian decimal comma; "" for Null.
QString SummText(const QVariant &value);
// The typed sum: blanks (also non-breaking ones) dropped, a comma or a point as the decimal
// separator. Null for an empty text; nullopt for a text that is no number.
std::optional<QVariant> ReadSumm(const QString &text);
// The typed date of a masked "дд.мм.гггг" edit: Null while it holds no digit, the day at
// midnight when `date` (what the edit reads) is valid; nullopt for a date typed in part or
// wrongly.
std::optional<QVariant> ReadTypedDate(const QString &text, const QDate &date);
bool HasDigit(const QString &text);

// ---- checks: the message, or nullopt when the value passes ----

// One legal entity as both seller and buyer (ids above 0).
std::optional<QString> CounterpartyError(const QVariant &idSeller, const QVariant &idBayer);
inline const QString kCounterpartyCaption = QStringLiteral("Ошибка в данных");
// A typed sum that is no number, a typed date that does not read (the texts as typed).
QString BadSummMessage(const QString &typed);
QString BadDateMessage(const QString &typed);

// ---- the save ----

// Argument 3: EmailFrom cut before its first " (" and trimmed; the whole text without one.
QString SenderAddress(const QString &emailFrom);
// The 59 arguments of VX_File_UnEdit_v2 (index 0 is argument 1): the record's fields by name
// (empty texts are Null), the business, whether a new content goes with it.
QVariantList SaveArguments(int fileId, const std::function<QVariant(const QString &field)> &field,
                           const QVariant &business, bool newContent);

inline const QString kUploadFailed = QStringLiteral("Ошибка при заливке файла. ");

// The server's steps of a save.
struct SaveSteps
{
    // Reads the new content (the dropped stream, else the file) within the bound.
    std::function<QByteArray(const QString &origName, QIODevice *dropStream)> readContent;
    std::function<void()> begin;
    std::function<QVariant(QVariantList &arguments)> saveRecord; // VX_File_UnEdit_v2
    std::function<void(int fileId, const QString &origName, QIODevice *content)> upload;
    std::function<void()> commit;
    std::function<void()> rollback; // its own failure is not the user's news
};

struct SaveRequest
{
    int fileId = -1; // -1: a new record
    QVariantList arguments;
    QString origName;
    bool newContent = false;
    QIODevice *dropStream = nullptr;
};

// The save in one transaction: the new content is read before it opens (a bare name, one
// that cannot be read or is too large fails before any record is written), the record, the
// content, the commit. Returns the record's id (the new one for a new record). Any failure
// after the begin rolls back and raises kUploadFailed + the reason; an abort while reading
// travels unchanged.
int Save(const SaveRequest &request, const SaveSteps &steps);

} // namespace fileprop
