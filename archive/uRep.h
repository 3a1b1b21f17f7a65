#pragma once
// The file-list viewer: one list of archive files for a given query in a modal dialog, with
// all the commands of the file list.

#include <QDialog>
#include <QString>
#include <QVariant>

class QPushButton;
class QWidget;
class TfFiles;

class TRep : public QDialog
{
    Q_OBJECT
public:
    explicit TRep(QWidget *parent = nullptr);
    ~TRep() override;

    QWidget *Panel2 = nullptr;
    QPushButton *btnOk = nullptr; // disabled: the dialog is closed with its close box
    TfFiles *fFiles1 = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool m_placed = false;
};

// Shows the files of the query in the viewer (CAIDListText is sent as text, "" included);
// true only when the dialog closed with OK.
bool ShowFilesReport(bool OnlyNAN, const QString &CAIDListText, const QVariant &ExtSQL);
