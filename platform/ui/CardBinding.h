#pragma once
// Binds the fields of a card's record (one dataset, fields by name) to the card's controls:
// load() puts the values into the controls, what the user types or picks goes into the
// record (edited, not posted), and the binding knows which controls hold typed text the
// record has not taken yet, so a card needs no input-state flags of its own.
//
// Usage (in the card's constructor, after its controls and its dataset):
//     m_binding = new ui::CardBinding(cds, this);
//     m_binding->setGuard([this](const std::function<void()> &f) { Guard(this, f); });
//     m_binding->bindLine(edName, QStringLiteral("Name"));              // typed text, empty is Null
//     m_binding->bindLine(edInfo, QStringLiteral("Info"), {}, true);    // read-only: shown only
//     ui::CardLineFormat sum;                                  // a typed number
//     sum.read = [](const QString &t) -> std::optional<QVariant> { ... nullopt: no number };
//     sum.holdTyped = true;                                             // stays as typed until posted
//     m_binding->bindLine(edSum, QStringLiteral("Summ"), sum);
//     m_binding->bindCheck(cbFlag, QStringLiteral("isFlag"));
//     m_binding->bindCombo(cbCrn, QStringLiteral("id_Crn"), QStringLiteral("CrnName"));
//     connect(cds, &TDataSet::fieldChanged, this, [this] { m_binding->load(); });   // and the others
//     cds->AfterPost = [this](TDataSet *) { m_binding->clearTyped(); m_binding->load(); };
// Before a post the card asks hasBad(edSum) for its own message; after a post or a load it
// calls clearTyped().

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QWidget;
class TDataSet;

namespace ui {

// How a line edit shows a field and reads what was typed into it.
struct CardLineFormat
{
    // The value as text (default: the field's text, Null is empty).
    std::function<QString(const QVariant &value)> text;
    // Puts the value into the edit itself instead of text() (a control with its own
    // setter, a tool tip that follows); the binding then does not compare texts.
    std::function<void(const QVariant &value)> show;
    // The typed text as the field's value (default: the text, empty is Null). nullopt:
    // it does not read; the field keeps its value (the record still goes into edit) and
    // the control counts as bad until the text reads or the typed state is cleared.
    std::function<std::optional<QVariant>(const QString &text)> read;
    // Typed text stays in the edit, not replaced by load(), until clearTyped().
    bool holdTyped = false;
};

class CardBinding : public QObject
{
    Q_OBJECT
public:
    using LineFormat = CardLineFormat;

    explicit CardBinding(TDataSet *dataSet, QObject *parent = nullptr);

    // How a typed value goes into the record (default: edit the current record, or append
    // one to an empty dataset, then set the field; nothing while the dataset is closed).
    void setWriter(std::function<void(const QString &field, const QVariant &value)> writer);
    // Runs the user's changes: the card's error handler (default: run unguarded).
    void setGuard(std::function<void(const std::function<void()> &)> guard);

    // readOnly: shown only, the binding never writes it.
    void bindLine(QLineEdit *edit, const QString &field, LineFormat format = {}, bool readOnly = false);
    // Checked is true; a click writes the state.
    void bindCheck(QCheckBox *box, const QString &field);
    // Items carry the ids as data (Null item: no value). A pick writes the id and, when
    // nameField is given, the item's text (Null for the Null item). A stored id the list
    // does not offer is added as an item named by nameField (or the id itself).
    void bindCombo(QComboBox *combo, const QString &idField, const QString &nameField = QString());

    // The record's values into the controls (a held typed text stays).
    void load();
    // The field's value: Null while the dataset is closed or has no record.
    QVariant value(const QString &field) const;

    // The control holds typed text the record has not taken yet (holdTyped edits only).
    bool isTyped(const QWidget *control) const;
    // ... and that text does not read.
    bool hasBad(const QWidget *control) const;
    // The controls the user changed since the last clearTyped(), in the order of binding.
    QList<QWidget *> changedControls() const;
    // Forgets typed and changed state: all controls, or one.
    void clearTyped();
    void clearTyped(const QWidget *control);

private:
    enum class Kind { Line, Check, Combo };
    struct Binding
    {
        Kind kind = Kind::Line;
        QPointer<QWidget> control;
        QString field;
        QString nameField; // combo
        LineFormat format;
        bool readOnly = false;
        bool changed = false;
        bool typed = false;
        bool bad = false;
    };
    Binding *find(const QWidget *control);
    const Binding *find(const QWidget *control) const;
    void write(const QString &field, const QVariant &value);
    void run(const std::function<void()> &body);
    void loadLine(Binding &b);
    void loadCheck(Binding &b);
    void loadCombo(Binding &b);

    TDataSet *m_dataSet;
    std::function<void(const QString &, const QVariant &)> m_writer;
    std::function<void(const std::function<void()> &)> m_guard;
    QList<Binding> m_bindings; // the lambdas of the controls hold indexes into it
};

} // namespace ui
