#pragma once
// Filter texts of a dataset, parsed once into a small tree and evaluated per record
// straight from the columns. Our own grammar, never handed to SQL:
//   or      := and { OR and }
//   and     := not { AND not }
//   not     := NOT not | compare
//   compare := operand [ (= | <> | != | < | > | <= | >=) operand
//                      | [NOT] LIKE operand | IS [NOT] NULL ]
//   operand := ( or ) | UPPER ( or ) | LOWER ( or ) | field | [field name] | 'text'
//            | [-]number | TRUE | FALSE | NULL
// Numbers take '.' or ',' as the decimal point. A text compared with a date-time field
// is read as dd.mm.yyyy[ hh:nn[:ss]] or yyyy-mm-dd[ hh:nn[:ss]]. A comparison, LIKE or
// NOT LIKE with Null on either side is false (so NOT of it is true).
// Parentheses, NOT, UPPER() and LOWER() nest at most MaxNesting levels deep; chains of
// AND or OR are single nodes of any number of terms.

#include "DataStore.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace dsimpl {

struct FilterNode;

class FilterProgram
{
public:
    // Levels of parentheses, NOT, UPPER( and LOWER(; a deeper text is refused.
    static constexpr int MaxNesting = 256;

    using FieldLookup = std::function<int(QStringView name)>; // field index, -1 when unknown

    // nullptr for a blank text; throws EDatabaseError with the position of the fault.
    static std::unique_ptr<FilterProgram> compile(const QString &text, const FieldLookup &lookup,
                                                  const std::vector<TFieldType> &types,
                                                  bool caseInsensitive);
    ~FilterProgram();

    bool matches(const std::vector<Column> &columns, int record) const;

    // For tests of how compiling grows with the text: tokens read, nodes made and nodes
    // visited or moved while compiling; and the levels of the tree.
    qint64 work() const { return m_work; }
    int depth() const;

private:
    FilterProgram() = default;
    std::unique_ptr<FilterNode> m_root;
    qint64 m_work = 0;
};

// LIKE with '%' (any run) and '_' (one character).
bool likeMatch(QStringView text, QStringView pattern, Qt::CaseSensitivity cs);

} // namespace dsimpl
