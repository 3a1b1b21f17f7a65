#pragma once
// The save of a file record, shared by the file card's VX_File_UnEdit_v2 and the mail drop's
// VX_File_UnEdit: each reads its own argument map into a FileRecord, the save checks and
// writes it.

#include "Registry.h"

#include <QString>
#include <QVariant>

#include <array>
#include <optional>

namespace srv {

// The dictionary entries a file names, in the card's order.
enum FileEntry {
    feDocType,
    feWorkType1, feWorkType2, feWorkType3, feWorkType4, feWorkType5,
    feSeller, feBuyer, feOrg3, feOrg4,
    feCurrency, feState,
    feDicFile1, // .. feDicFile1 + 9
    kFileEntries = feDicFile1 + 10
};

// One save's values, dates and amounts already in their stored forms (db::dateTime,
// db::amount); a null QString or an invalid QVariant is Null.
struct FileRecord
{
    std::optional<int> id; // -1: a new record
    std::optional<int> ns; // the business of a new record; an existing one keeps its own
    QVariant emailDate;
    QString emailFrom, emailName, emailTo, subj;
    std::array<std::optional<int>, kFileEntries> entries;
    // Entries a method does not send: kept on update, Null on insert.
    std::array<bool, kFileEntries> sent = [] { std::array<bool, kFileEntries> a; a.fill(true); return a; }();
    QString docNum;
    QVariant docDate, docDateStop;
    QVariant docSumm;
    QString comment;
    QString origName; // the file's own name (its name part is stored)
    QString fileInfo;
    std::array<QVariant, 10> digits, dates;
};

// Checks and writes the record inside a WriteScope (a savepoint inside a client bracket);
// answers its id. Throws ServerError with the refusal's Russian text; nothing is written then.
// Seller and buyer the same counterparty are refused before anything else.
int saveFileRecord(CallContext &ctx, const FileRecord &record);

// Arguments of both maps that Args.h has no reader for; a value of the wrong kind is
// "Неверное значение аргумента N метода M". A date-time (or a date, or wall-clock text) in its
// stored form; an amount (a decimal, an integer or a float, never a text), scaled; a size in
// bytes (an integer of any width or an integral float), only checked. Null passes.
QVariant fileDateArg(const QVariantList &args, int i, const char *method);
QVariant fileAmountArg(const QVariantList &args, int i, const char *method);
void checkFileSizeArg(const QVariantList &args, int i, const char *method);

} // namespace srv
