// The small shared windows: the one-of-N picker, the notepad and the error-log window.

#include "core/AppPaths.h"
#include "core/uLog.h"
#include "core/uNote.h"
#include "core/uOneItemSelector.h"
#include "support/ScriptedUi.h"

#include "base/Exception.h"
#include "ui/Registry.h"

#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// How the scripted handler ends the picker: OK without touching the list, click a row then OK,
// click a row then Cancel, or double-click a row.
enum class Pick { OkUntouched, OkRow, CancelRow, DoubleClickRow };

// QVERIFY and QCOMPARE return only from this helper, so a failed write is recorded but the calling
// test carries on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Splits on '\n' only; any '\r' left in the memo would stay at the line ends and break the
// comparisons.
QStringList memoLines(const TLog *log)
{
    return log->Memo1->toPlainText().split(u'\n');
}

} // namespace

class TestSmallWindows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void selectOneItem_data();
    void selectOneItem();
    void selectOneItemByPosition_data();
    void selectOneItemByPosition();
    void selectorDesign();

    void notepadKeepsTextAndInstance();

    void logShowsFileAsOpened();
    void logClosedFromItsOwnWindowLeavesNoFrame();
    void logTopLevelWithoutArea();
    void logMissingFileOpensNothing();

    void notepadDoesNotKeepProgramAlive(); // last: it runs and ends the event loop

private:
    // One temporary folder for the whole run, used as the program folder, so LogFileName points
    // inside it.
    QTemporaryDir m_dir;
};

void TestSmallWindows::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    // Must run before any test, so that every log file path resolves inside the temporary folder.
    app::SetProgramDirForTests(m_dir.path());
}

void TestSmallWindows::cleanup()
{
    // Each test starts with no log window and no log file; logMissingFileOpensNothing depends on
    // the file being absent.
    if (TLog *log = ErrorLogWindow())
        delete log;
    QFile::remove(app::LogFileName());
}

void TestSmallWindows::selectOneItem_data()
{
    // An empty caption means the default title "Выберите значение"; row is only used by the picks
    // that click on a row.
    QTest::addColumn<QString>("items");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("pick");
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("title");

    // The lines mix CRLF, LF and a lone CR with leading and trailing blanks and tabs; the picker
    // offers three trimmed entries.
    const QString items = QStringLiteral("  Счёт.pdf \r\n\tАкт.docx\n Договор \r");
    const QString design = QStringLiteral("Выберите значение");
    QTest::newRow("OK untouched takes the first, trimmed")
        << items << QString() << int(Pick::OkUntouched) << 0 << true << QStringLiteral("Счёт.pdf") << design;
    QTest::newRow("OK on the last")
        << items << QString() << int(Pick::OkRow) << 2 << true << QStringLiteral("Договор") << design;
    QTest::newRow("Cancel keeps the value")
        << items << QString() << int(Pick::CancelRow) << 1 << false << QStringLiteral("прежнее") << design;
    QTest::newRow("double click acts as OK")
        << items << QStringLiteral("Вложения") << int(Pick::DoubleClickRow) << 1 << true
        << QStringLiteral("Акт.docx") << QStringLiteral("Вложения");
    // With no items, OK chooses nothing: the result is false and the value is kept.
    QTest::newRow("no items: OK chooses nothing")
        << QString() << QString() << int(Pick::OkUntouched) << 0 << false << QStringLiteral("прежнее") << design;
}

