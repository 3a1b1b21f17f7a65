#pragma once
// The list of the current business's extra parameters (the naming rules of the counterparty
// attributes Obj_Str1..10 and the file attributes Adv_Str1..10) and the dialog that renames one
// parameter and switches its visibility. Each change is one call of NS_NameRules_UnEdit; the
// list itself is never edited in the grid.

#include <QDialog>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolBar;
class TClientDataSet;
class TDBGrid;
class TField;

// The box the check mark of a Boolean cell is drawn into: a cell higher than 15 pixels gives a
// box 15 high, moved down by half the difference (rounded toward zero); a cell narrower than
// 15 gives a box 15 wide; otherwise the cell's left edge and width are kept.
QRect ExtDataCheckBoxRect(const QRect &cell);

// The stored column name as the "Параметр" column shows it: "Obj_Str3" is "Параметр юрлица 3",
// "Adv_Str10" is "Параметр файла 10" (case ignored). The stored value itself stays as it is.
QString ExtDataColumnCaption(const QString &colName);

class TfExtData : public QWidget
{
    Q_OBJECT
public:
    explicit TfExtData(QWidget *parent = nullptr);

    // ---- components ----
    QToolBar *ToolBar = nullptr;
    TDBGrid *sDBGrid1 = nullptr;
    TClientDataSet *cdsDDD = nullptr;
    QAction *aEdit = nullptr;
    QAction *aRefr = nullptr;

    // aEdit is enabled exactly when the list has a row.
    void dsExtDataDictDataChange();
    // A double click in the rows area executes aEdit (a disabled action does nothing).
    void RxDBGridDblClick();

private:
    void createComponents();
    void aEditExecute();
    void aRefrExecute();
    void cdsDDDColNameGetText(TField *sender, QString &text, bool displayText);
};

// Reads the naming rules of the current business into the frame's list (Boolean "@isInt"
// False). Errors of the read reach the caller.
void LoadExtDataNames(TfExtData *frame);

// The dialog "Дополнительный параметр": the name and the visibility of one parameter.
class TExtDataEditor : public QDialog
{
    Q_OBJECT
public:
    explicit TExtDataEditor(QWidget *parent = nullptr);

    QLabel *Label1 = nullptr;
    QLineEdit *Edit1 = nullptr;
    QCheckBox *CheckBox1 = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;

    // Run by OK with the typed name and visibility while the dialog is still open; an
    // exception keeps the dialog open with what was typed (the error is shown).
    std::function<void(const QString &, bool)> OnApply;

    // An empty name is refused and the dialog stays open; a name of blanks is a name.
    void btnOkClick();
};

// Shows the dialog modally on name and visible. OK (with a name, and apply, when given, run
// through without an exception) gives the dialog's values back and true; Cancel leaves both
// as they were and gives false.
bool EditExtDataName(QString &name, bool &visible, const std::function<void(const QString &, bool)> &apply = {});
