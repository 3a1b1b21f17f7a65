#pragma once
// The progress window of long operations: a text, an optional bar with its percentage line
// and an optional overall bar. One window at a time, created by the first ShowProgress and
// freed by HideProgress.

#include <QDialog>
#include <QPointer>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;

class TPrgForm : public QDialog
{
    Q_OBJECT
public:
    explicit TPrgForm(QWidget *owner);
    ~TPrgForm() override;

    QProgressBar *PBGlobal = nullptr;
    QProgressBar *ProgressBar2 = nullptr;
    QLabel *Label2 = nullptr; // the percentage line
    QLabel *Label1 = nullptr; // the text

    QPointer<QWidget> OwnerWnd;

    // "Отмена": shown only by ShowConnectProgress; a click, Escape or the window's close
    // button then set Cancelled, and the waiting operation ends itself.
    QPushButton *btnCancel = nullptr;
    bool Cancellable() const { return m_cancellable; }
    bool Cancelled = false;
    void SetCancellable(bool on);

    // The single window, null while none exists.
    static TPrgForm *Instance();

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    bool m_cursorSet = false;
    bool m_cancellable = false;
};

// owner: the window to stay above (nullptr for none). For each bar a negative position or
// maximum leaves that value; a bar shows only while the maximum of this call is 1 or more.
void ShowProgress(QWidget *owner, int position, int maximum, const QString &text, int globalPosition = -1,
                  int globalMaximum = -1);
void HideProgress();
// The progress window of connecting and logging in: "Идет установка соединения..." with
// "Отмена", modal to the application so nothing else reaches the busy connection.
void ShowConnectProgress(QWidget *owner);
// Whether the shown window offers a cancel, and whether the user took it.
bool ProgressCancellable();
bool ProgressCancelled();

// The percentage of the bar, rounded to the nearest whole number, a half to the even one.
int ProgressPercent(int position, int maximum);
