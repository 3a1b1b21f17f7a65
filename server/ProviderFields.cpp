/*
 * Holds one static catalogue of providers. Each provider is a name, a FROM clause, the named binds
 * it needs and an ordered field list, and each field pairs a wire descriptor with its SQL
 * expression. The local Fields builder assembles those lists, and selectSql turns a definition
 * into a SELECT whose columns follow the field order. writeRows relies on that same order: it
 * converts each result column by position, using the matching field's type. The remaining helpers
 * look up providers by name, whitelist counterparty filter columns and read typed values out of
 * request parameters.
 */
#include "ProviderFields.h"
#include "Registry.h"
#include "Schema.h"

#include <QSqlError>

#include <cmath>
#include <limits>

namespace srv {

using FT = wire::FieldType;

namespace {

// Every call appends to the end, so the call order becomes the column order of the SELECT and of
// the wire record. writeRows matches columns to fields by position alone, so reordering calls
// reorders the client's record.
class Fields
{
public:
    // Returns *this so that calls chain; non-string types carry a size of 0.
    Fields &add(const QString &name, FT type, int size, const QString &sql)
    {
        m_list.append(ProviderField{wire::FieldDesc{name, type, size}, sql});
        return *this;
    }
    Fields &integer(const QString &name, const QString &sql) { return add(name, FT::Integer, 0, sql); }
    Fields &autoInc(const QString &name, const QString &sql) { return add(name, FT::AutoInc, 0, sql); }
    Fields &boolean(const QString &name, const QString &sql) { return add(name, FT::Boolean, 0, sql); }
    Fields &decimal(const QString &name, const QString &sql) { return add(name, FT::Decimal, 0, sql); }
    Fields &dateTime(const QString &name, const QString &sql) { return add(name, FT::DateTime, 0, sql); }
    Fields &string(const QString &name, int size, const QString &sql) { return add(name, FT::String, size, sql); }
    // Ten numbered fields from ten numbered columns: Adv_Str1 .. Adv_Str10 from f.Adv_Str1 ...
    Fields &ten(const QString &name, FT type, int size, const QString &column)
    {
        // Numbers run from 1 to 10 without padding, so the tenth field follows the ninth in
        // declaration order.
        for (int n = 1; n <= 10; ++n)
            add(name + QString::number(n), type, size, column + QString::number(n));
        return *this;
    }
    // Same-named columns of one alias: "f", {"DocNum", ...}.
    Fields &same(const QString &alias, FT type, int size, std::initializer_list<const char *> names)
    {
        // The field takes the column's own name, and the expression is alias-dot-name: "f" with
        // "DocNum" gives DocNum from f.DocNum.
        for (const char *n : names)
            add(QLatin1String(n), type, size, alias + QLatin1Char('.') + QLatin1String(n));
        return *this;
    }
    // Returns a copy, so the builder can still be extended afterwards without changing lists
    // already handed out.
    QList<ProviderField> list() const { return m_list; }

private:
    QList<ProviderField> m_list;
};

// The file record with every dictionary it names. The read mark is the asking user's.
const QString kFileFrom = QStringLiteral(
    "Files f\n"
    "  LEFT JOIN Obj s ON s.id_Obj = f.id_Seller\n"
    "  LEFT JOIN Obj b ON b.id_Obj = f.id_Bayer\n"
    "  LEFT JOIN Obj sca ON sca.id_Obj = s.PID\n"
    "  LEFT JOIN Obj bca ON bca.id_Obj = b.PID\n"
    "  LEFT JOIN Obj o3 ON o3.id_Obj = f.id_Org3\n"
    "  LEFT JOIN Obj o4 ON o4.id_Obj = f.id_Org4\n"
    "  LEFT JOIN Obj dt ON dt.id_Obj = f.id_DocType\n"
    "  LEFT JOIN Obj st ON st.id_Obj = f.id_State\n"
    "  LEFT JOIN Obj cr ON cr.id_Obj = f.id_Crn\n"
    "  LEFT JOIN Obj w1 ON w1.id_Obj = f.id_WorkType\n"
    "  LEFT JOIN Obj w2 ON w2.id_Obj = f.id_WorkType2\n"
    "  LEFT JOIN Obj w3 ON w3.id_Obj = f.id_WorkType3\n"
    "  LEFT JOIN Obj w4 ON w4.id_Obj = f.id_WorkType4\n"
    "  LEFT JOIN Obj w5 ON w5.id_Obj = f.id_WorkType5\n"
    "  LEFT JOIN Users uf ON uf.id_User = f.id_User_F\n"
    "  LEFT JOIN Users ul ON ul.id_User = f.id_User_L\n"
    "  LEFT JOIN FileRead rd ON rd.id_File = f.id_File AND rd.id_User = :id_User");

// The kinds of activity of a file as one ";"-separated text; Null when it has none.
const QString kWorkTypeNames = QStringLiteral(
    "NULLIF(substr(coalesce(';' || w1.ObjName, '') || coalesce(';' || w2.ObjName, '') || "
    "coalesce(';' || w3.ObjName, '') || coalesce(';' || w4.ObjName, '') || "
    "coalesce(';' || w5.ObjName, ''), 2), '')");

// 0 draws the row in bold in the file list: the asking user has not marked it read.
const QString kReadMark = QStringLiteral("CASE WHEN rd.id_File IS NULL THEN 0 ELSE 1 END");
// Gives 1 when the file names a buyer and 0 when f.id_Bayer is Null; kHasSeller does the same for
// f.id_Seller.
const QString kHasBuyer = QStringLiteral("CASE WHEN f.id_Bayer IS NULL THEN 0 ELSE 1 END");
const QString kHasSeller = QStringLiteral("CASE WHEN f.id_Seller IS NULL THEN 0 ELSE 1 END");

// Each WorkTypeName value joins the up to five activity names. With w1 "A" and w3 "C" present, the
// coalesces give ";A;C", and substr from position 2 gives "A;C". When all five are Null, the empty
// text becomes Null through NULLIF.
ProviderDef fileList()
{
    Fields f;
    f.integer(QStringLiteral("id_File"), QStringLiteral("f.id_File"))
        .string(QStringLiteral("FileGUID"), 50, QStringLiteral("f.FileGUID"))
        .boolean(QStringLiteral("Deleted"), QStringLiteral("f.Deleted"))
        .same(QStringLiteral("f"), FT::Integer, 0,
              {"id_DocType", "id_WorkType", "id_Seller", "id_Bayer", "id_Org3", "id_Org4"})
        .string(QStringLiteral("DocNum"), 255, QStringLiteral("f.DocNum"))
        .same(QStringLiteral("f"), FT::DateTime, 0, {"DocDate", "DocDateStop", "DateCreate"})
        .boolean(QStringLiteral("isAutoLong"), QStringLiteral("f.isAutoLong"))
        .decimal(QStringLiteral("DocSumm"), QStringLiteral("f.DocSumm"))
        .same(QStringLiteral("f"), FT::Integer, 0, {"id_Crn", "id_State"})
        .string(QStringLiteral("Comment"), 255, QStringLiteral("f.Comment"))
        .integer(QStringLiteral("xVers"), kReadMark)
        .same(QStringLiteral("f"), FT::String, 255, {"CalcName", "OrigName", "FileInfo"})
        .ten(QStringLiteral("Adv_Digit"), FT::Decimal, 0, QStringLiteral("f.Adv_Digit"))
        .ten(QStringLiteral("Adv_Str"), FT::String, 255, QStringLiteral("f.Adv_Str"))
        .ten(QStringLiteral("Adv_Date"), FT::DateTime, 0, QStringLiteral("f.Adv_Date"))
        .integer(QStringLiteral("ID_NS"), QStringLiteral("f.id_NS"))
        .string(QStringLiteral("BayerName"), 255, QStringLiteral("b.ObjName"))
        .string(QStringLiteral("SellerName"), 255, QStringLiteral("s.ObjName"))
        .string(QStringLiteral("Org3Name"), 255, QStringLiteral("o3.ObjName"))
        .string(QStringLiteral("Org4Name"), 255, QStringLiteral("o4.ObjName"))
        .string(QStringLiteral("WorkTypeName"), 255, kWorkTypeNames)
        .string(QStringLiteral("DocTypeName"), 255, QStringLiteral("dt.ObjName"))
        .string(QStringLiteral("StateName"), 255, QStringLiteral("st.ObjName"))
        .string(QStringLiteral("CrnName"), 255, QStringLiteral("cr.ObjName"))
        .string(QStringLiteral("BayerCAName"), 255, QStringLiteral("bca.ObjName"))
        .string(QStringLiteral("SellerCAName"), 255, QStringLiteral("sca.ObjName"))
        .integer(QStringLiteral("BayerID_CA"), QStringLiteral("b.PID"))
        .integer(QStringLiteral("SellerID_CA"), QStringLiteral("s.PID"))
        .same(QStringLiteral("f"), FT::Integer, 0, {"xID_NS", "id_email", "FileSize"})
        .ten(QStringLiteral("id_DicFile"), FT::Integer, 0, QStringLiteral("f.id_DicFile"))
        .boolean(QStringLiteral("isBayer"), kHasBuyer)
        .boolean(QStringLiteral("isSeller"), kHasSeller)
        .same(QStringLiteral("f"), FT::DateTime, 0, {"EmailDateCreate", "EmailDate"})
        .same(QStringLiteral("f"), FT::String, 255, {"EmailFrom", "EmailName", "EmailTo", "Subj"})
        .integer(QStringLiteral("id_User_F"), QStringLiteral("f.id_User_F"))
        .boolean(QStringLiteral("BayerDeleted"), QStringLiteral("b.Deleted"))
        .boolean(QStringLiteral("SellerDeleted"), QStringLiteral("s.Deleted"))
        .string(QStringLiteral("FIO"), 255, QStringLiteral("uf.FIO"))
        .integer(QStringLiteral("id_User_L"), QStringLiteral("f.id_User_L"))
        .string(QStringLiteral("LastFIO"), 255, QStringLiteral("ul.FIO"))
        .dateTime(QStringLiteral("LastEdit"), QStringLiteral("f.LastEdit"));
    // The :id_User bind is needed because the FileRead join in kFileFrom uses it. Without a bound
    // user, no read mark matches, so every row gets an xVers of 0.
    return {QStringLiteral("dsFileList"), kFileFrom, {QStringLiteral(":id_User")}, f.list()};
}

// Uses the same FROM clause and bind as fileList, but with a different field order. It adds the
// ids of activity slots two to five and, at the end, each slot's name on its own.
ProviderDef fileProp()
{
    Fields f;
    f.same(QStringLiteral("f"), FT::Integer, 0, {"id_File", "id_email"})
        .string(QStringLiteral("FileGUID"), 50, QStringLiteral("f.FileGUID"))
        .boolean(QStringLiteral("Deleted"), QStringLiteral("f.Deleted"))
        .same(QStringLiteral("f"), FT::Integer, 0,
              {"id_DocType", "id_WorkType", "id_Seller", "id_Bayer", "id_Org3", "id_Org4"})
        .string(QStringLiteral("DocNum"), 255, QStringLiteral("f.DocNum"))
        .same(QStringLiteral("f"), FT::DateTime, 0, {"DocDate", "DocDateStop", "DateCreate"})
        .boolean(QStringLiteral("isAutoLong"), QStringLiteral("f.isAutoLong"))
        .decimal(QStringLiteral("DocSumm"), QStringLiteral("f.DocSumm"))
        .same(QStringLiteral("f"), FT::Integer, 0, {"id_Crn", "id_State"})
        .same(QStringLiteral("f"), FT::String, 255, {"Comment", "CalcName", "OrigName", "FileInfo"})
        .integer(QStringLiteral("xVers"), kReadMark)
        .integer(QStringLiteral("FileSize"), QStringLiteral("f.FileSize"))
        .ten(QStringLiteral("Adv_Digit"), FT::Decimal, 0, QStringLiteral("f.Adv_Digit"))
        .ten(QStringLiteral("Adv_Date"), FT::DateTime, 0, QStringLiteral("f.Adv_Date"))
        .ten(QStringLiteral("id_DicFile"), FT::Integer, 0, QStringLiteral("f.id_DicFile"))
        .integer(QStringLiteral("ID_NS"), QStringLiteral("f.id_NS"))
        .string(QStringLiteral("BayerName"), 255, QStringLiteral("b.ObjName"))
        .string(QStringLiteral("BayerCAName"), 255, QStringLiteral("bca.ObjName"))
        .integer(QStringLiteral("BayerID_CA"), QStringLiteral("b.PID"))
        .string(QStringLiteral("SellerName"), 255, QStringLiteral("s.ObjName"))
        .string(QStringLiteral("SellerCAName"), 255, QStringLiteral("sca.ObjName"))
        .integer(QStringLiteral("SellerID_CA"), QStringLiteral("s.PID"))
        .boolean(QStringLiteral("isBayer"), kHasBuyer)
        .boolean(QStringLiteral("isSeller"), kHasSeller)
        .string(QStringLiteral("Org3Name"), 255, QStringLiteral("o3.ObjName"))
        .string(QStringLiteral("Org4Name"), 255, QStringLiteral("o4.ObjName"))
        .string(QStringLiteral("WorkTypeName"), 255, kWorkTypeNames)
        .string(QStringLiteral("DocTypeName"), 255, QStringLiteral("dt.ObjName"))
        .string(QStringLiteral("StateName"), 255, QStringLiteral("st.ObjName"))
        .string(QStringLiteral("CrnName"), 255, QStringLiteral("cr.ObjName"))
        .same(QStringLiteral("f"), FT::DateTime, 0, {"EmailDateCreate", "EmailDate"})
        .same(QStringLiteral("f"), FT::String, 255, {"EmailFrom", "EmailName", "EmailTo", "Subj"})
        .ten(QStringLiteral("Adv_Str"), FT::String, 255, QStringLiteral("f.Adv_Str"))
        .same(QStringLiteral("f"), FT::Integer, 0, {"xID_NS", "id_User_F", "id_User_L"})
        .dateTime(QStringLiteral("LastEdit"), QStringLiteral("f.LastEdit"))
        .same(QStringLiteral("f"), FT::Integer, 0, {"id_WorkType2", "id_WorkType3", "id_WorkType4", "id_WorkType5"})
        .boolean(QStringLiteral("BayerDeleted"), QStringLiteral("b.Deleted"))
        .boolean(QStringLiteral("SellerDeleted"), QStringLiteral("s.Deleted"))
        .string(QStringLiteral("FIO"), 255, QStringLiteral("uf.FIO"))
        .string(QStringLiteral("LastFIO"), 255, QStringLiteral("ul.FIO"));
    // Appended after the chain, so these five are the last columns. Each one is Null when its slot
    // is empty, because w1..w5 are LEFT JOINs.
    for (int n = 1; n <= 5; ++n)
        f.string(QStringLiteral("WorkTypeName%1").arg(n), 255, QStringLiteral("w%1.ObjName").arg(n));
    return {QStringLiteral("dsFileProp"), kFileFrom, {QStringLiteral(":id_User")}, f.list()};
}

// The counterparty list and the distinct values of its filter fields.
QList<ProviderField> caListFields()
{
    // The expressions use alias v, which dsCAList and dsValList give to VW_CA.
    Fields f;
    f.string(QStringLiteral("CAName"), 255, QStringLiteral("v.CAName"))
        .same(QStringLiteral("v"), FT::String, 10, {"isBayerStr", "isSellerStr", "isUsedStr"})
        .same(QStringLiteral("v"), FT::Integer, 0, {"id_Obj", "id_NS", "PID", "id_ObjType"})
        .same(QStringLiteral("v"), FT::String, 255, {"ObjName", "FileName"})
        .boolean(QStringLiteral("Deleted"), QStringLiteral("v.Deleted"))
        .same(QStringLiteral("v"), FT::DateTime, 0, {"DateStart", "DateStop"})
        .same(QStringLiteral("v"), FT::Boolean, 0, {"isBayer", "isSeller", "isDef"})
        .ten(QStringLiteral("Obj_Digit"), FT::Decimal, 0, QStringLiteral("v.Obj_Digit"))
        .ten(QStringLiteral("Obj_Str"), FT::String, 255, QStringLiteral("v.Obj_Str"))
        .ten(QStringLiteral("Obj_Date"), FT::DateTime, 0, QStringLiteral("v.Obj_Date"))
        .same(QStringLiteral("v"), FT::String, 1000, {"WorkType", "RealWorkType"});
    return f.list();
}

// Here id_Obj is declared AutoInc, unlike the Integer id_Obj of the counterparty list. The
// expressions use alias v over VW_Obj.
QList<ProviderField> objGetListFields()
{
    Fields f;
    f.autoInc(QStringLiteral("id_Obj"), QStringLiteral("v.id_Obj"))
        .same(QStringLiteral("v"), FT::Integer, 0, {"id_NS", "PID", "id_ObjType"})
        .same(QStringLiteral("v"), FT::String, 255, {"ObjName", "FileName"})
        .boolean(QStringLiteral("Deleted"), QStringLiteral("v.Deleted"))
        .same(QStringLiteral("v"), FT::DateTime, 0, {"DateStart", "DateStop"})
        .boolean(QStringLiteral("isDef"), QStringLiteral("v.isDef"))
        .string(QStringLiteral("PName"), 255, QStringLiteral("v.PName"))
        .same(QStringLiteral("v"), FT::Boolean, 0, {"isBayer", "isSeller"})
        .same(QStringLiteral("v"), FT::String, 1000, {"WorkType", "RealWorkType"})
        .same(QStringLiteral("v"), FT::String, 10, {"isBayerStr", "isSellerStr", "isUsedStr"})
        .string(QStringLiteral("EmailList"), 255, QStringLiteral("v.EmailList"));
    return f.list();
}

QList<ProviderField> objPropFields()
{
    Fields f;
    // Alias p is the parent object, joined through o.PID, and t is the object type joined on
    // ExtID. id_ObjType is read from o.ExtID, the same column that fills ExtID.
    f.string(QStringLiteral("Pname"), 255, QStringLiteral("p.ObjName"))
        .string(QStringLiteral("ObjTypeName"), 255, QStringLiteral("t.ObjTypeName"))
        .same(QStringLiteral("o"), FT::Integer, 0, {"ExtID", "id_Obj", "id_NS", "PID"})
        .integer(QStringLiteral("id_ObjType"), QStringLiteral("o.ExtID"))
        .same(QStringLiteral("o"), FT::String, 255, {"ObjName", "FileName"})
        .boolean(QStringLiteral("Deleted"), QStringLiteral("o.Deleted"))
        .same(QStringLiteral("o"), FT::DateTime, 0, {"DateStart", "DateStop"})
        .same(QStringLiteral("o"), FT::Boolean, 0, {"isBayer", "isSeller", "isDef"})
        .ten(QStringLiteral("Obj_Digit"), FT::Decimal, 0, QStringLiteral("o.Obj_Digit"))
        .ten(QStringLiteral("Obj_Date"), FT::DateTime, 0, QStringLiteral("o.Obj_Date"))
        .string(QStringLiteral("EmailList"), 255, QStringLiteral("o.EmailList"))
        .ten(QStringLiteral("id_Dic"), FT::Integer, 0, QStringLiteral("o.id_Dic"));
    return f.list();
}

// Statistics of one counterparty: totals, the counterparties it has documents with and
// the kinds of activity of its documents. A line that names something begins with a
// blank and carries the id and its kind in AID and Tag.
const QString kCAInfoFrom = QStringLiteral(
    "(SELECT row_number() OVER (ORDER BY g, sortText, AID) AS xID, Atext, AID, Cnt, Tag, dd FROM (\n"
    "  SELECT 1 AS g, '' AS sortText, 'Документов всего' AS Atext, NULL AS AID, count(*) AS Cnt,\n"
    "         NULL AS Tag, max(f.DocDate) AS dd\n"
    "    FROM Files f WHERE f.Deleted = 0 AND (f.id_Seller = :id_Obj OR f.id_Bayer = :id_Obj)\n"
    "  UNION ALL\n"
    "  SELECT 2, '', 'Документов как продавец', NULL, count(*), NULL, max(f.DocDate)\n"
    "    FROM Files f WHERE f.Deleted = 0 AND f.id_Seller = :id_Obj\n"
    "  UNION ALL\n"
    "  SELECT 3, '', 'Документов как покупатель', NULL, count(*), NULL, max(f.DocDate)\n"
    "    FROM Files f WHERE f.Deleted = 0 AND f.id_Bayer = :id_Obj\n"
    "  UNION ALL SELECT 4, '', '', NULL, NULL, NULL, NULL\n"
    "  UNION ALL SELECT 5, '', 'Контрагенты', NULL, NULL, NULL, NULL\n"
    "  UNION ALL\n"
    "  SELECT 6, p.ObjName, ' ' || p.ObjName, p.id_Obj, count(*), 'id_CA', max(f.DocDate)\n"
    "    FROM Files f JOIN Obj p ON p.id_Obj = CASE WHEN f.id_Seller = :id_Obj THEN f.id_Bayer ELSE f.id_Seller END\n"
    "    WHERE f.Deleted = 0 AND (f.id_Seller = :id_Obj OR f.id_Bayer = :id_Obj)\n"
    "    GROUP BY p.id_Obj, p.ObjName\n"
    "  UNION ALL SELECT 7, '', '', NULL, NULL, NULL, NULL\n"
    "  UNION ALL SELECT 8, '', 'Тематика', NULL, NULL, NULL, NULL\n"
    "  UNION ALL\n"
    "  SELECT 9, w.ObjName, ' ' || w.ObjName, w.id_Obj, count(*), 'id_WorkType', max(x.DocDate)\n"
    "    FROM (SELECT f.id_File, f.DocDate, f.id_WorkType AS wt FROM Files f\n"
    "            WHERE f.Deleted = 0 AND (f.id_Seller = :id_Obj OR f.id_Bayer = :id_Obj)\n"
    "          UNION SELECT f.id_File, f.DocDate, f.id_WorkType2 FROM Files f\n"
    "            WHERE f.Deleted = 0 AND (f.id_Seller = :id_Obj OR f.id_Bayer = :id_Obj)\n"
    "          UNION SELECT f.id_File, f.DocDate, f.id_WorkType3 FROM Files f\n"
    "            WHERE f.Deleted = 0 AND (f.id_Seller = :id_Obj OR f.id_Bayer = :id_Obj)\n"
    "          UNION SELECT f.id_File, f.DocDate, f.id_WorkType4 FROM Files f\n"
    "            WHERE f.Deleted = 0 AND (f.id_Seller = :id_Obj OR f.id_Bayer = :id_Obj)\n"
    "          UNION SELECT f.id_File, f.DocDate, f.id_WorkType5 FROM Files f\n"
    "            WHERE f.Deleted = 0 AND (f.id_Seller = :id_Obj OR f.id_Bayer = :id_Obj)) x\n"
    "    JOIN Obj w ON w.id_Obj = x.wt\n"
    "    GROUP BY w.id_Obj, w.ObjName\n"
    ") lines) q");

// Providers are appended in the order the header lists them. providerDef returns the first one
// whose name matches, so two definitions with one name would hide the later one.
QList<ProviderDef> buildCatalogue()
{
    QList<ProviderDef> c;

    {
        // Definitions with no binds read only plain tables, so nothing needs binding before the
        // query runs.
        Fields f;
        f.autoInc(QStringLiteral("id_NS"), QStringLiteral("n.id_NS"))
            .string(QStringLiteral("NSName"), 255, QStringLiteral("n.NSName"))
            .boolean(QStringLiteral("deleted"), QStringLiteral("n.deleted"))
            .integer(QStringLiteral("SortID"), QStringLiteral("n.SortID"))
            .string(QStringLiteral("FileNameRules"), 200, QStringLiteral("n.FileNameRules"));
        c.append({QStringLiteral("dsNS"), QStringLiteral("NS n"), {}, f.list()});
    }
    {
        Fields f;
        f.autoInc(QStringLiteral("id_NameRules"), QStringLiteral("r.id_NameRules"))
            .integer(QStringLiteral("id_NS"), QStringLiteral("r.id_NS"))
            .same(QStringLiteral("r"), FT::String, 255, {"ColName", "ParamName"})
            .integer(QStringLiteral("OrderID"), QStringLiteral("r.OrderID"))
            .boolean(QStringLiteral("isInt"), QStringLiteral("r.isInt"))
            .integer(QStringLiteral("inName"), QStringLiteral("r.inName"))
            .boolean(QStringLiteral("isVisible"), QStringLiteral("r.isVisible"));
        c.append({QStringLiteral("dsDDD"), QStringLiteral("NameRules r"), {}, f.list()});
    }
    c.append(fileList());
    {
        Fields f;
        // EmailFrom comes from the object's EmailList column, and CAName from its parent, so a
        // contact row carries its counterparty's name.
        f.string(QStringLiteral("EmailFrom"), 255, QStringLiteral("e.EmailList"))
            .integer(QStringLiteral("id_CA"), QStringLiteral("e.id_Obj"))
            .string(QStringLiteral("CAName"), 255, QStringLiteral("pca.ObjName"))
            .string(QStringLiteral("ObjName"), 255, QStringLiteral("e.ObjName"));
        c.append({QStringLiteral("dsFindCAByEmail"),
                  QStringLiteral("Obj e LEFT JOIN Obj pca ON pca.id_Obj = e.PID"), {}, f.list()});
    }
    c.append(fileProp());
    c.append({QStringLiteral("dsObjGetList"), QStringLiteral("VW_Obj v"), {}, objGetListFields()});
    c.append({QStringLiteral("cdsObjProp"),
              QStringLiteral("Obj o JOIN ObjTypes t ON t.ExtID = o.ExtID LEFT JOIN Obj p ON p.id_Obj = o.PID"), {},
              objPropFields()});
    {
        // Every kind of activity of the business; id_Link is Null where it is not linked.
        Fields f;
        // Putting the :id_Obj test in the ON clause rather than a WHERE keeps every w row. A kind
        // not linked to that object still appears, with a Null id_Link.
        f.integer(QStringLiteral("id_Obj"), QStringLiteral("w.id_Obj"))
            .string(QStringLiteral("ObjName"), 255, QStringLiteral("w.ObjName"))
            .autoInc(QStringLiteral("id_Link"), QStringLiteral("l.id_Link"));
        c.append({QStringLiteral("dsWT"),
                  QStringLiteral("Obj w LEFT JOIN ObjWorkType l ON l.id_WorkType = w.id_Obj AND l.id_Obj = :id_Obj"),
                  {QStringLiteral(":id_Obj")}, f.list()});
    }
    {
        Fields f;
        f.autoInc(QStringLiteral("xID"), QStringLiteral("q.xID"))
            .string(QStringLiteral("Atext"), 255, QStringLiteral("q.Atext"))
            .integer(QStringLiteral("AID"), QStringLiteral("q.AID"))
            .integer(QStringLiteral("Cnt"), QStringLiteral("q.Cnt"))
            .string(QStringLiteral("Tag"), 50, QStringLiteral("q.Tag"))
            .dateTime(QStringLiteral("dd"), QStringLiteral("q.dd"));
        // The q subquery numbers its lines with row_number over (g, sortText, AID). The result is
        // three totals (groups 1 to 3), a blank line, a heading, the counterparties sorted by
        // name, another blank line, another heading, and then the activity kinds. Groups 1 to 3
        // aggregate without GROUP BY, so they always give one row, with a Cnt of 0 and a Null dd
        // when there are no files. In group 9, UNION drops repeated (file, date, kind) triples, so
        // a file with one kind in two slots counts once, and the JOIN drops empty slots.
        c.append({QStringLiteral("dsCAInfo"), kCAInfoFrom, {QStringLiteral(":id_Obj")}, f.list()});
    }
    {
        Fields f;
        f.autoInc(QStringLiteral("id_User"), QStringLiteral("u.id_User"))
            .string(QStringLiteral("FIO"), 255, QStringLiteral("u.FIO"));
        c.append({QStringLiteral("dsUsers"), QStringLiteral("Users u"), {}, f.list()});
    }
    {
        Fields f;
        // The field list reads no password column, so a query built by selectSql for this provider
        // never returns one. id_UADM carries u.isAdmin as a boolean.
        f.autoInc(QStringLiteral("id_User"), QStringLiteral("u.id_User"))
            .string(QStringLiteral("FIO"), 255, QStringLiteral("u.FIO"))
            .string(QStringLiteral("USERNAME"), 255, QStringLiteral("u.USERNAME"))
            .boolean(QStringLiteral("id_UADM"), QStringLiteral("u.isAdmin"));
        c.append({QStringLiteral("dsUserProp"), QStringLiteral("Users u"), {}, f.list()});
    }
    // Shares caListFields with the distinct-value provider's filter columns through the same VW_CA
    // alias v.
    c.append({QStringLiteral("dsCAList"), QStringLiteral("VW_CA v"), {}, caListFields()});
    {
        // Val is the filter column that "@FlDName" names (counterpartyFilterColumn), or a
        // member of it for the two ";"-lists; ObjName stands here for the catalogue.
        Fields f;
        f.string(QStringLiteral("Val"), 255, QStringLiteral("v.ObjName"));
        c.append({QStringLiteral("dsValList"), QStringLiteral("VW_CA v"), {}, f.list()});
    }
    // The list is returned by value once; providerCatalogue keeps it in a static.
    return c;
}

} // namespace

// Copies the descriptors in field order, which is the list writeRows expects for a query built by
// selectSql.
QList<wire::FieldDesc> ProviderDef::fieldDescs() const
{
    QList<wire::FieldDesc> out;
    out.reserve(fields.size());
    for (const ProviderField &f : fields)
        out.append(f.field);
    return out;
}

// Example: fields id_File from f.id_File and DocNum from f.DocNum give "SELECT f.id_File AS
// id_File,\n  f.DocNum AS DocNum\nFROM " followed by the FROM clause. The multi-argument arg fills
// %1 and %2 in one pass, so a "%" inside an expression is never substituted again. Field names go
// in unquoted, so each must be a plain identifier.
QString ProviderDef::selectSql() const
{
    QStringList cols;
    cols.reserve(fields.size());
    for (const ProviderField &f : fields)
        cols << QStringLiteral("%1 AS %2").arg(f.sql, f.field.name);
    return QStringLiteral("SELECT ") + cols.join(QStringLiteral(",\n  ")) + QStringLiteral("\nFROM ") + from;
}

// A function-local static, so it is built once, on the first call, with thread-safe
// initialisation. Pointers from providerDef stay valid for the rest of the run.
const QList<ProviderDef> &providerCatalogue()
{
    static const QList<ProviderDef> catalogue = buildCatalogue();
    return catalogue;
}

// A linear search without regard to case: "DSFILELIST" finds dsFileList. An empty or unknown name
// gives nullptr.
const ProviderDef *providerDef(QStringView name)
{
    for (const ProviderDef &d : providerCatalogue())
        if (name.compare(d.name, Qt::CaseInsensitive) == 0)
            return &d;
    return nullptr;
}

// Returns the spelling from the fixed list, not the caller's: "cAnAmE" gives "CAName". Any other
// text, including an empty one, gives nullopt, so only these seven names can ever reach SQL text.
std::optional<QString> counterpartyFilterColumn(QStringView field)
{
    static const char *const columns[] = {"ObjName", "CAName", "isBayerStr", "isSellerStr",
                                          "isUsedStr", "WorkType", "RealWorkType"};
    for (const char *c : columns)
        if (field.compare(QLatin1String(c), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(c);
    return std::nullopt;
}

// Built once: 10 leading names, 30 numbered ones and "@FlDName" make the 41 the header lists.
const QStringList &counterpartyListParams()
{
    static const QStringList names = [] {
        QStringList n{QStringLiteral("@id_User"), QStringLiteral("@SysKey"), QStringLiteral("@ID_NS"),
                      QStringLiteral("@ObjName"), QStringLiteral("@CAName"), QStringLiteral("@isBayerStr"),
                      QStringLiteral("@isSellerStr"), QStringLiteral("@WorkType"), QStringLiteral("@RealWorkType"),
                      QStringLiteral("@isUsedStr")};
        // The groups come in the order Digit, Str, Date, and each is numbered 1 to 10 before the
        // next group starts.
        for (const char *group : {"@Obj_Digit", "@Obj_Str", "@Obj_Date"})
            for (int i = 1; i <= 10; ++i)
                n << QLatin1String(group) + QString::number(i);
        n << QStringLiteral("@FlDName");
        return n;
    }();
    return names;
}

// Column i of the query is converted by the type of fields[i], so the query must select at least
// fields.size() columns, in that order. Extra columns are ignored.
void writeRows(QSqlQuery &q, const QList<wire::FieldDesc> &fields, wire::RowsWriter &out)
{
    const int n = int(fields.size());
    while (q.next()) {
        out.beginRow();
        for (int i = 0; i < n; ++i) {
            // Null is checked before the type, so a Null of any type becomes a wire Null without
            // conversion, and a Null date never reaches the parser.
            if (q.isNull(i)) {
                out.nullValue();
                continue;
            }
            const QVariant v = q.value(i);
            switch (fields[i].type) {
            case FT::Integer:
            case FT::SmallInt:
            case FT::Word:
            case FT::LargeInt:
            case FT::AutoInc:
                // Every integer kind, AutoInc included, is widened to 64 bits.
                out.intValue(v.toLongLong());
                break;
            case FT::Boolean:
                // Booleans are stored as integers: any nonzero value is true, so 2 reads as true.
                out.boolValue(v.toLongLong() != 0);
                break;
            case FT::Float:
                out.doubleValue(v.toDouble());
                break;
            case FT::Decimal:
                // Amounts are stored as scaled integers and rebuilt through Decimal::fromScaled,
                // never through a double.
                out.decimalValue(Decimal::fromScaled(v.toLongLong()));
                break;
            case FT::String:
            case FT::Memo:
                out.textValue(v.toString());
                break;
            case FT::DateTime:
            case FT::Date:
            case FT::Time: {
                // Dates, times and date-times are stored as text. Text that does not parse stops
                // the stream with an error naming the field and the raw value.
                const auto ms = db::parseDateTime(v.toString());
                if (!ms)
                    throw ServerError(QStringLiteral("Неверная дата в поле %1: %2").arg(fields[i].name, v.toString()));
                out.dateTimeValue(*ms);
                break;
            }
            case FT::Blob:
                out.bytesValue(v.toByteArray());
                break;
            }
        }
        out.endRow();
    }
    // next() returns false both at the end and on a database error, so lastError is what tells the
    // two apart.
    if (q.lastError().isValid())
        db::fail(QStringLiteral("Ошибка базы данных"), q.lastError());
}

// An absent name yields an invalid QVariant and returns nullopt, as Null does. Example results:
// 42.0 gives 42, 42.5 throws, " 17 " gives 17, "abc" throws, and 3000000000 throws at the 32-bit
// range check. A Bool or any other unlisted kind falls to the default branch and throws.
std::optional<int> paramInt(const Params &params, QStringView name)
{
    const QVariant v = params.value(name);
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    bool ok = false;
    qint64 n = 0;
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        n = v.toLongLong(&ok);
        break;
    case QMetaType::Double: {
        const double d = v.toDouble();
        // A double must be finite, whole and below 1e15 in magnitude before the cast, which keeps
        // the conversion to qint64 exact. The 32-bit range check then still applies.
        ok = std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15;
        n = ok ? qint64(d) : 0;
        break;
    }
    case QMetaType::QString:
        n = v.toString().trimmed().toLongLong(&ok);
        break;
    default:
        break;
    }
    // The range check covers every branch, so a long integer or a numeric string outside qint32 is
    // refused rather than truncated.
    if (!ok || n < std::numeric_limits<qint32>::min() || n > std::numeric_limits<qint32>::max())
        throw ServerError(QStringLiteral("Неверное значение параметра %1").arg(name));
    return int(n);
}

// Accepts Bool, nonzero or zero integers, and the strings "true" or "false" in any case or "1" or
// "0", after trimming. "yes", a Double, a Short or any other kind throws, while Null or an absent
// name gives nullopt.
std::optional<bool> paramBool(const Params &params, QStringView name)
{
    const QVariant v = params.value(name);
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    switch (v.metaType().id()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toLongLong() != 0;
    case QMetaType::QString: {
        const QString s = v.toString().trimmed();
        if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || s == QLatin1String("1"))
            return true;
        if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || s == QLatin1String("0"))
            return false;
        break;
    }
    default:
        break;
    }
    throw ServerError(QStringLiteral("Неверное значение параметра %1").arg(name));
}

} // namespace srv
