#pragma once
// Pieces the dictionary and administration lists share: the quick text filter over a few
// fields, the name-filter panel of the administration lists and title-click sorting of a
// plain grid.

#include <QObject>
#include <QString>
#include <QStringList>

class QLabel;
class QLineEdit;
class QMenu;
class QToolBar;
class QWidget;
class TDBGrid;
class TDataSet;

// The edit's text, trimmed and upper-cased, found in the upper-cased value of any of the
// fields keeps a row; blanks only keep every row. It owns the dataset's OnFilterRecord and
// tests the rows again on every change of the text, the list's controls off meanwhile.
class TQuickTextFilter : public QObject
{
public:
    TQuickTextFilter(QLineEdit *edit, TDataSet *dataSet, QStringList fields);
    void Apply();
    bool Accepts(TDataSet *dataSet) const;

private:
    QLineEdit *m_edit;
    TDataSet *m_dataSet;
    QStringList m_fields;
    QString m_text; // trimmed, upper-cased
};

// "<caption> [edit]" in a panel 25 high; the edit is 121 wide and types in upper case.
QWidget *CreateNameFilterPanel(QWidget *parent, const QString &caption, QLabel *&label, QLineEdit *&edit);

// A title click sorts the grid's dataset by that column (ascending first, then reversed; never
// by a text blob) and the title shows the marker.
void EnableTitleSorting(TDBGrid *grid);

// The administration lists' frame: a fixed tool bar of captioned buttons, the filter panel and
// the grid stacked without margins, the popup menu on the grid's rows.
QToolBar *CreateListToolBar(QWidget *parent);
void StackListFrame(QWidget *frame, QToolBar *toolBar, QWidget *filterPanel, TDBGrid *grid);
void AttachGridPopup(TDBGrid *grid, QMenu *menu);
// Stores the grid's layout under key (nothing for an empty key); a registry that cannot be
// written is not worth a message while a window closes.
void SaveGridLayoutQuietly(TDBGrid *grid, const QString &key);
