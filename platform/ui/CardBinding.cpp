/*
 * Keeps a list of bindings, each tying a line edit, check box or combo box to one named field of a
 * single dataset. Each control's user signal finds its binding by the index it got when bound,
 * marks it changed, and writes the new value inside the guard, either through the writer or
 * straight into the dataset. load() pushes field values back into the controls and skips line
 * edits that hold typed text. The changed, typed and bad flags last until clearTyped(), and the
 * query methods find bindings by control pointer.
 */
#include "ui/CardBinding.h"

#include "dataset/TDataSet.h"
#include "dataset/TField.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

namespace ui {

CardBinding::CardBinding(TDataSet *dataSet, QObject *parent) : QObject(parent), m_dataSet(dataSet) {}

void CardBinding::setWriter(std::function<void(const QString &, const QVariant &)> writer)
{
    m_writer = std::move(writer);
}

void CardBinding::setGuard(std::function<void(const std::function<void()> &)> guard)
{
    m_guard = std::move(guard);
}

// The guard gets the whole body and decides how to call it. Without one, the body runs directly,
// so an exception from write() leaves the signal handler as it is.
void CardBinding::run(const std::function<void()> &body)
{
    if (m_guard)
        m_guard(body);
    else
        body();
}

void CardBinding::write(const QString &field, const QVariant &value)
{
    // A set writer takes over completely, and the dataset's state is not touched here.
    if (m_writer) {
        m_writer(field, value);
        return;
    }
    // A closed or missing dataset drops the write silently. In browse state an empty dataset gets
    // a record through Append and any other goes into Edit. In insert or edit state the field is
    // set at once.
    if (!m_dataSet || !m_dataSet->Active())
        return;
    if (m_dataSet->State() == dsBrowse) {
        if (m_dataSet->IsEmpty())
            m_dataSet->Append();
        else
            m_dataSet->Edit();
    }
    m_dataSet->FieldByName(field)->SetValue(value);
}

QVariant CardBinding::value(const QString &field) const
{
    // An empty dataset in insert state still has its appended record, so only browse on an empty
    // dataset counts as no record.
    if (!m_dataSet || !m_dataSet->Active() || (m_dataSet->IsEmpty() && m_dataSet->State() == dsBrowse))
        return QVariant();
    return m_dataSet->FieldByName(field)->Value();
}

CardBinding::Binding *CardBinding::find(const QWidget *control)
{
    // A linear scan by pointer: if a control was bound twice, its first binding wins.
    for (Binding &b : m_bindings)
        if (b.control == control)
            return &b;
    return nullptr;
}

const CardBinding::Binding *CardBinding::find(const QWidget *control) const
{
    for (const Binding &b : m_bindings)
        if (b.control == control)
            return &b;
    return nullptr;
}

void CardBinding::bindLine(QLineEdit *edit, const QString &field, LineFormat format, bool readOnly)
{
    // The binding's position, captured by the lambdas below. No shown code removes bindings, so
    // the index stays valid when the list grows.
    const qsizetype index = m_bindings.size();
    Binding b;
    b.kind = Kind::Line;
    b.control = edit;
    b.field = field;
    b.format = std::move(format);
    b.readOnly = readOnly;
    m_bindings.append(std::move(b));
    // Read-only edits still get a binding so load() fills them, but with no connection they are
    // never written.
    if (readOnly)
        return;
    // Only the user's typing writes: texts put in by load() come back here unchanged.
    connect(edit, &QLineEdit::textEdited, this, [this, index](const QString &text) {
        run([&] {
            Binding &b = m_bindings[index];
            std::optional<QVariant> typed;
            if (b.format.read)
                typed = b.format.read(text);
            else
                typed = text.isEmpty() ? QVariant() : QVariant(text);
            b.changed = true;
            // Without holdTyped only changed is set, so isTyped() and hasBad() stay false for this
            // edit.
            if (b.format.holdTyped) {
                b.typed = true;
                b.bad = !typed.has_value();
            }
            // A text that does not read leaves the value, but the record goes into edit all the
            // same, so the post that follows meets the refusal.
            write(b.field, typed.has_value() ? *typed : value(b.field));
        });
    });
}

void CardBinding::bindCheck(QCheckBox *box, const QString &field)
{
    const qsizetype index = m_bindings.size();
    Binding b;
    b.kind = Kind::Check;
    b.control = box;
    b.field = field;
    m_bindings.append(std::move(b));
    // clicked fires only for the user, not for setChecked() in load(), so loading never writes
    // back.
    connect(box, &QCheckBox::clicked, this, [this, index](bool on) {
        run([&] {
            Binding &b = m_bindings[index];
            b.changed = true;
            write(b.field, on);
        });
    });
}

void CardBinding::bindCombo(QComboBox *combo, const QString &idField, const QString &nameField)
{
    const qsizetype index = m_bindings.size();
    Binding b;
    b.kind = Kind::Combo;
    b.control = combo;
    b.field = idField;
    b.nameField = nameField;
    m_bindings.append(std::move(b));
    // activated fires only for a user's pick. Example: an item "Main" with data 5 writes 5 to
    // idField and "Main" to nameField. An item without data writes Null to both.
    connect(combo, &QComboBox::activated, this, [this, index, combo](int item) {
        run([&] {
            Binding &b = m_bindings[index];
            const QVariant id = combo->itemData(item);
            b.changed = true;
            write(b.field, id);
            if (!b.nameField.isEmpty())
                write(b.nameField, id.isValid() ? QVariant(combo->itemText(item)) : QVariant());
        });
    });
}

void CardBinding::load()
{
    for (Binding &b : m_bindings) {
        // A QPointer turns null once its control is deleted, and such bindings are skipped.
        if (!b.control)
            continue;
        switch (b.kind) {
        case Kind::Line:
            loadLine(b);
            break;
        case Kind::Check:
            loadCheck(b);
            break;
        case Kind::Combo:
            loadCombo(b);
            break;
        }
    }
}

void CardBinding::loadLine(Binding &b)
{
    if (b.typed)
        return; // a held typed text stays until it is posted (or refused)
    const QVariant v = value(b.field);
    if (b.format.show) {
        b.format.show(v);
        return;
    }
    // The cast holds because only bindLine creates Kind::Line bindings, and always with a
    // QLineEdit.
    auto *edit = static_cast<QLineEdit *>(b.control.data());
    const QString text = b.format.text ? b.format.text(v) : (v.isValid() ? ValueToText(v) : QString());
    // Only a real change: setText would move the cursor and end the undo history.
    if (edit->text() != text)
        edit->setText(text);
}

void CardBinding::loadCheck(Binding &b)
{
    static_cast<QCheckBox *>(b.control.data())->setChecked(value(b.field).toBool());
}

void CardBinding::loadCombo(Binding &b)
{
    auto *combo = static_cast<QComboBox *>(b.control.data());
    const QVariant id = value(b.field);
    // An empty id selects item 0. Any other id is looked up as an int.
    int index = id.isValid() ? combo->findData(id.toInt()) : 0;
    // Example: stored id 7 is not in the list and nameField holds "Old". An item "Old" with data 7
    // is appended and selected, or "7" when there is no name. Later loads find it with findData,
    // so it is added only once.
    if (index < 0) {
        // An id the list no longer offers (deleted since) is still shown as stored.
        const QVariant name = b.nameField.isEmpty() ? QVariant() : value(b.nameField);
        const QString text = name.isValid() ? ValueToText(name) : QString();
        combo->addItem(text.isEmpty() ? QString::number(id.toInt()) : text, id.toInt());
        index = combo->count() - 1;
    }
    if (combo->currentIndex() != index)
        combo->setCurrentIndex(index);
}

bool CardBinding::isTyped(const QWidget *control) const
{
    const Binding *b = find(control);
    return b && b->typed;
}

bool CardBinding::hasBad(const QWidget *control) const
{
    const Binding *b = find(control);
    // bad counts only together with typed, so it is cleared along with the held text.
    return b && b->typed && b->bad;
}

QList<QWidget *> CardBinding::changedControls() const
{
    QList<QWidget *> list;
    // The list keeps the binding order, which is the order of the bind calls, and leaves out
    // deleted controls.
    for (const Binding &b : m_bindings)
        if (b.changed && b.control)
            list.append(b.control.data());
    return list;
}

void CardBinding::clearTyped()
{
    // Clears flags only. Held texts stay in the edits until the next load() replaces them.
    for (Binding &b : m_bindings)
        b.changed = b.typed = b.bad = false;
}

void CardBinding::clearTyped(const QWidget *control)
{
    if (Binding *b = find(control))
        b->changed = b->typed = b->bad = false;
}

} // namespace ui
