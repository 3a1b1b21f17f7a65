#pragma once
// The one query behind every list of archive files: the provider dsFileList, its parameters
// as the callers fill them, the record it returns, and the condition fragments sent in
// "@ExtSQL". The fragments are the only SQL the client writes; the server reads them against
// exactly these shapes, so a builder and the server's reader change together.

#include "dataset/TField.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QVariant>

class TClientDataSet;
class TDataSet;
class TParams;

inline const QString FILE_LIST_PROVIDER = QStringLiteral("dsFileList");
// The counterparty list's pseudo row that stands for the user's file buffer.
inline constexpr int BUFFER_CA_ID = -777;

// ---- parameters -----------------------------------------------------------------------------

// The provider's parameters in their order: "@RETURN_VALUE" (a result, never sent), "@id_User",
// "@ID_NS", "@ExtSQL", "@Comment", "@FileInfo", "@DocSumm", "@id_Crn", "@DateFrom", "@DateTo",
// "@OnlyNAN", "@CAIDList". Names are matched without regard to case, so callers may write
// "@id_NS" or "@OnlyNan".
void DeclareFileListParams(TParams &params);

// ---- record ---------------------------------------------------------------------------------

struct FileListFieldDef
{
    QString name;
    TFieldType type;
    int size; // characters for texts, 0 otherwise
};

// The 93 data fields of a row, in the provider's order (DC2 is not among them).
const QList<FileListFieldDef> &FileListDataFields();
// Where DC2 stands: after this many data fields.
inline constexpr int FILE_LIST_DC2_POSITION = 86;

// Defines the record on a closed dataset: the data fields with DC2 (a calculated copy of
// DateCreate) at its place, WorkTypeName tagged MULTI_VALUE_TAG, and OnCalcFields set to
// CalcFileListFields. A window that needs calculated fields of its own calls
// CalcFileListFields from its handler.
void DeclareFileListFields(TDataSet *ds);
void CalcFileListFields(TDataSet *ds);
// OnGetText of OrigName: the name in the form the server stores (base::storedFileName).
void StoredNameText(TField *field, QString &text, bool display);

// A client dataset on the provider with both declarations (the connection is the caller's).
void DeclareFileList(TClientDataSet *ds);

// ---- parameter values ------------------------------------------------------------------------

// "@DateFrom": the period's first day at midnight; Null when the period has no start.
QVariant PeriodDateFrom(const QDate &first);
// "@DateTo": the day after the period's last day, at midnight; Null when it has no end.
QVariant PeriodDateTo(const QDate &last);
// "@CAIDList": the ids in decimal joined by "," without blanks ("" for none).
QString CAIDListText(const QList<int> &ids);

// ---- condition fragments ("@ExtSQL") ---------------------------------------------------------

// A text value as the fragments carry it: in single quotes, a quote inside doubled.
QString FragmentText(const QString &value);
// A cell as the counterparty-field fragment carries it: a Boolean as 1 or 0, an integer in
// decimal, anything else as quoted text (digits too); an empty cell as ''.
QString FragmentValue(const TField &field);

// The user's file buffer.
QString BufferFragment(int idUser);
// Files with the kind of activity of that name among their five, compared as sent.
QString WorkTypeFragment(const QString &workTypeName);
// Files whose seller or buyer has `value` in the counterparty column `fieldName`; `value`
// already rendered (FragmentValue, FragmentText or a decimal integer).
QString CounterpartyFieldFragment(const QString &fieldName, const QString &value);
// The same for the current value of a counterparty list field.
QString CounterpartyFieldFragment(const TField &field);
// Files between counterparty c and counterparty a, in either role.
QString CounterpartyLinkFragment(int c, int a);
// Files of counterparty c with the kind of activity a among their five.
QString WorkTypeLinkFragment(int c, int a);
// The statistics line's fragment by its tag: "id_CA" a counterparty link, "id_WorkType" a
// kind-of-activity link, compared in upper case; any other tag builds nothing (a null text).
QString StatisticsFragment(const QString &tag, int c, int a);
