// The mail drop on the server: the counterparties known for a sender's address
// (dsFindCAByEmail) and the record of one dropped item (VX_File_UnEdit, 55 arguments), saved
// by the file card's routine with all its rules.

#include "Args.h"
#include "FileCardMethods.h"
#include "ProviderFields.h"
#include "Schema.h"

namespace srv {

namespace {

// ---- dsFindCAByEmail ------------------------------------------------------------------------

// "@Email": a text or Null; anything else is refused rather than turned into a text.
std::optional<QString> emailParam(const Params &params)
{
    const QVariant v = params.value(u"@Email");
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    if (v.typeId() != QMetaType::QString)
        throw ServerError(QStringLiteral("Неверное значение параметра @Email"));
    return v.toString();
}

// Live counterparties of the reachable businesses (and shared ones, which every business may
// name) with an ObjEmail address equal to the searched one, or a stored domain (a value
// without "@") equal to its domain. ObjEmail keeps its addresses lower case, so the searched
// address is lowered the same way; both are bound, and equality (not LIKE) leaves "%" and "_"
// plain characters. One row per counterparty however many of its addresses match.
void provideFindCAByEmail(CallContext &ctx, const Params &params, ProviderOutput &out)
{
    const ProviderDef *d = providerDef(u"dsFindCAByEmail");
    Q_ASSERT(d);
    const QList<wire::FieldDesc> fields = d->fieldDescs();
    const QString address = emailParam(params).value_or(QString()).trimmed().toLower();
    if (address.isEmpty()) {
        out.begin(fields);
        return;
    }
    const qsizetype at = address.lastIndexOf(u'@');
    const QString domain = at < 0 ? QString() : address.mid(at + 1);

    QList<QPair<QString, QVariant>> binds{{QStringLiteral(":ext"), dict::Counterparties},
                                          {QStringLiteral(":address"), address},
                                          {QStringLiteral(":domain"), domain.isEmpty() ? QVariant() : QVariant(domain)}};
    QString reach = QStringLiteral("(e.id_NS IS NULL OR e.id_NS IN (SELECT n.id_NS FROM NS n WHERE n.deleted = 0");
    if (!ctx.session.isAdmin) {
        reach += QStringLiteral(" AND n.id_NS IN (SELECT g.id_NS FROM UserNS g WHERE g.id_User = :reachUser)");
        binds.append({QStringLiteral(":reachUser"), ctx.session.userId});
    }
    reach += QStringLiteral("))");
    const QString sql = d->selectSql()
        + QStringLiteral("\nWHERE e.ExtID = :ext AND e.Deleted = 0 AND %1"
                         "\n  AND e.id_Obj IN (SELECT m.id_Obj FROM ObjEmail m WHERE m.Email = :address OR m.Email = :domain)"
                         "\nORDER BY e.ObjName COLLATE russian, e.id_Obj")
              .arg(reach);
    streamQuery(ctx.db, sql, binds, fields, out.begin(fields));
}

// ---- VX_File_UnEdit -------------------------------------------------------------------------

constexpr const char *kUnEdit = "VX_File_UnEdit";
constexpr int kNewFile = -1;

// Positions of the 55 arguments (0-based here; the client numbers them from 1): the file card's
// map without its kinds of activity 2 to 5.
enum UnEditArg {
    aId = 0, aEmailDate = 1, aEmailFrom = 2, aEmailName = 3, aEmailTo = 4, aSubj = 5, aNs = 6, aDocType = 7,
    aWorkType1 = 8, aSeller = 9, aBuyer = 10, aOrg3 = 11, aOrg4 = 12, aDocNum = 13, aDocDate = 14,
    aDocDateStop = 15, aNewContent = 16, aDocSumm = 17, aCrn = 18, aState = 19, aComment = 20, aXVers = 21,
    aOrigName = 22, aFileInfo = 23, aFileSize = 24, aDigit1 = 25, aDate1 = 35, aDicFile1 = 45,
    kUnEditArgs = 55
};

// The argument of each FileEntry; -1 for the kinds of activity this map does not carry.
constexpr int kEntryArg[kFileEntries] = {aDocType, aWorkType1, -1, -1, -1, -1, aSeller, aBuyer, aOrg3, aOrg4,
                                         aCrn, aState,
                                         aDicFile1, aDicFile1 + 1, aDicFile1 + 2, aDicFile1 + 3, aDicFile1 + 4,
                                         aDicFile1 + 5, aDicFile1 + 6, aDicFile1 + 7, aDicFile1 + 8, aDicFile1 + 9};

FileRecord readUnEditArgs(const QVariantList &args)
{
    FileRecord r;
    r.id = idAt(args, aId, kUnEdit);
    r.emailDate = fileDateArg(args, aEmailDate, kUnEdit);
    r.emailFrom = textAt(args, aEmailFrom, kUnEdit);
    r.emailName = textAt(args, aEmailName, kUnEdit); // the drop never fills it: Null
    r.emailTo = textAt(args, aEmailTo, kUnEdit);
    r.subj = textAt(args, aSubj, kUnEdit);
    r.ns = idAt(args, aNs, kUnEdit);
    for (int i = 0; i < kFileEntries; ++i) {
        r.sent[i] = kEntryArg[i] >= 0;
        if (r.sent[i])
            r.entries[i] = idAt(args, kEntryArg[i], kUnEdit);
    }
    r.docNum = textAt(args, aDocNum, kUnEdit);
    r.docDate = fileDateArg(args, aDocDate, kUnEdit);
    r.docDateStop = fileDateArg(args, aDocDateStop, kUnEdit);
    flagAt(args, aNewContent, kUnEdit); // the content itself comes by FileUpl_*
    r.docSumm = fileAmountArg(args, aDocSumm, kUnEdit);
    r.comment = textAt(args, aComment, kUnEdit);
    idAt(args, aXVers, kUnEdit);        // read marks are per user: VX_FileSetRead
    r.origName = textAt(args, aOrigName, kUnEdit);
    r.fileInfo = textAt(args, aFileInfo, kUnEdit);
    checkFileSizeArg(args, aFileSize, kUnEdit); // the size is the stored content's
    for (int n = 0; n < 10; ++n) {
        r.digits[n] = fileAmountArg(args, aDigit1 + n, kUnEdit);
        r.dates[n] = fileDateArg(args, aDate1 + n, kUnEdit);
    }
    return r;
}

// Creates a file record (argument 1 is -1, the only value the drop sends); answers its id and
// writes it into argument 1. Changing an existing record is the card's business: refused here,
// so this shorter map can never clear what it does not carry.
QVariant fileUnEdit(CallContext &ctx, QVariantList &args)
{
    const FileRecord rec = readUnEditArgs(args);
    if (!rec.id || *rec.id != kNewFile)
        throw ServerError(QStringLiteral("Метод VX_File_UnEdit создаёт только новые записи файлов"));
    const int id = saveFileRecord(ctx, rec);
    args[aId] = id;
    return id;
}

} // namespace

void registerMailFileMethods(Registry &r)
{
    r.addProvider(ProviderSpec{QStringLiteral("dsFindCAByEmail"), false, {}, provideFindCAByEmail});
    QList<Check> checks{{aId, {}, Role::FileId}, {aNs, {}, Role::NsId}};
    for (int arg : kEntryArg)
        if (arg >= 0)
            checks.append({arg, {}, Role::ObjId});
    r.addMethod({QString::fromLatin1(kUnEdit), false, checks, fileUnEdit, kUnEditArgs});
}

} // namespace srv
