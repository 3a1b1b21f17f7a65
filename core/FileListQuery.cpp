/*
 * Declares the dsFileList client dataset, meaning its parameters and its row of fields, and builds
 * the text fragments sent in "@ExtSQL". buildDataFields lists the data fields once,
 * FileListDataFields keeps that list, and DeclareFileListFields walks it. While walking, it puts
 * the calculated DC2 before the field at FILE_LIST_DC2_POSITION and hooks OrigName's display text
 * and the dataset's OnCalcFields. The fragment builders build on one another: texts go through
 * FragmentText or FragmentValue, integers through the local id helper, and each non-empty fragment
 * starts with "AND", so several can be joined into one condition.
 */
#include "core/FileListQuery.h"

#include "core/foMyFunc.h"

#include "base/StoredName.h"
#include "dataset/TClientDataSet.h"
#include "dataset/TDataSet.h"
#include "dataset/TParam.h"

#include <QStringList>

namespace {

// The order here is the provider's order, and DeclareFileListFields places DC2 by position in it.
// Counting the entries gives 93 fields, and Subj is the 86th, so index 86 is id_User_F. Adding or
// removing a field before that point moves DC2 unless FILE_LIST_DC2_POSITION moves too.
QList<FileListFieldDef> buildDataFields()
{
    QList<FileListFieldDef> f;
    // The size defaults to 0, the value the header gives for non-text types.
    auto add = [&f](const char *name, TFieldType type, int size = 0) {
        f.append({QString::fromLatin1(name), type, size});
    };
    // Appends stem1 through stem10, for example "Adv_Str1" to "Adv_Str10", all with the same type
    // and size.
    auto ten = [&f](const char *stem, TFieldType type, int size = 0) {
        for (int n = 1; n <= 10; ++n)
            f.append({QString::fromLatin1(stem) + QString::number(n), type, size});
    };
    add("id_File", ftInteger);
    add("FileGUID", ftString, 50);
    add("Deleted", ftBoolean);
    for (const char *n : {"id_DocType", "id_WorkType", "id_Seller", "id_Bayer", "id_Org3", "id_Org4"})
        add(n, ftInteger);
    add("DocNum", ftString, 255);
    for (const char *n : {"DocDate", "DocDateStop", "DateCreate"})
        add(n, ftDateTime);
    add("isAutoLong", ftBoolean);
    add("DocSumm", ftBCD);
    add("id_Crn", ftInteger);
    add("id_State", ftInteger);
    add("Comment", ftString, 255);
    add("xVers", ftInteger);
    for (const char *n : {"CalcName", "OrigName", "FileInfo"})
        add(n, ftString, 255);
    ten("Adv_Digit", ftBCD);
    ten("Adv_Str", ftString, 255);
    ten("Adv_Date", ftDateTime);
    add("ID_NS", ftInteger);
    for (const char *n : {"BayerName", "SellerName", "Org3Name", "Org4Name", "WorkTypeName", "DocTypeName",
                          "StateName", "CrnName", "BayerCAName", "SellerCAName"})
        add(n, ftString, 255);
    for (const char *n : {"BayerID_CA", "SellerID_CA", "xID_NS", "id_email", "FileSize"})
        add(n, ftInteger);
    ten("id_DicFile", ftInteger);
    add("isBayer", ftBoolean);
    add("isSeller", ftBoolean);
    add("EmailDateCreate", ftDateTime);
    add("EmailDate", ftDateTime);
    for (const char *n : {"EmailFrom", "EmailName", "EmailTo", "Subj"})
        add(n, ftString, 255);
    add("id_User_F", ftInteger);
    add("BayerDeleted", ftBoolean);
    add("SellerDeleted", ftBoolean);
    add("FIO", ftString, 255);
    add("id_User_L", ftInteger);
    add("LastFIO", ftString, 255);
    add("LastEdit", ftDateTime);
    return f;
}

// Decimal text of an id, the only way the fragments write integers. A negative id keeps its sign,
// so -777 gives "-777".
QString id(int v)
{
    return QString::number(v);
}

} // namespace

// ---- parameters -----------------------------------------------------------------------------

