#pragma once
// The file list's condition text ("@ExtSQL") is never executed. It is read against the five
// forms that the client builds (buffer, kind of activity, counterparty field, counterparty
// link, kind-of-activity link) and each form is turned into SQL of our own, with every value
// bound. Anything else is refused with a ServerError whose text says what is wrong.
//
// The SQL is a condition over the file list's query: the file is "f", the names of its five
// kinds of activity come from "w1".."w5" (Obj rows joined on id_WorkType..id_WorkType5).

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace srv::extsql {

inline constexpr int kMaxLength = 8192; // characters

enum class Shape { Buffer, WorkType, CounterpartyField, CounterpartyLink, WorkTypeLink };

struct Condition
{
    Shape shape = Shape::Buffer;
    QString sql;                              // over the aliases above; values only as binds
    QList<QPair<QString, QVariant>> binds;    // ":ext_..." -> value
    std::optional<int> bufferUser;            // the buffer form: whose buffer (caller checks access)
    QString field;                            // the counterparty-field form: the column, as listed
};

// Null, "" and a text of blanks only give nullopt (no condition). Throws ServerError.
std::optional<Condition> parse(const QString &text);

// Every SQL text that parse can give: the closed set that the fuzz target holds results to.
QStringList allSqlForms();

} // namespace srv::extsql
