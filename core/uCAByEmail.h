#pragma once
// Seller and buyer by a mail's sender: the counterparties the server knows for the address
// are listed in a modal window, and the user drags one row onto "Продавец" and/or one onto
// "Покупатель". The main window's drop asks this once per dropped mail.

#include <QByteArray>
#include <QDialog>
#include <QPoint>
#include <QVariant>

class QDropEvent;
class QGroupBox;
class QLabel;
class QMimeData;
class QPushButton;
class QTableView;

class TCAByEmail : public QDialog
{
    Q_OBJECT
public:
    // FSeller and FBuyer Null, both choice labels empty, "Выбрать" disabled.
    explicit TCAByEmail(QWidget *owner = nullptr);

    QVariant FSeller; // the chosen counterparty id, Null while nothing is chosen
    QVariant FBuyer;

    // ---- handlers of the design ----
    // The current row of DM->cdsFindCAByEmail dropped onto a box.
    void GroupBox2DragDrop(); // seller
    void GroupBox3DragDrop(); // buyer
    void Button1Click();      // "X" of the seller
    void Button2Click();      // "X" of the buyer
    void UpdateOkButton();
    void btnOkClick();

    // ---- components ----
    QWidget *Panel2 = nullptr;
    QPushButton *btnCancel = nullptr; // "Потом поставлю"
    QPushButton *btnOk = nullptr;     // "Выбрать"
    QGroupBox *GroupBox1 = nullptr;   // " Кто это "
    QTableView *DBAdvGrid1 = nullptr; // the rows of DM->cdsFindCAByEmail
    QLabel *Label1 = nullptr;         // "Адрес: " + the address, plain text
    QGroupBox *GroupBox2 = nullptr;   // " Продавец "
    QGroupBox *GroupBox3 = nullptr;   // " Покупатель "
    QLabel *lbSeller = nullptr;       // plain text
    QLabel *lbBayer = nullptr;        // plain text
    QPushButton *Button1 = nullptr;   // "X"
    QPushButton *Button2 = nullptr;   // "X"

protected:
    bool eventFilter(QObject *watched, QEvent *event) override; // the grid's drag, the boxes' drops

private:
    // Drags the grid's current row: the data carry this window's token in a MIME type of its own.
    void startRowDrag();
    // Runs the drag of data (taken over); tests replace it, as a drag's own loop does not run
    // without a window system.
    virtual void execRowDrag(QMimeData *data);
    bool acceptsRowDrag(const QDropEvent *event) const; // this window's grid drag, nothing else
    void chooseCurrentRow(QVariant &side, QLabel *label);

    QByteArray m_dragToken; // random, so that no other drag can carry it
    QPoint m_pressPos;
    bool m_pressed = false; // the left button went down on a row and no drag started yet
};

// Re-opens DM->cdsFindCAByEmail for Email. No row: false, no window. Else the modal window
// (owned by the active window); OK: true with Seller and Buyer (either may be Null); any
// other close: false and both left as they were. A failed read raises to the caller.
bool FindCAByEmail(const QString &Email, QVariant &Seller, QVariant &Buyer);
