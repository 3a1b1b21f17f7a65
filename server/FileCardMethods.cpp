// The file card on the server: its record (dsFileProp) and its save (VX_File_UnEdit_v2, 59
// arguments). The save checks what the card sends against the file's business, computes the
// system name (CalcName) and writes the record; the content follows by FileUpl_*.

#include "FileCardMethods.h"

#include "Args.h"
#include "FileName.h"
#include "ProviderFields.h"
#include "Schema.h"
#include "Store.h"
#include "WriteScope.h"

#include "base/StoredName.h"
#include "remote/Decimal.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QUuid>

#include <cmath>
#include <limits>

namespace srv {

namespace {

const QString kFileNotFound = QStringLiteral("Файл не найден");
const QString kFileDeleted = QStringLiteral("Файл удалён, его нельзя изменить");
const QString kNoNewBusiness = QStringLiteral("Не указан бизнес нового файла");
const QString kNoBusiness = QStringLiteral("Нет доступа к бизнесу");
const QString kSameCounterparty = QStringLiteral("нельзя указвать одно юрлицо и как продавца, и как покупателя.");

constexpr int kTextLimit = 255;
constexpr int kNewFile = -1;

struct EntrySlot
{
    const char *column;
    int ext;
    QString caption;
};

// The columns, dictionaries and captions of FileEntry, in its order.
const std::array<EntrySlot, kFileEntries> &entrySlots()
{
    static const std::array<EntrySlot, kFileEntries> table = [] {
        std::array<EntrySlot, kFileEntries> s{{
            {"id_DocType", dict::DocTypes, QStringLiteral("Тип документа")},
            {"id_WorkType", dict::WorkTypes, QStringLiteral("Тематика 1")},
            {"id_WorkType2", dict::WorkTypes, QStringLiteral("Тематика 2")},
            {"id_WorkType3", dict::WorkTypes, QStringLiteral("Тематика 3")},
            {"id_WorkType4", dict::WorkTypes, QStringLiteral("Тематика 4")},
            {"id_WorkType5", dict::WorkTypes, QStringLiteral("Тематика 5")},
            {"id_Seller", dict::Counterparties, QStringLiteral("Продавец")},
            {"id_Bayer", dict::Counterparties, QStringLiteral("Покупатель")},
            {"id_Org3", dict::Counterparties, QStringLiteral("Третья сторона")},
            {"id_Org4", dict::Counterparties, QStringLiteral("Четвёртая сторона")},
            {"id_Crn", dict::Currencies, QStringLiteral("Валюта")},
            {"id_State", dict::States, QStringLiteral("Статус")},
        }};
        static const char *const dics[] = {"id_DicFile1", "id_DicFile2", "id_DicFile3", "id_DicFile4", "id_DicFile5",
                                           "id_DicFile6", "id_DicFile7", "id_DicFile8", "id_DicFile9", "id_DicFile10"};
        for (int n = 0; n < 10; ++n)
            s[feDicFile1 + n] = {dics[n], dict::FileExtraFirst + n,
                                 QStringLiteral("Дополнительный справочник %1").arg(n + 1)};
        return s;
    }();
    return table;
}

QString now()
{
    return db::dateTime(QDateTime::currentDateTime()).toString();
}

QVariant optionalId(const std::optional<int> &v)
{
    return v ? QVariant(*v) : QVariant();
}

// ---- the stored record ----------------------------------------------------------------------

struct StoredFile
{
    int ns = 0;
    bool deleted = false;
    std::array<std::optional<int>, kFileEntries> entries;
};

std::optional<StoredFile> readStored(QSqlDatabase &db, int id)
{
    QStringList cols{QStringLiteral("id_NS"), QStringLiteral("Deleted")};
    for (const EntrySlot &s : entrySlots())
        cols << QLatin1String(s.column);
    QSqlQuery q = db::prepare(db, QStringLiteral("SELECT %1 FROM Files WHERE id_File = ?").arg(cols.join(u',')));
    q.addBindValue(id);
    db::exec(q);
    if (!q.next())
        return std::nullopt;
    StoredFile f;
    f.ns = q.value(0).toInt();
    f.deleted = q.value(1).toLongLong() != 0;
    for (int i = 0; i < kFileEntries; ++i)
        if (!q.isNull(2 + i))
            f.entries[i] = q.value(2 + i).toInt();
    return f;
}

// A live entry of the dictionary, of the business or shared.
bool liveEntryOf(QSqlDatabase &db, int id, int ext, int ns)
{
    QSqlQuery q = db::prepare(db, QStringLiteral("SELECT 1 FROM Obj WHERE id_Obj = ? AND Deleted = 0 AND ExtID = ?"
                                                 " AND (id_NS IS NULL OR id_NS = ?)"));
    q.addBindValue(id);
    q.addBindValue(ext);
    q.addBindValue(ns);
    db::exec(q);
    return q.next();
}

// An entry's text in the system name (deleted entries keep theirs); "" for none.
QString linkText(QSqlDatabase &db, const std::optional<int> &id)
{
    if (!id)
        return QString();
    QSqlQuery q = db::prepare(db, QStringLiteral("SELECT FileName, ObjName FROM Obj WHERE id_Obj = ?"));
    q.addBindValue(*id);
    db::exec(q);
    return q.next() ? entryFileText(q.value(0).toString(), q.value(1).toString()) : QString();
}

QString nameTemplate(QSqlDatabase &db, int ns)
{
    QSqlQuery q = db::prepare(db, QStringLiteral("SELECT FileNameRules FROM NS WHERE id_NS = ?"));
    q.addBindValue(ns);
    db::exec(q);
    return q.next() && !q.isNull(0) ? q.value(0).toString() : QString();
}

void requireLength(const QString &text, const QString &what)
{
    if (text.size() > kTextLimit)
        throw ServerError(QStringLiteral("%1 длиннее %2 знаков").arg(what).arg(kTextLimit));
}

} // namespace

// ---- arguments shared by both maps ---------------------------------------------------------

// A date-time as the wire carries it (or wall-clock text), in its stored form.
QVariant fileDateArg(const QVariantList &args, int i, const char *method)
{
    try {
        return db::dateTime(args.at(i));
    } catch (const DatabaseError &) {
        throw;
    } catch (const ServerError &) {
        badArg(i, method);
    }
}

// An amount: a decimal, an integer or a float (never a text), as a scaled integer.
QVariant fileAmountArg(const QVariantList &args, int i, const char *method)
{
    const QVariant &v = args.at(i);
    if (!v.isValid() || v.isNull())
        return QVariant();
    if (v.typeId() == QMetaType::QString)
        badArg(i, method);
    try {
        return db::amount(v);
    } catch (const DatabaseError &) {
        throw;
    } catch (const ServerError &) {
        badArg(i, method);
    }
}

// A count of bytes: an integer of any width, or an integral float; Null passes.
void checkFileSizeArg(const QVariantList &args, int i, const char *method)
{
    const QVariant &v = args.at(i);
    if (!v.isValid() || v.isNull())
        return;
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return;
    case QMetaType::Double:
        if (std::isfinite(v.toDouble()) && std::trunc(v.toDouble()) == v.toDouble())
            return;
        break;
    default:
        if (v.typeId() == qMetaTypeId<Decimal>() && v.value<Decimal>().scaled % Decimal::Factor == 0)
            return;
        break;
    }
    badArg(i, method);
}

