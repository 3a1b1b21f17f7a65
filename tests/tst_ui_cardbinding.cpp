// The binding of a card's record to its controls: values in, typing out (unposted), typed
// text held until it is taken, a text that does not read, combos and check boxes.

#include "dataset/TRxMemoryData.h"
#include "ui/CardBinding.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <optional>

class TCardBindingTest : public QObject
{
    Q_OBJECT
private slots:
    void valuesInTypingOut();
    void heldTextAndBadText();
    void appendsToAnEmptyDataSet();
};

namespace {

// Defines the six fields every test binds to, then opens the set. The fields must be added before
// Open. In appendsToAnEmptyDataSet, this call is what turns a closed set into an open, empty one.
void addFields(TDataSet &ds)
{
    ds.AddField(QStringLiteral("Name"), ftString, 50);
    ds.AddField(QStringLiteral("Info"), ftString, 50);
    ds.AddField(QStringLiteral("Num"), ftInteger);
    ds.AddField(QStringLiteral("Flag"), ftBoolean);
    ds.AddField(QStringLiteral("id_Crn"), ftInteger);
    ds.AddField(QStringLiteral("CrnName"), ftString, 50);
    ds.Open();
}

} // namespace

void TCardBindingTest::valuesInTypingOut()
{
    TRxMemoryData ds;
    addFields(ds);
    ds.Append();
    ds.FieldByName(QStringLiteral("Name"))->SetValue(QStringLiteral("Акт"));
    ds.FieldByName(QStringLiteral("Info"))->SetValue(QStringLiteral("только для чтения"));
    ds.FieldByName(QStringLiteral("Flag"))->SetValue(true);
    ds.FieldByName(QStringLiteral("id_Crn"))->SetValue(9); // not in the list
    ds.FieldByName(QStringLiteral("CrnName"))->SetValue(QStringLiteral("Юань"));
    // Post returns the set to browse, so load sees a stored record with nothing typed; the
    // dsBrowse check after the keystroke into info depends on this.
    ds.Post();

    QLineEdit name, info;
    QCheckBox flag;
    QComboBox crn;
    // The first item has a null value and means no choice: activating it later writes Null to both
    // id_Crn and CrnName.
    crn.addItem(QString(), QVariant());
    crn.addItem(QStringLiteral("Рубль"), 1);
    ui::CardBinding binding(&ds);
    binding.bindLine(&name, QStringLiteral("Name"));
    // The empty braces keep the default format; the fourth argument makes the edit read-only, so
    // the keystroke below leaves the set in browse.
    binding.bindLine(&info, QStringLiteral("Info"), {}, true);
    binding.bindCheck(&flag, QStringLiteral("Flag"));
    // One combo feeds two fields: the item's data goes to id_Crn and its text to CrnName.
    binding.bindCombo(&crn, QStringLiteral("id_Crn"), QStringLiteral("CrnName"));
    binding.load();
    QCOMPARE(name.text(), QStringLiteral("Акт"));
    QCOMPARE(info.text(), QStringLiteral("только для чтения"));
    QVERIFY(flag.isChecked());
    QCOMPARE(crn.currentText(), QStringLiteral("Юань")); // kept as stored
    // The stored id 9 matches no item, yet currentData still gives 9, so the combo shows the
    // stored pair and does not fall back to an item.
    QCOMPARE(crn.currentData(), QVariant(9));
    // Filling controls through load does not count as typing.
    QVERIFY(binding.changedControls().isEmpty());

    // Typing goes into the record without a post; the read-only edit never writes.
    QTest::keyClicks(&info, QStringLiteral("x"));
    QCOMPARE(ds.State(), dsBrowse);
    name.selectAll();
    // Deleting the whole text is the first change that writes, and it puts the set into edit;
    // nothing in this test calls Post.
    QTest::keyClick(&name, Qt::Key_Delete);
    QCOMPARE(ds.State(), dsEdit);
    QVERIFY(!binding.value(QStringLiteral("Name")).isValid()); // empty is Null
    flag.click();
    QCOMPARE(binding.value(QStringLiteral("Flag")), QVariant(false));
    // Emitting activated drives the same path as a choice from the list, without opening the
    // popup.
    emit crn.activated(1);
    QCOMPARE(binding.value(QStringLiteral("id_Crn")), QVariant(1));
    QCOMPARE(binding.value(QStringLiteral("CrnName")), QVariant(QStringLiteral("Рубль")));
    emit crn.activated(0);
    QVERIFY(!binding.value(QStringLiteral("id_Crn")).isValid());
    QVERIFY(!binding.value(QStringLiteral("CrnName")).isValid());
    // The list compares in order: name, flag, crn, the order in which they were changed. info is
    // absent because the read-only edit never wrote.
    QCOMPARE(binding.changedControls(), (QList<QWidget *>{&name, &flag, &crn}));
    // With no argument, clearTyped forgets the typed mark of every control at once.
    binding.clearTyped();
    QVERIFY(binding.changedControls().isEmpty());
}

