#pragma once
// The entry card's checks and its save, apart from the window: what the user typed goes in,
// the first failure (or the saved id) comes out, so both run without a form. The card shows
// the failure's box and focuses its edit.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <optional>

class TSocketConnection;
namespace ui {
class WaitCursor;
}

namespace objprop {

// What the checks read: the edits' texts as they show and the entry's fields as posted.
struct CheckInput
{
    bool counterparty = false; // the affiliation is asked for
    QString affiliation;       // the texts of the edits
    QString name;
    QString fileText;
    QString emails;
    int idObj = -1;    // -1: not saved yet, so no entry is left out of the counts
    // The business the entry belongs to, asked for only after the addresses passed (finding
    // the current business may tell the user there is none).
    std::function<QVariant()> ns;
    QVariant ext;      // the fields ExtID, ObjName and FileName
    QVariant nameValue;
    QVariant fileValue;
};

// The edit a failed check points at.
enum class Edit { Affiliation, Name, FileText, Emails };

struct CheckFailure
{
    Edit edit = Edit::Name;
    bool onCard = false; // the box belongs to the card rather than to the edit
    QString text;
    QString caption;
};

// The addresses of an e-mail text: split at ",", ";" and blanks, empty pieces skipped.
QStringList EmailAddresses(const QString &text);

// The four checks that need no server, in order; the first failure.
std::optional<CheckFailure> CheckTyped(const CheckInput &in);

// The seven checks in order: the typed ones, then addresses another entry uses, then the name
// and the file text another entry of the dictionary uses in the business. A failing server
// call reaches the caller.
std::optional<CheckFailure> CheckEntry(const CheckInput &in, TSocketConnection &server);

// The 42 arguments of VX_Obj_UnEdit, the fields read through `field`.
QVariantList UnEditArgs(int idObj, const QVariant &ns, const std::function<QVariant(const QString &)> &field);

// One server transaction: VX_Obj_UnEdit, then for a counterparty VX_ObjSetWT with the chosen
// kinds. Returns the saved id (the new one for idObj -1). A failure restores the wait cursor,
// rolls back and raises; nothing is kept on the server.
int SaveEntry(TSocketConnection &server, int idObj, const QVariantList &args, bool counterparty,
              const QList<int> &kinds, ui::WaitCursor *wait = nullptr);

} // namespace objprop