int saveFileRecord(CallContext &ctx, const FileRecord &rec)
{
    // The card's own check, so that no client stores what the card refuses.
    if (rec.entries[feSeller] && *rec.entries[feSeller] > 0 && rec.entries[feSeller] == rec.entries[feBuyer])
        throw ServerError(kSameCounterparty);
    const bool isNew = rec.id && *rec.id == kNewFile;
    WriteScope write(ctx, QStringLiteral("file_card"));

    // Whose file it is: an existing one keeps its business whatever the call says.
    std::optional<StoredFile> stored;
    int ns = 0;
    if (isNew) {
        if (!rec.ns || *rec.ns <= 0)
            throw ServerError(kNoNewBusiness);
        if (!userReachesNS(ctx.db, ctx.session.userId, ctx.session.isAdmin, *rec.ns))
            throw ServerError(kNoBusiness);
        ns = *rec.ns;
    } else {
        stored = rec.id && *rec.id > 0 ? readStored(ctx.db, *rec.id) : std::nullopt;
        if (!stored)
            throw ServerError(kFileNotFound);
        if (stored->deleted)
            throw ServerError(kFileDeleted);
        ns = stored->ns;
    }

    // The entries: what is stored passes (the entry may have been deleted since), anything
    // else must be a live entry of its dictionary in the file's business or a shared one.
    // Entries the call does not send keep their stored values.
    std::array<std::optional<int>, kFileEntries> entries;
    for (int i = 0; i < kFileEntries; ++i) {
        const EntrySlot &slot = entrySlots()[i];
        if (!rec.sent[i]) {
            entries[i] = stored ? stored->entries[i] : std::nullopt;
            continue;
        }
        entries[i] = rec.entries[i];
        const std::optional<int> &v = rec.entries[i];
        if (!v || (stored && stored->entries[i] == v))
            continue;
        if (!liveEntryOf(ctx.db, *v, slot.ext, ns))
            throw ServerError(QStringLiteral("Значение поля «%1» не найдено среди действующих записей справочника бизнеса")
                                  .arg(slot.caption));
    }

    // The file's own name in its stored form (no folder, no control or direction characters,
    // at most 255 characters); "" stays "", Null stays Null. A name that cleans to nothing is
    // named after the record, whose id a new record gets only at its insert.
    const auto storedName = [&](qint64 fileId) {
        return rec.origName.isEmpty() ? rec.origName : base::storedFileName(rec.origName, fileId);
    };
    QString origName = storedName(isNew ? 0 : *rec.id);
    const bool nameFromId = !rec.origName.isEmpty() && storedName(-1) != storedName(-2);
    const std::pair<const QString *, const char16_t *> texts[] = {
        {&rec.emailFrom, u"Отправитель письма"}, {&rec.emailName, u"Имя отправителя письма"},
        {&rec.emailTo, u"Получатели письма"},    {&rec.subj, u"Тема письма"},
        {&rec.docNum, u"Номер документа"},       {&rec.comment, u"Описание"},
        {&origName, u"Имя файла"},              {&rec.fileInfo, u"Сведения о файле"},
    };
    for (const auto &t : texts)
        requireLength(*t.first, QString::fromUtf16(t.second));

    // The system name, from the business's current template and the values being saved.
    FileNameLinks links;
    if (rec.docDate.isValid() && !rec.docDate.isNull()) // wall-clock text: its date is its first ten characters
        links.docDate = QDate::fromString(rec.docDate.toString().left(10), Qt::ISODate);
    links.docNum = rec.docNum;
    links.docType = linkText(ctx.db, entries[feDocType]);
    for (int i = feWorkType1; i <= feWorkType5 && links.workType.isEmpty(); ++i)
        links.workType = linkText(ctx.db, entries[i]);
    links.state = linkText(ctx.db, entries[feState]);
    links.buyer = linkText(ctx.db, entries[feBuyer]);
    links.seller = linkText(ctx.db, entries[feSeller]);
    const QString calcName = calcFileName(nameTemplate(ctx.db, ns), links, origName);

    const QString stamp = now();
    QList<QPair<QString, QVariant>> cols{
        {QStringLiteral("EmailDate"), rec.emailDate},
        {QStringLiteral("EmailFrom"), db::text(rec.emailFrom)},
        {QStringLiteral("EmailName"), db::text(rec.emailName)},
        {QStringLiteral("EmailTo"), db::text(rec.emailTo)},
        {QStringLiteral("Subj"), db::text(rec.subj)},
        {QStringLiteral("DocNum"), db::text(rec.docNum)},
        {QStringLiteral("DocDate"), rec.docDate},
        {QStringLiteral("DocDateStop"), rec.docDateStop},
        {QStringLiteral("DocSumm"), rec.docSumm},
        {QStringLiteral("Comment"), db::text(rec.comment)},
        {QStringLiteral("OrigName"), db::text(origName)},
        {QStringLiteral("FileInfo"), db::text(rec.fileInfo)},
        {QStringLiteral("CalcName"), db::text(calcName)},
        {QStringLiteral("id_User_L"), ctx.session.userId},
        {QStringLiteral("LastEdit"), stamp},
    };
    for (int n = 0; n < 10; ++n)
        cols.append({QStringLiteral("Adv_Digit%1").arg(n + 1), rec.digits[n]});
    for (int n = 0; n < 10; ++n)
        cols.append({QStringLiteral("Adv_Date%1").arg(n + 1), rec.dates[n]});
    for (int i = 0; i < kFileEntries; ++i)
        if (rec.sent[i])
            cols.append({QLatin1String(entrySlots()[i].column), optionalId(entries[i])});

    int id = 0;
    if (isNew) {
        cols += QList<QPair<QString, QVariant>>{
            {QStringLiteral("id_NS"), ns},
            {QStringLiteral("FileGUID"), QUuid::createUuid().toString(QUuid::WithBraces).toUpper()},
            {QStringLiteral("Deleted"), 0},
            {QStringLiteral("isAutoLong"), 0},
            {QStringLiteral("DateCreate"), stamp},
            {QStringLiteral("id_User_F"), ctx.session.userId},
        };
        id = db::insertRow(ctx.db, QStringLiteral("Files"), cols);
        if (nameFromId)
            db::updateRow(ctx.db, QStringLiteral("Files"), QStringLiteral("id_File"), id,
                          {{QStringLiteral("OrigName"), storedName(id)}});
    } else {
        id = *rec.id;
        db::updateRow(ctx.db, QStringLiteral("Files"), QStringLiteral("id_File"), id, cols);
    }
    write.commit();
    return id;
}

