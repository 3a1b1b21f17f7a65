#pragma once
// The statistics of one counterparty: the two-column list the server computes (provider
// dsCAInfo), headings highlighted, and from a line that names another counterparty or a kind
// of activity the files behind it ("Детализация") or a move of the surrounding dictionary
// list to that counterparty ("Перейти к юрлицу"). Embedded in the dictionary frame's details
// panel and in the entry card.

#include <QColor>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>

class QAction;
class QMenu;
class TClientDataSet;
class TDBGrid;

class TfCAInfo : public QWidget
{
    Q_OBJECT
public:
    explicit TfCAInfo(QWidget *parent = nullptr);
    ~TfCAInfo() override;

    // Shows the statistics of counterparty AId. A failed read is swallowed: the list stays
    // closed or empty, no message; the reason goes to "Error.log".
    void LoadInfo(int AId);
    int CAId() const { return FCAId; }

    // The owning dictionary frame, seen only as "move your list to this entry" (it locates
    // id_Obj in its list, case-insensitive and partial key, and then shows that entry's
    // details after its pause). The dictionary frame sets it when it creates the statistics
    // for itself; left empty inside the entry card, and "Перейти к юрлицу" stays disabled.
    using TGoToObjProc = std::function<void(int id)>;
    void SetOwnerDict(TGoToObjProc goTo);
    bool HasOwnerDict() const { return bool(FOwnerDict); }

    // How a line is drawn; the first rule that applies wins.
    enum class LineKind {
        Spacer,  // the text is blank: plain window background
        Heading, // a text with a blank inside, not in front: bold on the inactive caption colour
        Group,   // names nothing (AID Null): bold on the menu colour
        Plain,   // the default look
    };
    static LineKind LineKindOf(const QString &atext, const QVariant &aid);
    struct CellLook
    {
        bool Bold = false;
        QColor Background; // invalid: the grid's own
    };
    static CellLook LookOf(LineKind kind);
    CellLook RowLook(int row) const; // a row of the list as shown

    // The commands a line allows.
    struct Commands
    {
        bool Det = false;    // "Детализация": the line names something
        bool OpenCA = false; // "Открыть юрлицо": it names a counterparty
        bool GoToCA = false; // "Перейти к юрлицу": that, and an owning dictionary frame
    };
    static Commands CommandsFor(const QVariant &aid, const QString &tag, bool hasOwner);

    // ---- components ----
    TDBGrid *dbgCAInfo = nullptr;
    TClientDataSet *cdsCAInfo = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QAction *aDet = nullptr;
    // The card of the line's counterparty (the double click runs it).
    QAction *aOpenCA = nullptr;
    QAction *aGoToCA = nullptr;

private:
    void createActions();
    void dsCAInfoDataChange();
    void aDetExecute();
    void aOpenCAExecute();
    void aGoToCAExecute();
    void dbgCAInfoDblClick();
    QVariant currentValue(const QString &field) const; // Null on a closed or empty list

    TGoToObjProc FOwnerDict;
    int FCAId = 0;
};
