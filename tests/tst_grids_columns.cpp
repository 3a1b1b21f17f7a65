// The column settings dialog, driven through the scripted answerer: which columns it lists,
// moving and ticking entries, and what OK and Cancel leave in the grid.

#include "core/AppPaths.h"
#include "grids/GridLayouts.h"
#include "grids/uArcPropEh.h"
#include "support/ScriptedUi.h"

#include "dataset/Formats.h"
#include "dataset/TRxMemoryData.h"
#include "ui/Registry.h"
#include "grid/TDBGridEh.h"

#include <QListWidget>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

// Collects the dialog's list texts in row order, so a test can compare the whole list at once.
QStringList entries(const TArcPropEh *d)
{
    QStringList out;
    for (int i = 0; i < d->ListBox1->count(); ++i)
        out << d->ListBox1->item(i)->text();
    return out;
}

// Gives one flag per row, true only for Qt::Checked, in the same order as entries().
QList<bool> ticks(const TArcPropEh *d)
{
    QList<bool> out;
    for (int i = 0; i < d->ListBox1->count(); ++i)
        out << (d->ListBox1->item(i)->checkState() == Qt::Checked);
    return out;
}

// A click on an entry, as the user makes it (the move buttons follow from then on).
void clickEntry(TArcPropEh *d, int row)
{
    // Clicks through the viewport as a user does, so the dialog reacts as to a real selection; the
    // point lies right of the row's center, away from its left edge.
    QListWidget *list = d->ListBox1;
    const QRect r = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center() + QPoint(r.width() / 4, 0));
}

} // namespace

// init() builds a fresh grid before every test and cleanup() destroys it, so changes made by one
// test never reach the next.
class TestGridsColumns : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listsColumnsWithoutNegativeTags();
    void okAppliesOrderAndVisibility();
    void cancelLeavesTheGridAsItWas();
    void movesAtTheEndsDoNothing_data();
    void movesAtTheEndsDoNothing();
    void dropOnAnEntry();
    void tickAllAndNone();
    void onlyNegativeTagsGiveAnEmptyList();
    void defaultWidthsShowTitlesAndDates_data();
    void defaultWidthsShowTitlesAndDates();

private:
    // Columns (field, caption, tag): A, "Email|Тема" (hidden), M (-777), B, C.
    void makeGrid();
    QStringList gridOrder() const;

    // Kept as a member so the temporary program directory lasts for the whole run and is removed
    // at its end.
    QTemporaryDir m_dir;
    std::unique_ptr<TRxMemoryData> m_ds;
    std::unique_ptr<TDBGridEh> m_grid;
};

void TestGridsColumns::initTestCase()
{
    // Qt's test mode sends standard locations to test-only folders, so the run does not touch real
    // user settings.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    app::SetProgramDirForTests(m_dir.path());
}

void TestGridsColumns::init()
{
    makeGrid();
}

void TestGridsColumns::cleanup()
{
    // The grid goes first because it holds a raw pointer to the dataset set in makeGrid().
    m_grid.reset();
    m_ds.reset();
}

void TestGridsColumns::makeGrid()
{
    m_ds = std::make_unique<TRxMemoryData>();
    // The field names match the column field names added below; every field is a 20-character
    // string.
    for (const char *f : {"a", "mail", "m", "b", "c"})
        m_ds->AddField(QString::fromLatin1(f), ftString, 20);
    m_ds->Open();
    m_grid = std::make_unique<TDBGridEh>();
    m_grid->SetDataSet(m_ds.get());
    m_grid->Columns().Add(QStringLiteral("a"), QStringLiteral("A"));
    // Add returns the new column, so it can be hidden right away; the dialog should list it
    // unticked.
    m_grid->Columns().Add(QStringLiteral("mail"), QStringLiteral("Email|Тема"))->SetVisible(false);
    TColumnEh *m = m_grid->Columns().Add(QStringLiteral("m"), QStringLiteral("M"));
    // A negative tag keeps this column out of the dialog's list, as
    // listsColumnsWithoutNegativeTags checks.
    m->SetTag(-777);
    m_grid->Columns().Add(QStringLiteral("b"), QStringLiteral("B"));
    m_grid->Columns().Add(QStringLiteral("c"), QStringLiteral("C"));
    // Two frozen columns; OK is expected to leave 0 here and Cancel to keep 2.
    m_grid->SetFrozenCols(2);
}

