// The date fields' calendars (the file card's "Дата", the search window's "с" and "по"), the
// card's sum error and its "Кому:" field, against a real server on 127.0.0.1.

#include "support/ClientSandbox.h"
#include "support/ScriptedUi.h"
#include "support/StandInMainWindow.h"
#include "support/TestServer.h"

#include "archive/uDataList.h"
#include "archive/uFileProp.h"
#include "core/uDM.h"
#include "core/uImageList.h"

#include "dataset/TClientDataSet.h"
#include "remote/TSocketConnection.h"
#include "ui/DateEdit.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <memory>

namespace {

const QString kLogin = QStringLiteral("vera");
const QString kPassword = QStringLiteral("пароль-41");

// Flushes posted events, then deferred deletions explicitly, because a plain sendPostedEvents()
// call does not dispatch DeferredDelete; the final processEvents handles whatever those two steps
// posted in turn.
void settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// A field counts as empty when its text holds no digit, so a text made only of separators or
// placeholder characters still passes as empty.
bool emptyDate(const QLineEdit *edit)
{
    return !edit->text().contains(QRegularExpression(QStringLiteral("[0-9]")));
}

// The calendar's day cell of its selected date.
QPoint selectedCell(QCalendarWidget *calendar)
{
    // Looks up the calendar's internal day grid by its object name and takes the centre of the
    // current index's cell; if the grid is not found it returns a null point, and a click there
    // would miss the day.
    auto *view = calendar->findChild<QAbstractItemView *>(QStringLiteral("qt_calendar_calendarview"));
    return view ? view->visualRect(view->currentIndex()).center() : QPoint();
}

} // namespace

class TestArchiveDates : public QObject
{
    Q_OBJECT

    std::unique_ptr<ClientSandbox> m_sandbox;
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TDM> m_dm;
    std::unique_ptr<StandInMainWindow> m_main;
    QObject m_notified;
    // Ids the server returns for the seeded business and file; the file id opens the same card in
    // every test.
    int m_ns = 0, m_file = 0;
    // Eight addresses and a last name wrapped in bold tags, long enough to overflow the field and
    // carrying markup that the tool-tip test expects to see escaped.
    QString m_longTo;

private slots:
    void initTestCase()
    {
        // Test mode has to be on before the sandbox is built so that standard paths point at test
        // locations.
        QStandardPaths::setTestModeEnabled(true);
        m_sandbox = std::make_unique<ClientSandbox>();
        QVERIFY(m_sandbox->isValid());
        m_server = std::make_unique<TestServer>();
        m_ns = m_server->addBusiness(QStringLiteral("Ромашка"));
        m_server->addUser(kLogin, kPassword, false, {m_ns});
        m_server->addEntry(m_ns, QStringLiteral("ООО Альфа"));
        for (int i = 1; i <= 8; ++i)
            m_longTo += QStringLiteral("получатель%1@example.ru; ").arg(i);
        m_longTo += QStringLiteral("<b>последний</b>");
        m_file = m_server->addFile(m_ns);
        // The recipients are written straight into the Files row, since addFile takes only the
        // business id.
        m_server->exec(QStringLiteral("UPDATE Files SET EmailTo = ? WHERE id_File = ?"), {m_longTo, m_file});
        m_server->start();

        m_dm = std::make_unique<TDM>();
        EnsureImageList();
        // Logging in needs the port the server got in start(), so this step must follow it.
        QVERIFY(ClientSandbox::logIn(*m_dm, m_server->port(), kLogin, kPassword));
        m_main = std::make_unique<StandInMainWindow>();
        m_main->ns = m_ns;
        m_dm->SetMainForm(m_main.get(), m_main.get());
    }

