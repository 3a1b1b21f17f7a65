#pragma once
// The filter row's editor: the drop-down that opens over a filter cell. Private to the grid.

#include "grid/TDBGridEh.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyle>

class TDBGridEh::FilterCombo : public QComboBox
{
public:
    // The value an entry stands for; separator lines have none.
    static constexpr int ValueRole = Qt::UserRole + 1;

    FilterCombo(TDBGridEh *grid, TColumnEh *column, QWidget *parent)
        : QComboBox(parent), m_column(column), m_grid(grid)
    {
        setEditable(true);
        setInsertPolicy(QComboBox::NoInsert);
        setFrame(false);
        // Completing typed text from the values would turn a condition into a value.
        setCompleter(nullptr);
        lineEdit()->setText(column->STFilter().ExpressionStr());
        // Enter takes the text as typed; the combo box itself would make a typed text that
        // equals an entry a pick of that entry.
        lineEdit()->installEventFilter(this);
        // The combo box would take a text that equals an entry for a choice of that entry
        // whenever its line edit loses the focus, also to its own opening list.
        disconnect(lineEdit(), &QLineEdit::editingFinished, this, nullptr);
        connect(this, qOverload<int>(&QComboBox::activated), this, [this](int i) {
            const QVariant value = itemData(i, ValueRole);
            if (value.isValid())
                m_grid->pickFilterValue(value.toString());
        });
    }

    void showPopup() override
    {
        const QString text = lineEdit()->text();
        clear();
        const TSTFilterListItemsEh items = m_grid->FilterValueList(m_column);
        for (const TSTFilterListItemEh &item : items) {
            if (item.Separator) {
                insertSeparator(count());
            } else {
                addItem(item.Text.isEmpty() ? kEmptyValueItem : item.Text);
                setItemData(count() - 1, item.Text, ValueRole);
            }
        }
        lineEdit()->setText(text);
        // The list as wide as its longest value, however narrow the column.
        view()->setMinimumWidth(view()->sizeHintForColumn(0) + 2 * view()->frameWidth()
                                + view()->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
        if (count() > 0)
            QComboBox::showPopup();
    }

    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (watched == lineEdit() && e->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(e)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                m_grid->commitFilterEditor();
                return true;
            }
        }
        return QComboBox::eventFilter(watched, e);
    }

    TColumnEh *m_column;
    bool m_done = false;

protected:
    void keyPressEvent(QKeyEvent *e) override
    {
        if (e->key() == Qt::Key_Escape) {
            m_done = true;
            hide();
            deleteLater();
            m_grid->setFocus();
            return;
        }
        // The focus stays on the combo box, which hands keys to its line edit past that
        // one's event filters: Enter has to be taken here as well.
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            m_grid->commitFilterEditor();
            return;
        }
        QComboBox::keyPressEvent(e);
    }
    void focusOutEvent(QFocusEvent *e) override
    {
        QComboBox::focusOutEvent(e);
        if (!m_done && !view()->isVisible() && e->reason() != Qt::PopupFocusReason)
            m_grid->commitFilterEditor();
    }

private:
    TDBGridEh *m_grid;
};