QStringList TestGridsColumns::gridOrder() const
{
    QStringList out;
    for (int i = 0; i < m_grid->Columns().Count(); ++i) {
        const TColumnEh *c = m_grid->Columns().Items(i);
        // Appends "-" to hidden columns, so the starting grid reads {"a", "mail-", "m", "b", "c"}.
        out << c->FieldName() + (c->Visible() ? QString() : QStringLiteral("-"));
    }
    return out;
}

void TestGridsColumns::listsColumnsWithoutNegativeTags()
{
    ScriptedUi ui(ScriptedUi::Strict);
    QStringList listed;
    QList<bool> ticked;
    QString caption;
    ui.onDialog(QStringLiteral("TArcPropEh"), [&](QDialog *d) {
        auto *dialog = qobject_cast<TArcPropEh *>(d);
        listed = entries(dialog);
        ticked = ticks(dialog);
        caption = dialog->windowTitle();
        // Cancelling closes the dialog without changes, so ShowColumnsSetup returns false.
        return int(ui::mrCancel);
    });
    // An empty caption makes the dialog use its default title, checked below.
    QVERIFY(!ShowColumnsSetup(m_grid.get(), QString()));
    // Exactly one dialog opened, and it was the column dialog.
    QCOMPARE(ui.dialogs(), QStringList{QStringLiteral("TArcPropEh")});
    QCOMPARE(listed, (QStringList{"A", "Email|Тема", "B", "C"}));
    // The ticks mirror column visibility, so only the hidden "Email|Тема" is unticked.
    QCOMPARE(ticked, (QList<bool>{true, false, true, true}));
    QCOMPARE(caption, QStringLiteral("Настройка таблицы"));

    // The same handler answers the second call and overwrites caption with the title it passes in.
    ShowColumnsSetup(m_grid.get(), QStringLiteral("Столбцы списка"));
    QCOMPARE(caption, QStringLiteral("Столбцы списка"));
}

void TestGridsColumns::okAppliesOrderAndVisibility()
{
    ScriptedUi ui(ScriptedUi::Strict);
    ui.onDialog(QStringLiteral("TArcPropEh"), [&](QDialog *d) {
        auto *dialog = qobject_cast<TArcPropEh *>(d);
        clickEntry(dialog, 3);                          // C
        QTest::mouseClick(dialog->sbtTop, Qt::LeftButton); // A, Email, C, B
        QTest::mouseClick(dialog->sbtTop, Qt::LeftButton); // A, C, Email, B
        // After the two moves row 0 is A and row 2 is "Email|Тема".
        dialog->ListBox1->item(0)->setCheckState(Qt::Unchecked); // hide A
        dialog->ListBox1->item(2)->setCheckState(Qt::Checked);   // show Email|Тема
        QTest::mouseClick(dialog->btnOk, Qt::LeftButton);
        // This answer leaves the result to the dialog's own OK button, unlike the fixed mrCancel
        // above.
        return ScriptedUi::FromDialog;
    });
    QVERIFY(ShowColumnsSetup(m_grid.get(), QString()));
    // The negative-tag column stands behind every listed one, its visibility unchanged.
    QCOMPARE(gridOrder(), (QStringList{"a-", "c", "mail", "b", "m"}));
    // Applying with OK clears the frozen column count.
    QCOMPARE(m_grid->FrozenCols(), 0);
}

void TestGridsColumns::cancelLeavesTheGridAsItWas()
{
    const QStringList before = gridOrder();
    ScriptedUi ui(ScriptedUi::Strict);
    ui.onDialog(QStringLiteral("TArcPropEh"), [&](QDialog *d) {
        auto *dialog = qobject_cast<TArcPropEh *>(d);
        // Moves A down and then unticks everything with Button2, so both order and ticks change
        // before Cancel.
        clickEntry(dialog, 0);
        QTest::mouseClick(dialog->sbtDown, Qt::LeftButton);
        QTest::mouseClick(dialog->Button2, Qt::LeftButton);
        QTest::mouseClick(dialog->btnCancel, Qt::LeftButton);
        return ScriptedUi::FromDialog;
    });
    QVERIFY(!ShowColumnsSetup(m_grid.get(), QString()));
    // Nothing done in the dialog before Cancel reaches the grid.
    QCOMPARE(gridOrder(), before);
    QCOMPARE(m_grid->FrozenCols(), 2);
}