void TestSmallWindows::selectOneItem()
{
    QFETCH(QString, items);
    QFETCH(QString, caption);
    QFETCH(int, pick);
    QFETCH(int, row);

    ScriptedUi scripted(ScriptedUi::Strict);
    QString shownTitle;
    QStringList offered;
    // -2 differs from QListWidget's -1 for "no current row", so a handler that never ran is told
    // apart from an unselected list.
    int selectedAtStart = -2;
    scripted.onDialog(QStringLiteral("TOneItemSelector"), [&](QDialog *dialog) -> int {
        shownTitle = dialog->windowTitle();
        auto *list = dialog->findChild<QListWidget *>(QStringLiteral("ListBox1"));
        auto *ok = dialog->findChild<QPushButton *>(QStringLiteral("btnOk"));
        auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("btnCancel"));
        // Widgets are looked up by object name; when one is missing, mrAbort ends the dialog, so
        // the expected result and value do not match.
        if (!list || !ok || !cancel)
            return ui::mrAbort;
        for (int i = 0; i < list->count(); ++i)
            offered << list->item(i)->text();
        selectedAtStart = list->currentRow();
        // Clicks at item positions need the dialog mapped and laid out first.
        if (!QTest::qWaitForWindowExposed(dialog))
            return ui::mrAbort;

        switch (Pick(pick)) {
        case Pick::OkUntouched:
            QTest::mouseClick(ok, Qt::LeftButton);
            break;
        case Pick::OkRow:
        case Pick::CancelRow: {
            // Clicking at the centre of the item's rectangle in viewport coordinates selects the
            // row as a user would.
            const QRect r = list->visualItemRect(list->item(row));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
            QTest::mouseClick(Pick(pick) == Pick::OkRow ? ok : cancel, Qt::LeftButton);
            break;
        }
        case Pick::DoubleClickRow: {
            const QPoint at = list->visualItemRect(list->item(row)).center();
            // A single click precedes the double click, as a real mouse sends them.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
            break;
        }
        }
        return ScriptedUi::FromDialog;
    });

    QString value = QStringLiteral("прежнее");
    const bool result = SelectOneItem(items, value, caption);

    // Exactly one dialog was opened, and it was the picker.
    QCOMPARE(scripted.dialogs(), QStringList{QStringLiteral("TOneItemSelector")});
    QTEST(shownTitle, "title");
    if (!items.isEmpty()) {
        QCOMPARE(offered, (QStringList{QStringLiteral("Счёт.pdf"), QStringLiteral("Акт.docx"),
                                       QStringLiteral("Договор")}));
        // The first row is current on opening, which is why OK untouched returns the first item.
        QCOMPARE(selectedAtStart, 0);
    }
    QTEST(result, "result");
    QTEST(value, "value");
}

// The answer by position names the chosen item's place among the untrimmed lines, so a caller
// takes its own line as it is (leading blank included); Cancel leaves the index.
void TestSmallWindows::selectOneItemByPosition_data()
{
    QTest::addColumn<int>("pick");
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("index");
    QTest::newRow("OK untouched: the first") << int(Pick::OkUntouched) << 0 << true << 0;
    QTest::newRow("OK on the second") << int(Pick::OkRow) << 1 << true << 1;
    QTest::newRow("double click on the third") << int(Pick::DoubleClickRow) << 2 << true << 2;
    QTest::newRow("Cancel keeps the index") << int(Pick::CancelRow) << 1 << false << 7;
}

void TestSmallWindows::selectOneItemByPosition()
{
    QFETCH(int, pick);
    QFETCH(int, row);

    const QString items = QStringLiteral("Аудит\n Налоги\r\n\tПраво \n");
    // SelectorItems splits on CRLF and LF, keeps the blanks and tabs, and drops the empty piece
    // after the trailing newline, giving three entries.
    QCOMPARE(SelectorItems(items),
             (QStringList{QStringLiteral("Аудит"), QStringLiteral(" Налоги"), QStringLiteral("\tПраво ")}));

    ScriptedUi scripted(ScriptedUi::Strict);
    QStringList offered;
    scripted.onDialog(QStringLiteral("TOneItemSelector"), [&](QDialog *dialog) -> int {
        auto *list = dialog->findChild<QListWidget *>(QStringLiteral("ListBox1"));
        auto *ok = dialog->findChild<QPushButton *>(QStringLiteral("btnOk"));
        auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("btnCancel"));
        if (!list || !ok || !cancel || !QTest::qWaitForWindowExposed(dialog))
            return ui::mrAbort;
        for (int i = 0; i < list->count(); ++i)
            offered << list->item(i)->text();
        const QPoint at = list->visualItemRect(list->item(row)).center();
        switch (Pick(pick)) {
        case Pick::OkUntouched:
            QTest::mouseClick(ok, Qt::LeftButton);
            break;
        case Pick::OkRow:
        case Pick::CancelRow:
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseClick(Pick(pick) == Pick::OkRow ? ok : cancel, Qt::LeftButton);
            break;
        case Pick::DoubleClickRow:
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
            break;
        }
        return ScriptedUi::FromDialog;
    });

    // 7 is outside the three rows, so finding it unchanged proves Cancel wrote nothing.
    int index = 7;
    // The int overload answers the row position instead of the text.
    const bool result = SelectOneItem(items, index, QString());
    // The picker still shows its items trimmed.
    QCOMPARE(offered, (QStringList{QStringLiteral("Аудит"), QStringLiteral("Налоги"), QStringLiteral("Право")}));
    QTEST(result, "result");
    QTEST(index, "index");
}

