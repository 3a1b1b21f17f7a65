#pragma once
// The small modal dialog of a business: its name and its file-name template, with links that
// put the template's field names in. It checks nothing: what is typed is returned as typed.

#include <QDialog>
#include <QLabel>
#include <QString>

class QGroupBox;
class QLineEdit;
class QPushButton;

// A link-like label: blue text, the window text colour under the mouse, clicked on a left
// press and release; it never takes the focus, so an edit keeps its selection.
class TsWebLabel : public QLabel
{
    Q_OBJECT
public:
    TsWebLabel(const QString &caption, QWidget *parent);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void setHover(bool hover);
};

class TFrmInputBox : public QDialog
{
    Q_OBJECT
public:
    explicit TFrmInputBox(QWidget *parent = nullptr);
    // Stores the dialog's placement.
    ~TFrmInputBox() override;

    QLabel *Label1 = nullptr;
    QLineEdit *Edit1 = nullptr; // business name
    QLabel *Label2 = nullptr;
    QLineEdit *Edit2 = nullptr; // file-name template
    QGroupBox *GroupBox1 = nullptr;
    TsWebLabel *sWebLabel[7] = {};
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;

    // A link's "[" + caption + "]" replaces the template's selection (at the caret without one).
    void sWebLabel1Click(TsWebLabel *label);

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool m_placed = false;
};

// The template a new business starts with (91 characters).
QString DefaultNSTemplate();

// Modal; true on OK, and then name and tmpl hold the edited texts; on Cancel they are left
// as they were.
bool InputNSParams(const QString &caption, QString &name, QString &tmpl);
