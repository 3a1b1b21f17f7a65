#pragma once
// Two lists for choosing a subset: the items still available (sorted in the shared Russian
// collation, without regard to case) and the chosen ones (in the order they arrived), with
// ">", ">>", "<", "<<" between them. Each item is a text with an integer id. The owner fills
// both sides (SetCaptions, AddSource, MoveToDest) and reads the chosen ids back.

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QListWidget;
class QPushButton;
class QSplitter;

class TfDualList : public QWidget
{
    Q_OBJECT
public:
    // Called with the frame after every move the user makes (buttons, double clicks), never
    // after the owner's AddSource or MoveToDest, nor after a keyboard reorder.
    using TNotifyEvent = std::function<void(TfDualList *)>;

    explicit TfDualList(QWidget *parent = nullptr);

    void SetCaptions(const QString &srcCaption, const QString &dstCaption, TNotifyEvent onChange = {});
    // Adds the item to the available ones unless one with this id is there already.
    void AddSource(int id, const QString &text);
    // The item leaves the available ones (when there) and joins the end of the chosen ones
    // (unless one with this id is there already).
    void MoveToDest(int id, const QString &text);
    int DestCount() const;
    int DestObject(int index) const; // the id of the chosen item at index (from 0)
    void SetButtons();

    // ---- for an owner that lays the frame out its own way (set before filling) ----
    // The chosen list keeps text order too (no keyboard reorder then).
    void SetDestSorted(bool sorted);
    // Both lists share the width evenly instead of the available list's fixed width.
    void SetEvenSplit();
    // A button of the owner's under the four, next to them in the tab order.
    QPushButton *AddButton(const QString &caption);

    // ---- handlers of the design (public so that tests press them as the user would) ----
    void IncBtnClick();     // ">" and a double click in the available list
    void IncAllBtnClick();  // ">>"
    void ExclBtnClick();    // "<" and a double click in the chosen list
    void ExclAllBtnClick(); // "<<"
    void ListClick();

    // Whether a list keeps its items in text order (the available list does).
    static bool IsSorted(const QListWidget *list);
    // The id an item of either list carries.
    static int ItemId(const QListWidget *list, int row);

    // ---- components ----
    QWidget *SrcPanel = nullptr;
    QWidget *Panel2 = nullptr;
    QLabel *SrcLabel = nullptr;
    QListWidget *SrcList = nullptr;
    QWidget *BtnPanel = nullptr;
    QPushButton *IncBtn = nullptr;
    QPushButton *IncAllBtn = nullptr;
    QPushButton *ExclBtn = nullptr;
    QPushButton *ExclAllBtn = nullptr;
    QWidget *DestPanel = nullptr;
    QWidget *Panel4 = nullptr;
    QLabel *DstLabel = nullptr;
    QListWidget *DstList = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createComponents();
    void moved(); // notify, then the buttons
    void notify();
    // Ctrl+Up / Ctrl+Down in a list that is not sorted; true when the key was taken.
    bool ListKeyDown(QListWidget *list, int key, Qt::KeyboardModifiers modifiers);

    TNotifyEvent OnChange;
    QPushButton *m_lastButton = nullptr; // where the next added button goes below
};