void TCardBindingTest::heldTextAndBadText()
{
    TRxMemoryData ds;
    addFields(ds);
    ds.Append();
    ds.FieldByName(QStringLiteral("Num"))->SetValue(5);
    ds.Post();

    QLineEdit num;
    ui::CardLineFormat format;
    // read turns typed text into a value, or nullopt when it does not read: "7" gives 7 and "7x"
    // gives nullopt.
    format.read = [](const QString &text) -> std::optional<QVariant> {
        bool ok = false;
        const int n = text.toInt(&ok);
        return ok ? std::optional<QVariant>(n) : std::nullopt;
    };
    // text shapes a stored value for display, so the stored 5 shows as "#5".
    format.text = [](const QVariant &v) { return QStringLiteral("#") + v.toString(); };
    // holdTyped makes load leave a typed control's text alone until clearTyped is called for that
    // control.
    format.holdTyped = true;
    ui::CardBinding binding(&ds);
    binding.bindLine(&num, QStringLiteral("Num"), format);
    binding.load();
    QCOMPARE(num.text(), QStringLiteral("#5"));

    num.clear();
    // Keys arrive one at a time, so the binding first sees "7", which reads and is written, and
    // then "7x", which does not read and leaves 7 in the record.
    QTest::keyClicks(&num, QStringLiteral("7x"));
    QVERIFY(binding.isTyped(&num));
    QVERIFY(binding.hasBad(&num));
    QCOMPARE(ds.State(), dsEdit); // the record is in edit all the same
    QCOMPARE(binding.value(QStringLiteral("Num")), QVariant(7)); // "7" read, "7x" did not
    // A load while the text is held does not replace "7x" with "#7".
    binding.load();
    QCOMPARE(num.text(), QStringLiteral("7x")); // held as typed

    // Backspace leaves "7", which reads again, so the bad mark goes while the typed mark stays.
    QTest::keyClick(&num, Qt::Key_Backspace);
    QVERIFY(binding.isTyped(&num));
    QVERIFY(!binding.hasBad(&num));
    ds.Post();
    // Posting alone does not release the held text; after clearTyped, load shows the stored 7
    // through format.text as "#7".
    binding.clearTyped(&num);
    QVERIFY(!binding.isTyped(&num));
    binding.load();
    QCOMPARE(num.text(), QStringLiteral("#7"));
}

void TCardBindingTest::appendsToAnEmptyDataSet()
{
    // Never given fields or opened: the binding must accept a closed set and ignore typing into
    // it.
    TRxMemoryData ds;
    QLineEdit name;
    ui::CardBinding binding(&ds);
    binding.bindLine(&name, QStringLiteral("Name"));
    QTest::keyClicks(&name, QStringLiteral("a")); // closed: nothing happens
    QVERIFY(!binding.value(QStringLiteral("Name")).isValid());

    addFields(ds);
    // Once the set is open but empty, a keystroke appends a record (dsInsert). The whole edit text
    // is written, so the "a" typed while the set was closed is carried in as "ab".
    QTest::keyClicks(&name, QStringLiteral("b"));
    QCOMPARE(ds.State(), dsInsert);
    QCOMPARE(binding.value(QStringLiteral("Name")), QVariant(QStringLiteral("ab")));

    // A card's own writer replaces the default.
    QStringList written;
    // The lambda collects "field=value" strings. One keystroke makes exactly one call, and its
    // value is the edit's whole text "abc", not just the key typed.
    binding.setWriter([&](const QString &field, const QVariant &value) { written << field + u'=' + value.toString(); });
    QTest::keyClicks(&name, QStringLiteral("c"));
    QCOMPARE(written, QStringList{QStringLiteral("Name=abc")});
}

// QTEST_MAIN creates the QApplication that the widgets and QTest key events need.
QTEST_MAIN(TCardBindingTest)
#include "tst_ui_cardbinding.moc"