void TestSmallWindows::selectorDesign()
{
    TOneItemSelector dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Выберите значение"));
    // The size is fixed: equal minimum and maximum sizes stop resizing.
    QCOMPARE(dialog.size(), QSize(298, 246));
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize()); // a dialog border does not resize
    QCOMPARE(dialog.ListBox1->size(), QSize(294, 206));
    QCOMPARE(dialog.btnOk->text(), QStringLiteral("OK"));
    // OK is the default button, so Enter accepts.
    QVERIFY(dialog.btnOk->isDefault());
    QCOMPARE(dialog.btnCancel->text(), QStringLiteral("Отмена"));
    // The buttons sit side by side in the bottom right corner, below the list.
    QVERIFY(dialog.btnOk->geometry().right() < dialog.btnCancel->geometry().left());
    QVERIFY(dialog.btnCancel->geometry().right() < dialog.width());
    QVERIFY(dialog.btnOk->geometry().top() > dialog.ListBox1->geometry().bottom());
    QVERIFY(dialog.btnOk->geometry().bottom() < dialog.height());
}

void TestSmallWindows::notepadKeepsTextAndInstance()
{
    // xNote is a guarded pointer: it is null before the first ShowNotepad and becomes null again
    // when the window is deleted.
    QVERIFY(xNote.isNull());
    ShowNotepad();
    QVERIFY(!xNote.isNull());
    TxNote *first = xNote.data();
    QVERIFY(QTest::qWaitForWindowExposed(first));
    QCOMPARE(first->windowTitle(), QStringLiteral("Блокнот Vorlix"));
    QVERIFY(first->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(!first->parentWidget()); // own taskbar button, not owned by the main window

    first->sMemo1->setPlainText(QStringLiteral("позвонить поставщику\nсчёт 17"));
    first->move(140, 90);
    const QPoint closedAt = first->pos();
    QVERIFY(first->close());
    QVERIFY(!first->isVisible());
    // Flushing deferred deletions makes a window freed on close show up as a null xNote.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(xNote.data(), first); // hidden, not freed

    ShowNotepad();
    QCOMPARE(xNote.data(), first);
    QVERIFY(first->isVisible());
    QCOMPARE(first->sMemo1->toPlainText(), QStringLiteral("позвонить поставщику\nсчёт 17"));
    // Reopening keeps the text and the position.
    QCOMPARE(first->pos(), closedAt);

    // The next run's notepad opens where this one was closed, empty.
    first->move(300, 210);
    first->resize(260, 400);
    QVERIFY(first->close());
    // Closing writes the placement to the registry, here Left = 300.
    QCOMPARE(ui::RegRead(TxNote::PlacementKey(), QStringLiteral("Left")).toInt(), 300);
    delete first;
    QVERIFY(xNote.isNull());
    // A new instance takes the saved position and size but starts with an empty memo.
    ShowNotepad();
    QVERIFY(xNote);
    QCOMPARE(xNote->pos(), QPoint(300, 210));
    QCOMPARE(xNote->size(), QSize(260, 400));
    QVERIFY(xNote->sMemo1->toPlainText().isEmpty());
    // Hidden, not deleted: the last test's ShowNotepad works on this same instance.
    xNote->hide();
}

void TestSmallWindows::logShowsFileAsOpened()
{
    writeFile(app::LogFileName(), QByteArray("13.12.2024 10:00:01 - Иванов И.И. - Ошибка связи\r\n"
                                             "сервер не отвечает\r\n"
                                             "12.12.2024 - nnn - MAPI - ok\r\n"));
    QMdiArea area;
    area.resize(800, 600);
    area.show();

    // With an MDI area, the log opens as one maximized sub-window holding a read-only memo with
    // the file's lines, line ends removed.
    ShowErrorLog(&area);
    QPointer<TLog> log = ErrorLogWindow();
    QVERIFY(log);
    QCOMPARE(log->windowTitle(), QStringLiteral("Ошибки"));
    QCOMPARE(area.subWindowList().size(), 1);
    QMdiSubWindow *sub = area.subWindowList().constFirst();
    QCOMPARE(sub->widget(), log.data());
    QVERIFY(sub->isMaximized());
    QVERIFY(log->Memo1->isReadOnly());
    QCOMPARE(memoLines(log), (QStringList{QStringLiteral("13.12.2024 10:00:01 - Иванов И.И. - Ошибка связи"),
                                          QStringLiteral("сервер не отвечает"),
                                          QStringLiteral("12.12.2024 - nnn - MAPI - ok")}));

    // Newer lines stay out while the window is open, also when it is asked for again.
    writeFile(app::LogFileName(), QByteArray("13.12.2024 10:05:00 - Иванов И.И. - новая\r\n"));
    // A second request reuses the open window without rereading the file.
    ShowErrorLog(&area);
    QCOMPARE(ErrorLogWindow(), log.data());
    QCOMPARE(area.subWindowList().size(), 1);
    QCOMPARE(memoLines(log).size(), 3);

    // Closing the frame clears ErrorLogWindow at once; the window and the frame are freed later,
    // so QTRY waits.
    QVERIFY(sub->close());
    QCOMPARE(ErrorLogWindow(), nullptr);
    QTRY_VERIFY(log.isNull());
    QTRY_VERIFY(area.subWindowList().isEmpty());

    // A fresh window rereads the file and now shows only the newer line.
    ShowErrorLog(&area);
    QVERIFY(ErrorLogWindow());
    QCOMPARE(memoLines(ErrorLogWindow()), QStringList{QStringLiteral("13.12.2024 10:05:00 - Иванов И.И. - новая")});
    QCOMPARE(area.subWindowList().size(), 1);
}

void TestSmallWindows::logClosedFromItsOwnWindowLeavesNoFrame()
{
    writeFile(app::LogFileName(), QByteArray("line\n"));
    QMdiArea area;
    area.show();
    ShowErrorLog(&area);
    QPointer<TLog> log = ErrorLogWindow();
    QVERIFY(log);
    // Closing the log widget itself also removes its MDI frame.
    QVERIFY(log->close());
    QTRY_VERIFY(log.isNull());
    QTRY_VERIFY(area.subWindowList().isEmpty());
    QCOMPARE(ErrorLogWindow(), nullptr);
}

void TestSmallWindows::logTopLevelWithoutArea()
{
    // The file starts with a UTF-8 byte order mark and has no final newline; neither may show up
    // in the memo lines.
    writeFile(app::LogFileName(), QByteArray("\xEF\xBB\xBF" "первая\nвторая"));
    // Without an area the log is a maximized top-level window.
    ShowErrorLog();
    QPointer<TLog> log = ErrorLogWindow();
    QVERIFY(log);
    QVERIFY(log->isWindow());
    QVERIFY(log->isMaximized());
    QCOMPARE(memoLines(log), (QStringList{QStringLiteral("первая"), QStringLiteral("вторая")}));
    QVERIFY(log->close());
    QTRY_VERIFY(log.isNull());
}

void TestSmallWindows::logMissingFileOpensNothing()
{
    QVERIFY(!QFile::exists(app::LogFileName()));
    QMdiArea area;
    try {
        ShowErrorLog(&area);
        QFAIL("no error for a missing log");
    } catch (const Exception &e) {
        // The message names the log file and ends with the Russian reason; Detail must not be
        // empty.
        QVERIFY2(e.Message().contains(QStringLiteral("Error.log")), qPrintable(e.Message()));
        // The reason in Russian; the system's own words only for the log.
        QVERIFY2(e.Message().endsWith(QStringLiteral("\". Файл не найден")), qPrintable(e.Message()));
        QVERIFY(!e.Detail().isEmpty());
    }
    // A failed open leaves no window and no sub-window behind.
    QCOMPARE(ErrorLogWindow(), nullptr);
    QVERIFY(area.subWindowList().isEmpty());
}

// Runs the real event loop: closing the main window must end it while the notepad is open,
// and the notepad goes with it.
void TestSmallWindows::notepadDoesNotKeepProgramAlive()
{
    QMainWindow main;
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    ShowNotepad();
    QVERIFY(xNote && xNote->isVisible());

    // Closes the main window once the loop starts.
    QTimer::singleShot(0, &main, [&main] { main.close(); });
    // A safety exit with code 1 if the loop is still running after five seconds.
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(1); }); // the notepad held it open
    QCOMPARE(QApplication::exec(), 0);
    // Flushes deferred deletions so that a notepad freed at shutdown leaves xNote null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(xNote.isNull());
}

// QTEST_MAIN builds the QApplication and runs every slot in declaration order.
QTEST_MAIN(TestSmallWindows)
#include "tst_core_smallwindows.moc"