void TestGridsColumns::movesAtTheEndsDoNothing_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("up");
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<bool>("upEnabled");
    QTest::addColumn<bool>("downEnabled");

    // Moving up from row 0 changes nothing, and "up" becomes disabled because the current entry is
    // first.
    QTest::newRow("first up") << 0 << true << QStringList{"A", "Email|Тема", "B", "C"} << false << true;
    QTest::newRow("last down") << 3 << false << QStringList{"A", "Email|Тема", "B", "C"} << true << false;
    // "Email|Тема" rises from row 1 to row 0 and is now first, so only "down" stays enabled.
    QTest::newRow("second up") << 1 << true << QStringList{"Email|Тема", "A", "B", "C"} << false << true;
    // B moves from row 2 to the last row and stays current, so "down" turns off.
    QTest::newRow("third down") << 2 << false << QStringList{"A", "Email|Тема", "C", "B"} << true << false;
    // "Email|Тема" moves from row 1 to row 2, leaving room both ways, so both buttons stay
    // enabled.
    QTest::newRow("middle down") << 1 << false << QStringList{"A", "B", "Email|Тема", "C"} << true << true;
}

void TestGridsColumns::movesAtTheEndsDoNothing()
{
    QFETCH(int, row);
    QFETCH(bool, up);
    QFETCH(QStringList, order);
    QFETCH(bool, upEnabled);
    QFETCH(bool, downEnabled);

    // The dialog is built directly, without ShowColumnsSetup, so its move slots can be called one
    // by one.
    TArcPropEh dialog;
    dialog.FillColumnsList(m_grid.get());
    // Both buttons start enabled because no entry is current yet.
    QVERIFY(dialog.sbtTop->isEnabled() && dialog.sbtDown->isEnabled()); // enabled until evaluated
    // Shown so that visualItemRect gives laid-out rows for clickEntry to hit.
    dialog.show();
    clickEntry(&dialog, row);
    QCOMPARE(dialog.ListBox1->currentRow(), row);
    if (up)
        dialog.sbtTopClick();
    else
        dialog.sbtDownClick();
    QCOMPARE(entries(&dialog), order);
    // The moved entry keeps its tick and stays the current one.
    const int now = order.indexOf(QStringLiteral("Email|Тема"));
    QCOMPARE(dialog.ListBox1->item(now)->checkState(), Qt::Unchecked);
    QCOMPARE(dialog.sbtTop->isEnabled(), upEnabled);
    QCOMPARE(dialog.sbtDown->isEnabled(), downEnabled);
}

void TestGridsColumns::dropOnAnEntry()
{
    TArcPropEh dialog;
    dialog.FillColumnsList(m_grid.get());
    dialog.show();
    clickEntry(&dialog, 3); // C
    dialog.DropOnEntry(-1); // below the last entry: nothing
    QCOMPARE(entries(&dialog), (QStringList{"A", "Email|Тема", "B", "C"}));
    // Dropping the current entry C on row 1 puts it there and shifts "Email|Тема" and B down one
    // row.
    dialog.DropOnEntry(1);
    QCOMPARE(entries(&dialog), (QStringList{"A", "C", "Email|Тема", "B"}));
    QCOMPARE(dialog.ListBox1->currentRow(), 1);
    // The ticks move with their entries: only "Email|Тема" stays unticked, now at row 2.
    QCOMPARE(ticks(&dialog), (QList<bool>{true, true, false, true}));
}

void TestGridsColumns::tickAllAndNone()
{
    ScriptedUi ui(ScriptedUi::Strict);
    ui.onDialog(QStringLiteral("TArcPropEh"), [&](QDialog *d) {
        auto *dialog = qobject_cast<TArcPropEh *>(d);
        // Button2 unticks every entry; if any tick is left, the handler cancels, and the QVERIFY
        // below then fails.
        QTest::mouseClick(dialog->Button2, Qt::LeftButton);
        if (ticks(dialog) != QList<bool>{false, false, false, false})
            return int(ui::mrCancel);
        // Button1 ticks every listed entry before OK is given.
        QTest::mouseClick(dialog->Button1, Qt::LeftButton);
        return int(ui::mrOk);
    });
    // M is hidden beforehand; its negative tag keeps it out of the list, so ticking all cannot
    // show it.
    m_grid->Columns().FindColumnByName(QStringLiteral("m"))->SetVisible(false);
    QVERIFY(ShowColumnsSetup(m_grid.get(), QString()));
    // Every listed column ends visible in list order; M goes last and stays hidden.
    QCOMPARE(gridOrder(), (QStringList{"a", "mail", "b", "c", "m-"}));
}