namespace {

// ---- dsFileProp -----------------------------------------------------------------------------

const ProviderDef &fileDef()
{
    const ProviderDef *d = providerDef(u"dsFileProp");
    Q_ASSERT(d);
    return *d;
}

// "@id_File" (checked by the dispatcher as a file), "@id_User" (the session's user unless an
// administrator names another; it gives xVers, that user's read mark). -1: one row of Nulls.
void provideFileProp(CallContext &ctx, const Params &params, ProviderOutput &out)
{
    const ProviderDef &d = fileDef();
    const QList<wire::FieldDesc> fields = d.fieldDescs();
    const std::optional<int> id = paramInt(params, u"@id_File");
    const std::optional<int> user = paramInt(params, u"@id_User");
    if (id && *id == kNewFile) {
        QStringList cols;
        for (const ProviderField &f : d.fields)
            cols << QStringLiteral("NULL AS ") + f.field.name;
        streamQuery(ctx.db, QStringLiteral("SELECT ") + cols.join(QStringLiteral(", ")), {}, fields, out.begin(fields));
        return;
    }
    const FileState file = fileState(ctx.db, optionalId(id));
    if (!file.exists || file.deleted)
        throw ServerError(kFileNotFound);
    streamQuery(ctx.db, d.selectSql() + QStringLiteral("\nWHERE f.id_File = :id"),
                {{QStringLiteral(":id"), *id}, {QStringLiteral(":id_User"), user.value_or(ctx.session.userId)}}, fields,
                out.begin(fields));
}

// ---- VX_File_UnEdit_v2 ----------------------------------------------------------------------

constexpr const char *kUnEdit = "VX_File_UnEdit_v2";

// Positions of the 59 arguments (0-based here; the card numbers them from 1).
enum UnEditArg {
    aId = 0, aEmailDate = 1, aEmailFrom = 2, aEmailName = 3, aEmailTo = 4, aSubj = 5, aNs = 6, aDocType = 7,
    aWorkType1 = 8, aSeller = 13, aBuyer = 14, aOrg3 = 15, aOrg4 = 16, aDocNum = 17, aDocDate = 18,
    aDocDateStop = 19, aNewContent = 20, aDocSumm = 21, aCrn = 22, aState = 23, aComment = 24, aXVers = 25,
    aOrigName = 26, aFileInfo = 27, aFileSize = 28, aDigit1 = 29, aDate1 = 39, aDicFile1 = 49,
    kUnEditArgs = 59
};

// The argument of each FileEntry.
constexpr int kEntryArg[kFileEntries] = {aDocType, aWorkType1, aWorkType1 + 1, aWorkType1 + 2, aWorkType1 + 3,
                                         aWorkType1 + 4, aSeller, aBuyer, aOrg3, aOrg4, aCrn, aState,
                                         aDicFile1, aDicFile1 + 1, aDicFile1 + 2, aDicFile1 + 3, aDicFile1 + 4,
                                         aDicFile1 + 5, aDicFile1 + 6, aDicFile1 + 7, aDicFile1 + 8, aDicFile1 + 9};

QVariant dateAt(const QVariantList &args, int i)
{
    return fileDateArg(args, i, kUnEdit);
}

QVariant amountAt(const QVariantList &args, int i)
{
    return fileAmountArg(args, i, kUnEdit);
}

FileRecord readUnEditArgs(const QVariantList &args)
{
    FileRecord r;
    r.id = idAt(args, aId, kUnEdit);
    r.emailDate = dateAt(args, aEmailDate);
    r.emailFrom = textAt(args, aEmailFrom, kUnEdit);
    r.emailName = textAt(args, aEmailName, kUnEdit);
    r.emailTo = textAt(args, aEmailTo, kUnEdit);
    r.subj = textAt(args, aSubj, kUnEdit);
    r.ns = idAt(args, aNs, kUnEdit);
    for (int i = 0; i < kFileEntries; ++i)
        r.entries[i] = idAt(args, kEntryArg[i], kUnEdit);
    r.docNum = textAt(args, aDocNum, kUnEdit);
    r.docDate = dateAt(args, aDocDate);
    r.docDateStop = dateAt(args, aDocDateStop);
    flagAt(args, aNewContent, kUnEdit); // the content itself comes by FileUpl_*
    r.docSumm = amountAt(args, aDocSumm);
    r.comment = textAt(args, aComment, kUnEdit);
    idAt(args, aXVers, kUnEdit);        // read marks are per user: VX_FileSetRead
    r.origName = textAt(args, aOrigName, kUnEdit);
    r.fileInfo = textAt(args, aFileInfo, kUnEdit);
    checkFileSizeArg(args, aFileSize, kUnEdit); // the size is the stored content's
    for (int n = 0; n < 10; ++n) {
        r.digits[n] = amountAt(args, aDigit1 + n);
        r.dates[n] = dateAt(args, aDate1 + n);
    }
    return r;
}

// Creates (argument 1 is -1) or updates a file record; answers its id and writes it into
// argument 1.
QVariant fileUnEdit(CallContext &ctx, QVariantList &args)
{
    const FileRecord rec = readUnEditArgs(args);
    const int id = saveFileRecord(ctx, rec);
    args[aId] = id;
    return id;
}

} // namespace

void registerFileCardMethods(Registry &r)
{
    r.addProvider(ProviderSpec{QStringLiteral("dsFileProp"), false,
                               {Check{-1, QStringLiteral("@id_File"), Role::FileId},
                                Check{-1, QStringLiteral("@id_User"), Role::UserId}},
                               provideFileProp});
    QList<Check> checks{{aId, {}, Role::FileId}, {aNs, {}, Role::NsId}};
    for (int arg : kEntryArg)
        checks.append({arg, {}, Role::ObjId});
    r.addMethod({QStringLiteral("VX_File_UnEdit_v2"), false, checks, fileUnEdit, kUnEditArgs});
}

} // namespace srv