void DeclareFileListParams(TParams &params)
{
    // The result slot is the only parameter created with an explicit direction (ptResult). The
    // rest are created without one, in the order the header lists.
    params.CreateParam(ftInteger, QStringLiteral("@RETURN_VALUE"), ptResult);
    params.CreateParam(ftInteger, QStringLiteral("@id_User"));
    params.CreateParam(ftInteger, QStringLiteral("@ID_NS"));
    params.CreateParam(ftString, QStringLiteral("@ExtSQL"));
    params.CreateParam(ftString, QStringLiteral("@Comment"));
    params.CreateParam(ftString, QStringLiteral("@FileInfo"));
    params.CreateParam(ftBCD, QStringLiteral("@DocSumm"));
    params.CreateParam(ftInteger, QStringLiteral("@id_Crn"));
    params.CreateParam(ftDateTime, QStringLiteral("@DateFrom"));
    params.CreateParam(ftDateTime, QStringLiteral("@DateTo"));
    params.CreateParam(ftBoolean, QStringLiteral("@OnlyNAN"));
    params.CreateParam(ftString, QStringLiteral("@CAIDList"));
}

// ---- record ---------------------------------------------------------------------------------

const QList<FileListFieldDef> &FileListDataFields()
{
    // Built on the first call only. A function-local static is initialised once even with
    // concurrent callers, and every later call returns the same list.
    static const QList<FileListFieldDef> fields = buildDataFields();
    return fields;
}

void DeclareFileListFields(TDataSet *ds)
{
    const QList<FileListFieldDef> &fields = FileListDataFields();
    for (int i = 0; i < fields.size(); ++i) {
        // DC2 is added just before the data field at this index. With 86, it lands between Subj
        // and id_User_F. The check runs inside the loop, so DC2 only appears if the loop reaches
        // that index.
        if (i == FILE_LIST_DC2_POSITION)
            ds->AddField(QStringLiteral("DC2"), ftDateTime, 0, fkCalculated);
        const FileListFieldDef &d = fields.at(i);
        TField *f = ds->AddField(d.name, d.type, d.size);
        // An exact, case-sensitive comparison against the spelling in buildDataFields.
        if (d.name == u"WorkTypeName")
            f->SetTag(MULTI_VALUE_TAG);
        if (d.name == u"OrigName")
            f->OnGetText = StoredNameText;
    }
    // Set after all fields exist; any OnCalcFields the dataset had before is replaced.
    ds->OnCalcFields = CalcFileListFields;
}

void StoredNameText(TField *field, QString &text, bool)
{
    // Names stored before the server cleaned them may still hold a folder or control and
    // direction characters: they show in the form the server stores today.
    TDataSet *ds = field->DataSet();
    // A field without a dataset, or a row without id_File, passes 0 as the id.
    TField *id = ds ? ds->FindField(QStringLiteral("id_File")) : nullptr;
    text = base::storedFileName(text, id ? id->AsLargeInt() : 0);
}

void CalcFileListFields(TDataSet *ds)
{
    // Copies DateCreate into DC2 on every calculation. It relies on both fields existing, as
    // DeclareFileListFields arranges.
    ds->FieldByName(QStringLiteral("DC2"))->SetValue(ds->FieldByName(QStringLiteral("DateCreate"))->Value());
}

void DeclareFileList(TClientDataSet *ds)
{
    // Provider first, then parameters, then fields, all on the caller's dataset.
    ds->SetProviderName(FILE_LIST_PROVIDER);
    DeclareFileListParams(ds->Params());
    DeclareFileListFields(ds);
}

// ---- parameter values ------------------------------------------------------------------------

QVariant PeriodDateFrom(const QDate &first)
{
    // A date D gives D at 00:00. An invalid or null date gives an invalid QVariant, which is sent
    // as Null (no lower bound).
    return first.isValid() ? QVariant(QDateTime(first, QTime(0, 0))) : QVariant();
}

QVariant PeriodDateTo(const QDate &last)
{
    // The bound is exclusive: for a last day D it sends D+1 at 00:00, so every time on D, up to
    // 23:59:59.999, still falls below it.
    return last.isValid() ? QVariant(QDateTime(last.addDays(1), QTime(0, 0))) : QVariant();
}

QString CAIDListText(const QList<int> &ids)
{
    // For {3, 15, -777} the result is "3,15,-777". An empty list joins to an empty string.
    QStringList parts;
    parts.reserve(ids.size());
    for (int v : ids)
        parts.append(id(v));
    return parts.join(u',');
}

// ---- condition fragments ---------------------------------------------------------------------