void TestGridsColumns::onlyNegativeTagsGiveAnEmptyList()
{
    // With every tag negative the dialog lists nothing.
    for (int i = 0; i < m_grid->Columns().Count(); ++i)
        m_grid->Columns().Items(i)->SetTag(-1);
    const QStringList before = gridOrder();
    int listed = -1;
    ScriptedUi ui(ScriptedUi::Strict);
    ui.onDialog(QStringLiteral("TArcPropEh"), [&](QDialog *d) {
        listed = qobject_cast<TArcPropEh *>(d)->ListBox1->count();
        return int(ui::mrOk);
    });
    // OK over an empty list still returns true and leaves the column order as it was.
    QVERIFY(ShowColumnsSetup(m_grid.get(), QString()));
    QCOMPARE(listed, 0);
    QCOMPARE(gridOrder(), before);
    QCOMPARE(m_grid->FrozenCols(), 0); // the caller puts its own value back
}

// A designed width that cuts a column's title (either level of "A|B") or a date of its display
// format is widened once, when no saved layout gives the column a width; a saved width stays.
void TestGridsColumns::defaultWidthsShowTitlesAndDates_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("dateFormat"); // empty: a text field
    QTest::addColumn<int>("saved");          // 0: no saved layout
    QTest::newRow("roles") << QStringLiteral("Роли|Покупатель") << 50 << QString() << 0;
    QTest::newRow("file text") << QStringLiteral("Текст для файла") << 81 << QString() << 0;
    QTest::newRow("kinds of activity") << QStringLiteral("Вид деятельности|Виды деятельности") << 120 << QString() << 0;
    QTest::newRow("entered") << QStringLiteral("Дата-время ввода") << 64 << QStringLiteral("yyyy-mm-dd hh:nn") << 0;
    QTest::newRow("last change") << QStringLiteral("Посл. изменения") << 64 << QStringLiteral("yyyy-mm-dd") << 0;
    QTest::newRow("date from") << QStringLiteral("Дата|С") << 64 << QStringLiteral("yyyy-mm-dd") << 0;
    QTest::newRow("wide enough") << QStringLiteral("Дата|С") << 250 << QStringLiteral("yyyy-mm-dd") << 0;
    QTest::newRow("saved narrow") << QStringLiteral("Дата|С") << 64 << QStringLiteral("yyyy-mm-dd") << 30;
    QTest::newRow("saved title") << QStringLiteral("Текст для файла") << 81 << QString() << 40;
}

void TestGridsColumns::defaultWidthsShowTitlesAndDates()
{
    QFETCH(QString, caption);
    QFETCH(int, width);
    QFETCH(QString, dateFormat);
    QFETCH(int, saved);
    // The key is deleted before each row, so a width saved by an earlier row is never read as
    // saved here.
    const QString key = QStringLiteral("Software\\doriplan-test\\GridWidths");
    ui::RegDeleteKey(key);
    if (saved > 0)
        ui::RegWrite(key, QStringLiteral("Column_f"), saved);

    TRxMemoryData ds;
    // A date format turns the field into a date-time, so a formatted date must fit as well as the
    // title.
    ds.AddField(QStringLiteral("f"), dateFormat.isEmpty() ? ftString : ftDateTime, 20);
    if (!dateFormat.isEmpty())
        ds.FieldByName(QStringLiteral("f"))->SetDisplayFormat(dateFormat);
    ds.Open();
    TDBGridEh grid;
    grid.SetDataSet(&ds);
    TColumnEh *c = grid.Columns().Add(QStringLiteral("f"), caption, width);
    // Loading the layout either applies the saved width or widens the designed one to fit.
    LoadGridEhLayout(&grid, key);
    // Removed again so the next data row starts without a saved layout.
    ui::RegDeleteKey(key);

    if (saved > 0) {
        // A saved width wins even when it is too narrow for the title, as in the rows saving 30
        // and 40.
        QCOMPARE(c->Width(), saved);
        return;
    }
    // Widening may raise the designed width but never lowers it.
    QVERIFY(c->Width() >= width);
    const QFontMetrics fm = grid.fontMetrics();
    QStringList texts = caption.split(u'|');
    if (!dateFormat.isEmpty())
        texts << fmt::FormatDateTime(dateFormat, QDateTime(QDate(2022, 12, 28), QTime(23, 58)));
    for (const QString &text : texts) {
        // Each text needs its pixel advance plus 6; a text 60 pixels wide needs a width of at
        // least 66.
        const int need = fm.horizontalAdvance(text) + 6;
        QVERIFY2(c->Width() >= need, qPrintable(QStringLiteral("\"%1\": %2 < %3").arg(text).arg(c->Width()).arg(need)));
    }
    // The row whose designed 250 already fits everything must keep exactly that width.
    if (width == 250)
        QCOMPARE(c->Width(), 250);
}

// QTEST_MAIN builds the application object and runs every private slot as a test.
QTEST_MAIN(TestGridsColumns)
#include "tst_grids_columns.moc"

