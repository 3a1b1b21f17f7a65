#pragma once
// The error-log window: "Error.log" as it stood when the window opened, newest line first.

#include <QString>
#include <QStringList>
#include <QWidget>

class QCloseEvent;
class QMdiArea;
class QPlainTextEdit;

class TLog : public QWidget
{
    Q_OBJECT
public:
    explicit TLog(QWidget *parent = nullptr);
    ~TLog() override;

    QPlainTextEdit *Memo1 = nullptr;

    // Fills Memo1 from the log file; raises Exception when the file cannot be read.
    void LoadLog();

protected:
    void closeEvent(QCloseEvent *event) override;
};

// Opens the error-log window, or shows the open one and brings it to the front. With an
// MDI area the window is its maximized child, else a maximized top-level window. A log
// that cannot be read raises Exception (the caller's guard reports it) and opens nothing.
void ShowErrorLog(QMdiArea *area = nullptr);

// The open error-log window, or none.
TLog *ErrorLogWindow();

// The lines of a UTF-8 text file (CR LF, LF or CR ends a line; a final line break adds no
// empty line). Raises Exception with the file-open error when the file cannot be read.
QStringList ReadTextFileLines(const QString &fileName);
