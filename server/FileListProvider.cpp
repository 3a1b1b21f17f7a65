// The file list (dsFileList) and the two methods that change files from a list:
// VX_FileSetRead (a read mark) and FileDel (a soft delete).

#include "Database.h"
#include "ExtSql.h"
#include "ProviderFields.h"
#include "Registry.h"
#include "Schema.h"
#include "WriteScope.h"
#include "Store.h"

#include "remote/Wire.h"

#include <QDateTime>
#include <QSet>
#include <QSqlDriver>
#include <QSqlQuery>

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>

namespace srv {

namespace {

const QString kFileNotFound = QStringLiteral("Файл не найден");
const QString kOtherUser = QStringLiteral("Нет доступа к данным другого пользователя");

constexpr int kMaxCAIds = 100000;
constexpr int kMaxCommentLength = 8192; // keeps the LIKE pattern well inside SQLite's limit

[[noreturn]] void badParam(QStringView name)
{
    throw ServerError(QStringLiteral("Неверное значение параметра %1").arg(name));
}

std::optional<QString> paramText(const Params &params, QStringView name)
{
    const QVariant v = params.value(name);
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    if (v.typeId() != QMetaType::QString)
        badParam(name);
    return v.toString();
}

// A date-time parameter as the column keeps it (wall-clock text); Null gives nullopt.
std::optional<QString> paramWallText(const Params &params, QStringView name)
{
    const QVariant v = params.value(name);
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    if (v.typeId() == QMetaType::QDateTime && !v.toDateTime().isValid())
        badParam(name);
    if (v.typeId() == QMetaType::QDate && !v.toDate().isValid())
        badParam(name);
    try {
        return db::dateTime(v).toString();
    } catch (const ServerError &) {
        badParam(name);
    }
}

// "@CAIDList": decimal integers in 32 bits joined by "," with nothing else; "" is no list.
// The ids go to SQL as one bound JSON array, never spliced.
std::optional<QString> caIdArray(const Params &params)
{
    static const QString name = QStringLiteral("@CAIDList");
    const QVariant v = params.value(name);
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    if (v.typeId() != QMetaType::QString) {
        // A single id sent as a number stands for itself.
        if (v.typeId() != QMetaType::Int && v.typeId() != QMetaType::LongLong)
            badParam(name);
        const qlonglong one = v.toLongLong();
        if (one < std::numeric_limits<int>::min() || one > std::numeric_limits<int>::max())
            badParam(name);
        return QStringLiteral("[%1]").arg(one);
    }
    const QString s = v.toString();
    if (s.isEmpty())
        return std::nullopt;
    QString json;
    json.reserve(s.size() + 2);
    json += u'[';
    int count = 0;
    const qsizetype n = s.size();
    qsizetype i = 0;
    for (;;) {
        const qsizetype start = i;
        if (i < n && s.at(i) == u'-')
            ++i;
        const qsizetype digits = i;
        while (i < n && s.at(i) >= u'0' && s.at(i) <= u'9' && i - digits <= 10)
            ++i;
        if (i == digits)
            badParam(name);
        bool ok = false;
        const qlonglong id = QStringView(s).mid(start, i - start).toLongLong(&ok);
        if (!ok || id < std::numeric_limits<int>::min() || id > std::numeric_limits<int>::max())
            badParam(name);
        if (++count > kMaxCAIds)
            throw ServerError(QStringLiteral("В параметре @CAIDList больше %1 кодов").arg(kMaxCAIds));
        if (count > 1)
            json += u',';
        json += QString::number(id);
        if (i == n)
            break;
        if (s.at(i) != u',')
            badParam(name);
        ++i; // a "," must be followed by a number
    }
    json += u']';
    return json;
}

// "%", "_" and the escape character itself match only themselves.
QString likeContains(const QString &text)
{
    QString p;
    p.reserve(text.size() + 8);
    p += u'%';
    for (QChar c : text) {
        if (c == u'%' || c == u'_' || c == u'\\')
            p += u'\\';
        p += c;
    }
    p += u'%';
    return p.toCaseFolded();
}

// A text as one phrase of the full-text index's query language: a double quote is doubled,
// everything else is taken as it is.
QString ftsPhrase(const QString &text)
{
    return u'"' + QString(text).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

// Where "Мегапоиск" looks (the columns of the full-text index FilesFts).
const char *const kCommentColumns[] = {"Comment", "DocNum", "CalcName", "OrigName", "FileInfo",
                                       "Subj", "EmailFrom", "EmailName", "EmailTo"};

// ftsfold(text): the text folded character by character exactly as the index's trigram
// tokenizer folds it (its own tokens put back together), so that a candidate the index names
// is confirmed by the index's own meaning. A text of under three characters has no token and
// is given back as it is: no text of three characters or more lies inside it anyway.
struct TrigramFolder
{
    fts5_tokenizer api{};
    Fts5Tokenizer *tokenizer = nullptr;
    ~TrigramFolder()
    {
        if (tokenizer)
            api.xDelete(tokenizer);
    }
};

struct Folded
{
    std::string text;
    int tokens = 0;
};

int foldedToken(void *p, int, const char *token, int n, int, int)
{
    auto *out = static_cast<Folded *>(p);
    if (out->tokens++ == 0) {
        out->text.assign(token, size_t(n));
        return SQLITE_OK;
    }
    // Trigrams overlap by two characters: the next one adds its last.
    int i = 0;
    for (int skip = 0; skip < 2 && i < n; ++skip)
        for (++i; i < n && (uchar(token[i]) & 0xC0) == 0x80; ++i) {
        }
    out->text.append(token + i, size_t(n - i));
    return SQLITE_OK;
}

void ftsFold(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const auto *f = static_cast<TrigramFolder *>(sqlite3_user_data(ctx));
    const char *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    const int n = sqlite3_value_bytes(argv[0]);
    Folded out;
    const int rc = text ? f->api.xTokenize(f->tokenizer, &out, FTS5_TOKENIZE_DOCUMENT, text, n, foldedToken) : SQLITE_NOMEM;
    if (rc != SQLITE_OK)
        sqlite3_result_error_code(ctx, rc);
    else if (out.tokens == 0)
        sqlite3_result_text(ctx, text, n, SQLITE_TRANSIENT);
    else
        sqlite3_result_text(ctx, out.text.data(), int(out.text.size()), SQLITE_TRANSIENT);
}

// Registers ftsfold on the connection once; false where it cannot (the caller then keeps to the
// whole phrase, which needs no check).
bool hasFtsFold(QSqlDatabase &db)
{
    sqlite3 *h = rawHandle(db);
    if (!h)
        return false;
    sqlite3_stmt *st = nullptr;
    const bool present = sqlite3_prepare_v2(h, "SELECT ftsfold(NULL)", -1, &st, nullptr) == SQLITE_OK;
    sqlite3_finalize(st);
    if (present)
        return true;
    fts5_api *api = nullptr;
    st = nullptr;
    if (sqlite3_prepare_v2(h, "SELECT fts5(?1)", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(st, 1, &api, "fts5_api_ptr", nullptr);
        sqlite3_step(st);
    }
    sqlite3_finalize(st);
    if (!api)
        return false;
    auto folder = std::make_unique<TrigramFolder>();
    void *userData = nullptr;
    const char *args[] = {"case_sensitive", "0"}; // as FilesFts is made (migration 4)
    if (api->xFindTokenizer(api, "trigram", &userData, &folder->api) != SQLITE_OK
        || folder->api.xCreate(userData, args, 2, &folder->tokenizer) != SQLITE_OK)
        return false;
    return sqlite3_create_function_v2(h, "ftsfold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, folder.release(), ftsFold,
                                      nullptr, nullptr,
                                      [](void *p) { delete static_cast<TrigramFolder *>(p); })
        == SQLITE_OK;
}

// A trigram's files beyond this many make it too common to lead the search.
constexpr int kRareTrigramFiles = 5000;
constexpr int kMaxTrigramProbes = 6;

// What the index is asked for a text of four characters or more. The whole text as one phrase
// reads the list of each of its trigrams to the end, and a common one ("сф-", "/25": a fifth of
// an archive) costs what the archive holds. So the rarest trigrams are found first (digits
// before letters, letters before separators; each counted only up to kRareTrigramFiles), the
// index asked for the files holding up to two of them, and those few confirmed by the
// whole text, folded by the tokenizer, in one column. Where no trigram is rare the phrase stays.
struct TextQuery
{
    QString match;
    QString folded; // empty: the match is the whole phrase, nothing to confirm
};

TextQuery textQuery(QSqlDatabase &db, const QString &text)
{
    TextQuery whole{ftsPhrase(text), QString()};
    const QList<uint> cps = text.toUcs4();
    if (cps.size() <= 3 || !hasFtsFold(db))
        return whole;
    struct Trigram
    {
        QString text;
        int score = 0;
    };
    QList<Trigram> trigrams;
    QSet<QString> seen;
    for (qsizetype i = 0; i + 3 <= cps.size(); ++i) {
        Trigram t{QString::fromUcs4(reinterpret_cast<const char32_t *>(cps.constData() + i), 3), 0};
        if (seen.contains(t.text.toLower()))
            continue;
        seen.insert(t.text.toLower());
        for (const uint c : cps.mid(i, 3))
            t.score += QChar::isDigit(char32_t(c)) ? 2 : QChar::isLetter(char32_t(c)) ? 1 : 0;
        trigrams.append(t);
    }
    std::stable_sort(trigrams.begin(), trigrams.end(), [](const Trigram &a, const Trigram &b) { return a.score > b.score; });
    QSqlQuery probe(db);
    if (!probe.prepare(QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM FilesFts WHERE FilesFts MATCH ? LIMIT %1)")
                           .arg(kRareTrigramFiles)))
        return whole;
    QStringList rare;
    for (qsizetype i = 0; i < trigrams.size() && i < kMaxTrigramProbes && rare.size() < 2; ++i) {
        const QString phrase = ftsPhrase(trigrams.at(i).text);
        probe.bindValue(0, phrase);
        if (!probe.exec() || !probe.next())
            return whole;
        const int files = probe.value(0).toInt();
        if (files == 0)
            return {phrase, QString()}; // nothing holds it: no file to confirm
        if (files < kRareTrigramFiles)
            rare << phrase;
    }
    if (rare.isEmpty())
        return whole;
    QSqlQuery fold(db);
    if (!fold.prepare(QStringLiteral("SELECT ftsfold(?)")))
        return whole;
    fold.bindValue(0, text);
    if (!fold.exec() || !fold.next())
        return whole;
    return {rare.join(QStringLiteral(" AND ")), fold.value(0).toString()};
}

void provideFileList(CallContext &ctx, const Params &params, ProviderOutput &out)
{
    const ProviderDef *d = providerDef(u"dsFileList");
    Q_ASSERT(d);
    const QList<wire::FieldDesc> fields = d->fieldDescs();

    // Every parameter is read before anything runs, so a bad one is refused whatever the
    // business. "@FileInfo", "@DocSumm" and "@id_Crn" are accepted and not used.
    const int userId = paramInt(params, u"@id_User").value_or(ctx.session.userId);
    const std::optional<int> ns = paramInt(params, u"@ID_NS");
    const std::optional<QString> extText = paramText(params, u"@ExtSQL");
    const std::optional<extsql::Condition> ext = extText ? extsql::parse(*extText) : std::nullopt;
    if (ext && ext->bufferUser && *ext->bufferUser != ctx.session.userId && !ctx.session.isAdmin)
        throw ServerError(kOtherUser);
    std::optional<QString> comment = paramText(params, u"@Comment");
    if (comment && comment->size() > kMaxCommentLength)
        throw ServerError(QStringLiteral("Текст поиска длиннее %1 символов").arg(kMaxCommentLength));
    const std::optional<QString> from = paramWallText(params, u"@DateFrom");
    const std::optional<QString> to = paramWallText(params, u"@DateTo");
    const bool onlyNan = paramBool(params, u"@OnlyNAN").value_or(false);
    const std::optional<QString> caIds = caIdArray(params);

    if (!ns || *ns <= 0) {
        out.begin(fields);
        return;
    }

    // "Мегапоиск" from three characters on reads the full-text index; its few files are then
    // taken by key (the unary + keeps SQLite from walking every live file of the business).
    const bool textIndexed =
        comment && !comment->isEmpty() && comment->toUcs4().size() >= 3 && !comment->contains(QChar(0));
    // So are the few files of a user's buffer.
    const bool byKey = textIndexed || (ext && ext->shape == extsql::Shape::Buffer);
    QString sql = d->selectSql()
        + QStringLiteral("\nWHERE %1 = :id_NS AND f.Deleted = 0").arg(byKey ? "+f.id_NS" : "f.id_NS");
    QList<QPair<QString, QVariant>> binds{{QStringLiteral(":id_User"), userId}, {QStringLiteral(":id_NS"), *ns}};
    if (onlyNan)
        sql += QStringLiteral("\n  AND (f.id_Seller IS NULL OR f.id_Bayer IS NULL)");
    // A file without a document date has no place in a period. With a counterparty list the
    // period is tested on the counterparty's rows: the unary + keeps SQLite off the date index,
    // which would read every file of the period from the table and sort them.
    const QString docDate = caIds ? QStringLiteral("+f.DocDate") : QStringLiteral("f.DocDate");
    if (from) {
        sql += QStringLiteral("\n  AND %1 >= :dateFrom").arg(docDate);
        binds.append({QStringLiteral(":dateFrom"), *from});
    }
    if (to) {
        sql += QStringLiteral("\n  AND %1 < :dateTo").arg(docDate);
        binds.append({QStringLiteral(":dateTo"), *to});
    }
    if (textIndexed) {
        // The trigram index (migration 4) finds the files whose texts hold every three
        // consecutive characters of the text at consecutive places: the whole text, case
        // folded. One quoted phrase, so nothing in the text is query syntax.
        const TextQuery tq = textQuery(ctx.db, *comment);
        sql += QStringLiteral("\n  AND f.id_File IN (SELECT rowid FROM FilesFts WHERE FilesFts MATCH :comment)");
        binds.append({QStringLiteral(":comment"), tq.match});
        if (!tq.folded.isEmpty()) {
            QStringList any;
            for (const char *c : kCommentColumns)
                any << QStringLiteral("instr(ftsfold(f.%1), :folded) > 0").arg(QLatin1String(c));
            sql += QStringLiteral("\n  AND (") + any.join(QStringLiteral(" OR ")) + u')';
            binds.append({QStringLiteral(":folded"), tq.folded});
        }
    } else if (comment && !comment->isEmpty()) {
        // A text of one or two characters has no trigram: every text is folded and scanned.
        QStringList any;
        for (const char *c : kCommentColumns)
            any << QStringLiteral("casefold(f.%1) LIKE :comment ESCAPE '\\'").arg(QLatin1String(c));
        sql += QStringLiteral("\n  AND (") + any.join(QStringLiteral(" OR ")) + u')';
        binds.append({QStringLiteral(":comment"), likeContains(*comment)});
    }
    if (caIds) {
        sql += QStringLiteral("\n  AND (f.id_Seller IN (SELECT value FROM json_each(:caIds))"
                              " OR f.id_Bayer IN (SELECT value FROM json_each(:caIds)))");
        binds.append({QStringLiteral(":caIds"), *caIds});
    }
    if (ext) {
        sql += QStringLiteral("\n  AND (") + ext->sql + u')';
        binds += ext->binds;
    }
    sql += QStringLiteral("\nORDER BY f.DateCreate DESC, f.id_File DESC");
    streamQuery(ctx.db, sql, binds, fields, out.begin(fields));
}

QString now()
{
    return db::dateTime(QDateTime::currentDateTime()).toString();
}

// id_File, user id (Null: the session's user; the dispatcher has put it in already).
QVariant fileSetRead(CallContext &ctx, QVariantList &args)
{
    const FileState file = fileState(ctx.db, args.at(0));
    if (!file.exists || file.deleted)
        throw ServerError(kFileNotFound);
    const QVariant user = args.size() > 1 && !args.at(1).isNull() ? args.at(1) : QVariant(ctx.session.userId);
    // One statement; the first mark's date stays.
    WriteScope write(ctx, QStringLiteral("file_read"));
    QSqlQuery q = db::prepare(ctx.db, QStringLiteral(
        "INSERT INTO FileRead (id_User, id_File, ReadDate) SELECT u.id_User, ?, ? FROM Users u\n"
        "WHERE u.id_User = ? ON CONFLICT (id_User, id_File) DO NOTHING"));
    q.addBindValue(args.at(0).toInt());
    q.addBindValue(now());
    q.addBindValue(user.toInt());
    db::exec(q);
    write.commit();
    return QVariant();
}

// A soft delete: the content, read marks and buffer rows stay.
QVariant fileDel(CallContext &ctx, QVariantList &args)
{
    const FileState file = fileState(ctx.db, args.at(0));
    if (!file.exists)
        throw ServerError(kFileNotFound);
    if (file.deleted)
        return QVariant(); // deleting twice changes nothing
    WriteScope write(ctx, QStringLiteral("file_del"));
    QSqlQuery q = db::prepare(ctx.db, QStringLiteral(
        "UPDATE Files SET Deleted = 1, LastEdit = ?, id_User_L = ? WHERE id_File = ? AND Deleted = 0"));
    q.addBindValue(now());
    q.addBindValue(ctx.session.userId);
    q.addBindValue(args.at(0).toInt());
    db::exec(q);
    write.commit();
    return QVariant();
}

} // namespace

void registerFileListProvider(Registry &r)
{
    r.addProvider(ProviderSpec{QStringLiteral("dsFileList"), false,
                               {Check{-1, QStringLiteral("@id_User"), Role::UserId},
                                Check{-1, QStringLiteral("@ID_NS"), Role::NsId}},
                               provideFileList});
    r.addMethod({QStringLiteral("VX_FileSetRead"), false,
                 {{0, {}, Role::FileId}, {1, {}, Role::UserId}}, fileSetRead, 2});
    r.addMethod({QStringLiteral("FileDel"), false, {{0, {}, Role::FileId}}, fileDel, 1});
}

} // namespace srv