    void cleanup()
    {
        // The cards are gathered into guarded pointers before any is deleted, so a card already
        // gone by the time its turn comes yields null and the delete does nothing.
        QList<QPointer<TFileProp>> cards;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *card = qobject_cast<TFileProp *>(w))
                cards << card;
        for (const QPointer<TFileProp> &card : cards)
            delete card.data();
        delete DataList.data();
        // Flushes any deletions the destroyed windows left pending, so the next test begins with
        // no card or list open.
        settle();
    }

    void cleanupTestCase()
    {
        // Tear-down runs against the order of set-up: the main form is unhooked before it is
        // destroyed, and the client data module closes its dataset before the server it talks to
        // goes away.
        m_dm->SetMainForm(nullptr, nullptr);
        m_dm->rsCA->Close();
        m_dm.reset();
        m_main.reset();
        m_server.reset();
        m_sandbox.reset();
    }

    // Each date field: its calendar opens on today while the field is empty and closing it
    // leaves the field empty; a day clicked, or chosen with the keys, is written as if typed
    // (the card's record goes into edit with the date); typing still works.
    void calendars_data()
    {
        QTest::addColumn<QString>("field");
        QTest::newRow("карточка: Дата") << "edDocDate";
        QTest::newRow("период: с") << "dtFrom";
        QTest::newRow("период: по") << "dtTo";
    }
    void calendars()
    {
        QFETCH(QString, field);
        ScriptedUi ui(ScriptedUi::Strict);
        TFileProp *card = nullptr;
        QWidget *window = nullptr;
        if (field == QLatin1String("edDocDate")) {
            card = ShowFileProp(m_file, &m_notified, false);
            QVERIFY(card);
            window = card;
        } else {
            ShowDataList();
            window = DataList.data();
            QVERIFY(window);
            // The search window can keep an earlier date, so the field is cleared first; the
            // card's date starts empty because the seeded file has none.
            window->findChild<TNullableDateEdit *>(field)->SetDate(QDate());
        }
        auto *edit = window->findChild<TNullableDateEdit *>(field);
        QVERIFY(edit);
        QVERIFY(emptyDate(edit));
        // textEdited fires only for user-style edits, so the count shows whether a calendar choice
        // was entered as typing.
        QSignalSpy edited(edit, &QLineEdit::textEdited);
        auto *action = edit->findChild<QAction *>(QStringLiteral("actCalendar"));
        QVERIFY2(action && edit->actions().contains(action), "no calendar drop-down");
        QVERIFY(!action->icon().isNull());

        // Opened and dismissed on an empty field.
        const QDate today = QDate::currentDate();
        action->trigger();
        QCalendarWidget *calendar = ui::ShownCalendar(edit);
        QVERIFY(calendar);
        // The two-sided check still passes if midnight falls between the two date reads.
        QVERIFY(calendar->selectedDate() >= today && calendar->selectedDate() <= QDate::currentDate());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        settle();
        QVERIFY(!ui::ShownCalendar(edit));
        QVERIFY(emptyDate(edit));
        QVERIFY(!edit->Date().isValid());
        // Escape must write nothing, so the card's record stays in browse state.
        QCOMPARE(edited.count(), 0);
        if (card)
            QCOMPARE(card->cdsFileProp->State(), dsBrowse);

        // A day clicked.
        action->trigger();
        calendar = ui::ShownCalendar(edit);
        QVERIFY(calendar);
        calendar->setSelectedDate(QDate(2026, 3, 5));
        auto *view = calendar->findChild<QAbstractItemView *>(QStringLiteral("qt_calendar_calendarview"));
        QVERIFY(view);
        // Clicking the centre of the selected cell chooses 5 March 2026, which the field then
        // shows as 05.03.2026.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, selectedCell(calendar));
        settle();
        QVERIFY(!ui::ShownCalendar(edit));
        QCOMPARE(edit->text(), QStringLiteral("05.03.2026"));
        QCOMPARE(edit->Date(), QDate(2026, 3, 5));
        QCOMPARE(edited.count(), 1);
        if (card) {
            QCOMPARE(card->cdsFileProp->State(), dsEdit);
            QCOMPARE(card->cdsFileProp->FieldByName(QStringLiteral("DocDate"))->Value().toDateTime(),
                     QDateTime(QDate(2026, 3, 5), QTime(0, 0)));
        }

        // Alt+Down opens it on the field's date; the next day by the keys, taken with Enter.
        edit->setFocus();
        // Alt+Down opens the calendar on the field's date; Right then moves 5 March to 6 March and
        // Return accepts it, which counts as the second edit.
        QTest::keyClick(edit, Qt::Key_Down, Qt::AltModifier);
        calendar = ui::ShownCalendar(edit);
        QVERIFY(calendar);
        QCOMPARE(calendar->selectedDate(), QDate(2026, 3, 5));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        settle();
        QVERIFY(!ui::ShownCalendar(edit));
        QCOMPARE(edit->Date(), QDate(2026, 3, 6));
        QCOMPARE(edited.count(), 2);
        if (card)
            QCOMPARE(card->cdsFileProp->FieldByName(QStringLiteral("DocDate"))->Value().toDateTime().date(),
                     QDate(2026, 3, 6));

        // Typing as before.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        edit->setCursorPosition(0);
        // Only the eight digits are typed, and the field reads them as 31 December 2025, so the
        // dots are not typed by the user.
        QTest::keyClicks(edit, QStringLiteral("31122025"));
        QCOMPARE(edit->Date(), QDate(2025, 12, 31));
        if (card)
            QCOMPARE(card->cdsFileProp->FieldByName(QStringLiteral("DocDate"))->Value().toDateTime().date(),
                     QDate(2025, 12, 31));
        // A Strict script with no messages means no dialog came up during any of the steps.
        QVERIFY(ui.messages().isEmpty());
    }

    // The sum's example never breaks between its digit groups.
    void sumError()
    {
        // This script is not Strict, because an error message is expected here.
        ScriptedUi ui;
        QPointer<TFileProp> card = ShowFileProp(m_file, &m_notified, false);
        QVERIFY(card);
        // A word where a sum should be makes OK fail its check and produce exactly one message.
        ClientSandbox::typeText(card->edDocSumm, QStringLiteral("сто"));
        card->btnOk->click();
        settle();
        QCOMPARE(ui.texts().size(), 1);
        // The example has to end with 1, a no-break space (U+00A0) and 234,56, so the digit groups
        // cannot be split across lines.
        QVERIFY2(ui.lastText().endsWith(QStringLiteral("например 1\u00A0234,56")), qPrintable(ui.lastText()));
    }

    // A long "Кому:" shows its start; the whole list, as plain text, is the tool tip.
    void recipientsShowTheirStart()
    {
        ScriptedUi ui(ScriptedUi::Strict);
        TFileProp *card = ShowFileProp(m_file, &m_notified, false);
        QVERIFY(card);
        card->show();
        settle();
        QCOMPARE(card->edEmailTo->text(), m_longTo);
        // Cursor position 0 keeps the start of the long list in view.
        QCOMPARE(card->edEmailTo->cursorPosition(), 0);
        const QString tip = card->edEmailTo->toolTip();
        // The tool tip has to hold the escaped text and no raw bold tag, so the recipients show as
        // plain text rather than markup.
        QVERIFY2(tip.contains(m_longTo.toHtmlEscaped()), qPrintable(tip));
        QVERIFY(!tip.contains(QStringLiteral("<b>")));
    }
};

// QTEST_MAIN creates the application object that the widgets, focus and event loop used above
// depend on.
QTEST_MAIN(TestArchiveDates)
#include "tst_archive_dates.moc"