QString FragmentText(const QString &value)
{
    // Doubled, so that a name with a quote neither ends the text early nor changes the query;
    // the server reads it back as one quote.
    QString quoted = value;
    // O'Neil becomes 'O''Neil'. Every quote is doubled, including one at either end.
    quoted.replace(u'\'', QStringLiteral("''"));
    return u'\'' + quoted + u'\'';
}

QString FragmentValue(const TField &field)
{
    // Checked before the integer case, so a Boolean is always rendered as 1 or 0, never as quoted
    // text.
    if (field.DataType() == ftBoolean)
        return field.AsBoolean() ? QStringLiteral("1") : QStringLiteral("0");
    // Only a non-null integer is written bare. A null integer falls through to the quoted text of
    // its AsString.
    if ((field.IsInteger() || field.DataType() == ftLargeint) && !field.IsNull())
        return QString::number(field.AsLargeInt());
    // Every other type goes in quotes, including decimals and texts made only of digits.
    return FragmentText(field.AsString());
}

QString BufferFragment(int idUser)
{
    // For user 5: "AND id_File in (select id_File from VX_Buff where id_User=5)".
    return QStringLiteral("AND id_File in (select id_File from VX_Buff where id_User=") + id(idUser) + u')';
}

QString WorkTypeFragment(const QString &workTypeName)
{
    // Quoted once and reused for all five WorkTypeName comparisons.
    const QString v = FragmentText(workTypeName);
    return QStringLiteral("AND (WorkTypeName1 = ") + v
           + QStringLiteral("OR WorkTypeName2 = ") + v
           + QStringLiteral("OR WorkTypeName3 = ") + v
           + QStringLiteral("OR WorkTypeName4 = ") + v
           + QStringLiteral("OR WorkTypeName5 = ") + v + u')';
}

QString CounterpartyFieldFragment(const QString &fieldName, const QString &value)
{
    // fieldName is inserted as a column name, without quotes. value is inserted exactly as
    // rendered by the caller. The same VW_CA subquery is applied to both the seller and the buyer.
    return QStringLiteral("AND (id_Seller in (SELECT id_Obj FROM VW_CA (NOLOCK) WHERE ") + fieldName
           + QStringLiteral(" = ") + value + u')'
           + QStringLiteral("OR id_Bayer in (SELECT id_Obj FROM VW_CA (NOLOCK) WHERE ") + fieldName
           + QStringLiteral(" = ") + value + QStringLiteral("))");
}

QString CounterpartyFieldFragment(const TField &field)
{
    // The field's own name is used as the VW_CA column, so the counterparty list's field names
    // must match VW_CA's columns.
    return CounterpartyFieldFragment(field.FieldName(), FragmentValue(field));
}

QString CounterpartyLinkFragment(int c, int a)
{
    // Two alternatives: c as buyer with a among VW_CA ids as seller, or c as seller with a as
    // buyer.
    return QStringLiteral("AND ( (id_Bayer = ") + id(c)
           + QStringLiteral(" AND id_Seller in (SELECT id_Obj FROM VW_CA X1 (NOLOCK) WHERE X1.id_Obj = ") + id(a)
           + QStringLiteral("))") + QStringLiteral("OR") + QStringLiteral("(id_Seller = ") + id(c)
           + QStringLiteral(" AND id_Bayer in (SELECT id_Obj FROM VW_CA X2 (NOLOCK) WHERE X2.id_Obj = ") + id(a)
           + QStringLiteral("))") + u')';
}

QString WorkTypeLinkFragment(int c, int a)
{
    // a is compared with the five work-type columns, and c with either the buyer or the seller.
    const QString v = id(a);
    return QStringLiteral("AND (id_WorkType = ") + v
           + QStringLiteral("OR id_WorkType2 = ") + v
           + QStringLiteral("OR id_WorkType3 = ") + v
           + QStringLiteral("OR id_WorkType4 = ") + v
           + QStringLiteral("OR id_WorkType5 = ") + v
           + QStringLiteral(") AND (id_Bayer = ") + id(c) + QStringLiteral(" OR id_Seller = ") + id(c) + u')';
}

QString StatisticsFragment(const QString &tag, int c, int a)
{
    // Upper-casing the tag first makes "id_CA", "ID_CA" and "Id_Ca" match the same branch. An
    // unknown tag returns a null QString, which adds nothing when appended.
    const QString upper = tag.toUpper();
    if (upper == u"ID_CA")
        return CounterpartyLinkFragment(c, a);
    if (upper == u"ID_WORKTYPE")
        return WorkTypeLinkFragment(c, a);
    return QString();
}
