#pragma once
// The progress window of long operations: a text, an optional bar with its percentage line
// and an optional overall bar. One window at a time, created by the first ShowProgress and
// freed by HideProgress.

#include <QDialog>
#include <QPointer>
#include <QString>

class QLabel;
class QProgressBar;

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

    // The single window, null while none exists.
    static TPrgForm *Instance();

private:
    bool m_cursorSet = false;
};

// owner: the window to stay above (nullptr for none). For each bar a negative position or
// maximum leaves that value; a bar shows only while the maximum of this call is 1 or more.
void ShowProgress(QWidget *owner, int position, int maximum, const QString &text, int globalPosition = -1,
                  int globalMaximum = -1);
void HideProgress();

// The percentage of the bar, rounded to the nearest whole number, a half to the even one.
int ProgressPercent(int position, int maximum);
