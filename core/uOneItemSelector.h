#pragma once
// The one-of-N picker: a modal list of texts from which the user takes one.

#include <QDialog>
#include <QString>
#include <QStringList>

class QEvent;
class QListWidget;
class QPushButton;

class TOneItemSelector : public QDialog
{
    Q_OBJECT
public:
    explicit TOneItemSelector(QWidget *parent = nullptr);

    QListWidget *ListBox1 = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// Offers the items (one per line, trimmed) with the first one selected. On OK the value
// becomes the selected item and the answer is true; on Cancel the value stays. An empty
// caption keeps "Выберите значение".
bool SelectOneItem(const QString &items, QString &value, const QString &caption = QString());
// The same choice answered by position: on OK index becomes the chosen item's place in
// SelectorItems(items), so a caller takes its own untrimmed line; on Cancel index stays.
bool SelectOneItem(const QString &items, int &index, const QString &caption = QString());
// The picker's items before trimming: one per line (CR LF, LF or CR); a final break adds none.
QStringList SelectorItems(const QString &items);
