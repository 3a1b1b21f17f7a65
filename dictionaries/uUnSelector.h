#pragma once
// The dictionary picker: one entry of a dictionary chosen in a modal window that holds the
// dictionary frame with its filter and its commands. The file card picks its seller, buyer,
// document type, kinds of activity and state here, the entry card its affiliation.

#include "core/foMyFunc.h"

#include <QDialog>

class QPushButton;
class QShowEvent;
class QWidget;
class TfUnDict;

class TUnSelector : public QDialog
{
    Q_OBJECT
public:
    explicit TUnSelector(QWidget *parent = nullptr);
    // Stores the placement (only of a window that was shown).
    ~TUnSelector() override;

    QWidget *Panel2 = nullptr;
    QPushButton *btnOk = nullptr;     // enabled exactly while the list shows a row
    QPushButton *btnCancel = nullptr;
    TfUnDict *fUnDict1 = nullptr;

    // The grid's double click (rows area only): confirms like OK while OK is enabled.
    void fGrp1OrgTreeViewDblClick();
    // After the frame's own row handling: OK follows the list.
    void fUnDict1dsObjGetListDataChange();

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool m_shown = false;
};

// Shows the picker on the dictionary of Sel.Kind without the ids of Excl other than Sel.Id.
// True when the user confirmed: Sel.Id and Sel.Name hold the entry; false leaves Sel as it
// was. Errors while the list is read reach the caller.
bool SelectDictItem(TSelectedObj &Sel, const ExclList &Excl);
