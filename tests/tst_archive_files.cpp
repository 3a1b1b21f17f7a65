// The file list frame and the file-list viewer against a real server on 127.0.0.1: the
// frame is driven inside the viewer shown through ShowFilesReport, every modal loop answered
// by the scripted answerer.

#include "support/ClientSandbox.h"
#include "support/ScriptedUi.h"
#include "support/StandInMainWindow.h"
#include "support/TestServer.h"

#include "core/FileListQuery.h"
#include "archive/frFiles.h"
#include "archive/uFileProp.h"
#include "archive/uRep.h"
#include "core/foMyFunc.h"
#include "core/uDM.h"
#include "grids/GridFilterText.h"

#include "dataset/TClientDataSet.h"
#include "grid/TDBGridEh.h"
#include "remote/TSocketConnection.h"
#include "ui/Clipboard.h"
#include "ui/Dialogs.h"
#include "ui/WindowMessages.h"

#include <QAction>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

const QString kLogin = QStringLiteral("anna");
const QString kPassword = QStringLiteral("пароль-1");

QList<int> ids(TDataSet *ds)
{
    QList<int> out;
    for (int row = 0; row < ds->RecordCount(); ++row)
        out << ds->ValueAt(row, ds->FieldByName(QStringLiteral("id_File"))->Index()).toInt();
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

class TestArchiveFiles : public QObject
{
    Q_OBJECT

    std::unique_ptr<ClientSandbox> m_sandbox;
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TDM> m_dm;
    std::unique_ptr<StandInMainWindow> m_main;
    int m_ns = 0, m_user = 0;
    int m_service12 = 0;    // a kind of activity whose name holds 12
    QList<int> m_all;       // every file of the business, sorted
    QList<int> m_with12;    // the files the quick filter "12" keeps
    QList<int> m_quick;     // names with quotes, numero signs and the like
    int m_unreadLong = 0;   // unread, isAutoLong
    int m_read = 0;         // read by the user

    // id (0: the next), original and system name, a text column and its value
    int file(int id, const QString &orig, const QString &calc, const QString &column = QString(),
             const QVariant &value = QVariant())
    {
        QString sql = QStringLiteral("INSERT INTO Files (%1id_NS, OrigName, CalcName, DateCreate%2) VALUES (%3?, ?, ?, "
                                     "'2026-01-01T00:00:00'%4)")
                          .arg(id ? QStringLiteral("id_File, ") : QString(),
                               column.isEmpty() ? QString() : QStringLiteral(", ") + column,
                               id ? QStringLiteral("?, ") : QString(), column.isEmpty() ? QString() : QStringLiteral(", ?"));
        QVariantList values;
        if (id)
            values << id;
        values << m_ns << orig << calc;
        if (!column.isEmpty())
            values << value;
        return m_server->exec(sql, values);
    }

    // Runs body with the viewer open on the whole list; the viewer is closed with its close box.
    bool withViewer(const std::function<void(TRep *)> &body, const QVariant &extSql = QVariant())
    {
        ScriptedUi ui(ScriptedUi::Strict);
        ui.onDialog(QStringLiteral("TRep"), [&](QDialog *d) {
            body(qobject_cast<TRep *>(d));
            return int(ui::mrCancel);
        });
        const bool result = ShowFilesReport(false, QString(), extSql);
        return result;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_sandbox = std::make_unique<ClientSandbox>();
        QVERIFY(m_sandbox->isValid());
        m_server = std::make_unique<TestServer>();
        m_ns = m_server->addBusiness(QStringLiteral("Ромашка"));
        m_user = m_server->addUser(kLogin, kPassword, false, {m_ns});
        m_service12 = m_server->addEntry(m_ns, QStringLiteral("Услуги 12"));

        m_with12 << file(112, QStringLiteral("Акт.pdf"), QStringLiteral("Акт сверки"));
        // The other ids hold no 12 of their own.
        m_with12 << file(300, QStringLiteral("Счет 12.pdf"), QString());
        m_with12 << file(0, QStringLiteral("a.doc"), QStringLiteral("Договор 12"));
        m_with12 << file(0, QStringLiteral("b.doc"), QString(), QStringLiteral("EmailFrom"), QStringLiteral("x12@a.ru"));
        m_with12 << file(0, QStringLiteral("c.doc"), QString(), QStringLiteral("EmailName"), QStringLiteral("Иван 12"));
        m_with12 << file(0, QStringLiteral("d.doc"), QString(), QStringLiteral("EmailTo"), QStringLiteral("y@12.ru"));
        m_with12 << file(0, QStringLiteral("e.doc"), QString(), QStringLiteral("id_WorkType"), m_service12);
        m_with12 << file(0, QStringLiteral("f.doc"), QString(), QStringLiteral("Comment"), QStringLiteral("тариф 12"));
        // Neither the document number nor the subject is searched.
        const int docNum = file(0, QStringLiteral("g.doc"), QString(), QStringLiteral("DocNum"), QStringLiteral("12"));
        const int subj = file(0, QStringLiteral("h.doc"), QString(), QStringLiteral("Subj"), QStringLiteral("12"));
        m_unreadLong = file(0, QStringLiteral("Справка"), QString(), QStringLiteral("isAutoLong"), 1);
        m_read = file(0, QStringLiteral("Отчет.pdf"), QString());
        m_server->exec(QStringLiteral("INSERT INTO FileRead (id_User, id_File, ReadDate) VALUES (?, ?, '2026-01-02')"),
                       {m_user, m_read});
        // For the quick filter's texts: quotes, numero signs, dashes, case, another script and
        // a name too long for a short buffer. Their ids hold no 12.
        m_quick << file(400, QStringLiteral("ООО «Ромашка» № 5.pdf"), QStringLiteral("Договор №7 — «Альфа»"));
        m_quick << file(401, QStringLiteral("Café Ωmega.doc"), QString(), QStringLiteral("EmailFrom"),
                        QStringLiteral("Zakaz@Firma.RU"));
        m_quick << file(402, QStringLiteral("ёлка.txt"), QString(), QStringLiteral("Comment"), QStringLiteral("Ёж и «ДОГ»"));
        m_quick << file(403, QStringLiteral("Ж").repeated(300) + QStringLiteral(" «конец».doc"), QString(),
                        QStringLiteral("EmailTo"), QStringLiteral("№ 40"));
        m_quick << file(404, QStringLiteral("x.doc"), QStringLiteral("дОгОвОр поставки"));
        m_all = m_with12 + m_quick;
        m_all << docNum << subj << m_unreadLong << m_read;
        std::sort(m_all.begin(), m_all.end());
        std::sort(m_with12.begin(), m_with12.end());

        // Naming rules: a shown extra column with its title (the name in another case), a
        // designed column removed.
        m_server->exec(
            QStringLiteral("UPDATE NameRules SET ColName = 'adv_str3', ParamName = 'Договор аренды', isVisible = 1 "
                           "WHERE id_NS = ? AND ColName = 'Adv_Str3'"),
            {m_ns});
        m_server->exec(
            QStringLiteral("INSERT INTO NameRules (id_NS, ColName, ParamName, OrderID, isInt, inName, isVisible) "
                           "VALUES (?, 'FIO', 'Создал', 2, 0, 0, 0)"),
            {m_ns});
        m_server->start();

        m_dm = std::make_unique<TDM>();
        QVERIFY(ClientSandbox::logIn(*m_dm, m_server->port(), kLogin, kPassword));
        m_main = std::make_unique<StandInMainWindow>();
        m_main->ns = m_ns;
        m_dm->SetMainForm(m_main.get(), m_main.get());
    }

    void cleanupTestCase()
    {
        m_dm->SetMainForm(nullptr, nullptr);
        m_dm->rsCA->Close();
        m_dm.reset();
        m_main.reset();
        m_server.reset();
        m_sandbox.reset();
    }

    void init() { m_main->texts.clear(); }

    // The viewer: its look, the whole list, and False whatever was done inside.
    void viewerShowsTheList()
    {
        bool ran = false;
        const bool result = withViewer([&](TRep *rep) {
            ran = true;
            QVERIFY(rep);
            QCOMPARE(rep->size(), QSize(636, 407));
            QCOMPARE(rep->windowTitle(), ui::ApplicationTitle()); // never the program file's name
            QVERIFY(!rep->btnOk->isEnabled());
            QCOMPARE(rep->fFiles1->LayoutKey(), REG_ROOT_KEY + QStringLiteral("\\TRep\\TfFiles"));
            QCOMPARE(ids(rep->fFiles1->cdsFileList), m_all);
            // The card's commands follow the list like the others.
            QVERIFY(rep->fFiles1->aFileEdit->isEnabled());
            QVERIFY(rep->fFiles1->aFileCopy->isEnabled());
            QVERIFY(rep->fFiles1->aDelFile->isEnabled());
            QVERIFY(rep->fFiles1->aSelAll->isEnabled());
        });
        QVERIFY(ran);
        QCOMPARE(result, false);
        // Its placement is kept under "Rep".
        QCOMPARE(GetRegValue(regkey::Rep(), QStringLiteral("Width")).toInt(), 636);
    }

    void statusTexts()
    {
        withViewer([&](TRep *rep) {
            TfFiles *f = rep->fFiles1;
            TDBGridEh *grid = f->dbgFileList;
            QCOMPARE(m_main->texts.last(), QStringLiteral("Выбран 1 файл"));
            // Two rows chosen one by one.
            grid->Selection().Rows().Add(f->cdsFileList->BookmarkAt(0));
            grid->Selection().Rows().Add(f->cdsFileList->BookmarkAt(2));
            QCOMPARE(m_main->texts.last(), QStringLiteral("Выбрано 2 файлов"));
            grid->Selection().Rows().Clear();
            grid->Selection().Rows().Add(f->cdsFileList->BookmarkAt(1));
            QCOMPARE(m_main->texts.last(), QStringLiteral("Выбрано 1 файлов"));
            // The whole list selected.
            grid->Selection().SelectAll();
            QCOMPARE(m_main->texts.last(), QStringLiteral("Выбрано %1 файлов").arg(m_all.size()));
            grid->Selection().Clear();
            QCOMPARE(m_main->texts.last(), QStringLiteral("Выбран 1 файл"));
            // Ctrl+A chooses every row, within the frame.
            rep->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(rep));
            grid->setFocus();
            QTest::keyClick(grid, Qt::Key_A, Qt::ControlModifier);
            QCOMPARE(grid->Selection().Rows().Count(), m_all.size());
            QCOMPARE(m_main->texts.last(), QStringLiteral("Выбрано %1 файлов").arg(m_all.size()));
            grid->Selection().Clear();
            // An empty list (the user's buffer is empty).
            f->RefreshList(false, QStringLiteral(""), BufferFragment(m_user), true);
            QVERIFY(f->cdsFileList->Active());
            QCOMPARE(f->cdsFileList->RecordCount(), 0);
            QCOMPARE(m_main->texts.last(), QStringLiteral("Выбрано 0 файлов"));
            QVERIFY(!f->aDelFile->isEnabled());
            QVERIFY(f->aCopySelected->isEnabled());
        });
    }

    // A window built before it is shown and placed in the main window's area, as the
    // archive window is: the status bar tells the list of the first load once the window
    // shows, and the list of every reload afterwards.
    void statusTextOfTheFirstLoad_data()
    {
        QTest::addColumn<bool>("firstEmpty");
        QTest::newRow("whole list, then empty") << false;
        QTest::newRow("empty, then whole list") << true;
    }

    void statusTextOfTheFirstLoad()
    {
        QFETCH(bool, firstEmpty);
        const QString one = QStringLiteral("Выбран 1 файл"), none = QStringLiteral("Выбрано 0 файлов");
        const auto load = [&](TfFiles *f, bool empty) {
            f->RefreshList(false, QStringLiteral(""), empty ? QVariant(BufferFragment(m_user)) : QVariant(), true);
            QCOMPARE(f->cdsFileList->RecordCount(), empty ? 0 : m_all.size());
        };
        QWidget host;
        auto *area = new QMdiArea(&host);
        host.resize(800, 600);
        area->resize(800, 600);
        host.show();
        auto *form = new QWidget; // freed with its sub-window
        auto *frame = new TfFiles(form);
        auto *layout = new QHBoxLayout(form);
        layout->addWidget(frame);
        QMdiSubWindow *sub = area->addSubWindow(form);
        load(frame, firstEmpty);
        QVERIFY(!sub->isVisible());
        sub->show();
        QVERIFY(!m_main->texts.isEmpty());
        QCOMPARE(m_main->texts.last(), firstEmpty ? none : one);
        load(frame, !firstEmpty);
        QCOMPARE(m_main->texts.last(), firstEmpty ? one : none);
    }

    // The frame's own actions run the commands: a refused delete question keeps the file,
    // "Пометить как прочитанные" clears the bold of the current file after the re-read.
    void commandsFromTheFrame()
    {
        ScriptedUi answers(ScriptedUi::Strict);
        answers.answer(ui::mrNo, QStringLiteral("Удалить файл"));
        const auto body = [&](TfFiles *f) {
            QVERIFY(f->cdsFileList->Locate(QStringLiteral("id_File"), m_unreadLong));
            QCOMPARE(f->cdsFileList->FieldByName(QStringLiteral("xVers"))->AsInteger(), 0);
            f->aDelFile->trigger();
            QCOMPARE(answers.messages().size(), 1);
            QCOMPARE(answers.messages().first().caption, QStringLiteral("Подтвердите удаление"));
            QCOMPARE(ids(f->cdsFileList), m_all);
            f->aSetRead->trigger();
            QCOMPARE(f->cdsFileList->FieldByName(QStringLiteral("id_File"))->AsInteger(), m_unreadLong);
            QCOMPARE(f->cdsFileList->FieldByName(QStringLiteral("xVers"))->AsInteger(), 1);
        };
        answers.onDialog(QStringLiteral("TRep"), [&](QDialog *d) {
            body(qobject_cast<TRep *>(d)->fFiles1);
            return int(ui::mrCancel);
        });
        QVERIFY(!ShowFilesReport(false, QString(), QVariant()));
        QCOMPARE(answers.dialogs(), QStringList{QStringLiteral("TRep")});
        m_server->exec(QStringLiteral("DELETE FROM FileRead WHERE id_File = ?"), {m_unreadLong});
    }

    // "12" keeps 112 and every file with 12 in a searched field; a filter-row condition set
    // before stays in force, and so does the quick filter after a filter-row change.
    void quickFilter()
    {
        withViewer([&](TRep *rep) {
            TfFiles *f = rep->fFiles1;
            TColumnEh *idColumn = f->dbgFileList->Columns().FindColumnByName(QStringLiteral("id_File"));
            QVERIFY(idColumn);
            idColumn->STFilter().SetExpressionStr(QStringLiteral(">=113"));
            f->dbgFileList->ApplyFilter();
            QList<int> above;
            std::copy_if(m_all.begin(), m_all.end(), std::back_inserter(above), [](int id) { return id >= 113; });
            QCOMPARE(ids(f->cdsFileList), above);

            // Typing does not filter on the key: the list follows after the pause.
            f->FilterEdit->setText(QStringLiteral(" 1"));
            f->FilterEdit->setText(QStringLiteral(" 12 "));
            QCOMPARE(ids(f->cdsFileList), above);
            QList<int> both;
            std::copy_if(m_with12.begin(), m_with12.end(), std::back_inserter(both), [](int id) { return id >= 113; });
            QTRY_COMPARE_WITH_TIMEOUT(ids(f->cdsFileList), both, 5000);
            // The quick filter ignores case on its own: the filter row keeps its options.
            QCOMPARE(f->cdsFileList->FilterOptions(), TFilterOptions());

            idColumn->STFilter().SetExpressionStr(QString());
            f->dbgFileList->ApplyFilter();
            QCOMPARE(ids(f->cdsFileList), m_with12);

            // "<=" pastes the clipboard; case does not matter.
            ui::SetClipboardText(QStringLiteral("отчет"));
            QTest::mouseClick(f->sButton3, Qt::LeftButton);
            QCOMPARE(f->FilterEdit->text(), QStringLiteral("отчет"));
            QCOMPARE(ids(f->cdsFileList), QList<int>{m_read});
            f->FilterEdit->clear();
            QTRY_COMPARE_WITH_TIMEOUT(ids(f->cdsFileList), m_all, 5000);
        });
    }

    // Each text applied (Enter) after the one before keeps exactly the files that upper-casing
    // every searched value finds, whether it narrowed from the files kept or searched anew;
    // under a filter-row condition too. One viewer for the whole table: opening one is slow.
    void quickFilterTexts()
    {
        struct Case
        {
            const char *name;
            QStringList texts;
            int least; // a filter-row condition id_File >= least, 0 for none
        };
        const Case cases[] = {
            {"Cyrillic, mixed case", {"д", "до", "ДОг", "дОгОвОр", "ДОГОВОР П"}, 0},
            {"quotes and numero", {"«", "«р", "«ромашка»", "«РОМАШКА» № 5"}, 0},
            {"numero, then shorter", {"№", "№ 4", "№ 40", "№"}, 0},
            {"id digits", {"4", "40", "401", "40", "0"}, 0},
            {"to empty and back", {"ёж", "", "Ё", "ЁЛКА"}, 0},
            {"another script", {"caf", "CAFÉ", "É Ω", "ωMEGA"}, 0},
            {"blanks around, long name", {" жж ", "жжж «к", "«КОНЕЦ»", "ж"}, 0},
            {"with a condition", {"д", "дог", "о", "ОГ"}, 402},
        };
        withViewer([&](TRep *rep) {
            TfFiles *f = rep->fFiles1;
            TDataSet *ds = f->cdsFileList;
            TColumnEh *idColumn = f->dbgFileList->Columns().FindColumnByName(QStringLiteral("id_File"));
            QVERIFY(idColumn);
            // Every value searched, by file, read before any filter.
            const char *const searched[] = {"OrigName", "id_File", "CalcName", "EmailFrom",
                                            "EmailName", "EmailTo", "WorkTypeName", "Comment"};
            QList<std::pair<int, QStringList>> values;
            for (int row = 0; row < ds->RecordCount(); ++row) {
                QStringList v;
                for (const char *name : searched)
                    v << ds->ValueAt(row, ds->FieldByName(QString::fromLatin1(name))->Index()).toString().toUpper();
                values.append({ds->ValueAt(row, ds->FieldByName(QStringLiteral("id_File"))->Index()).toInt(), v});
            }
            QCOMPARE(values.size(), m_all.size());
            for (const Case &c : cases) {
                idColumn->STFilter().SetExpressionStr(c.least ? QStringLiteral(">=%1").arg(c.least) : QString());
                f->dbgFileList->ApplyFilter();
                for (const QString &text : c.texts) {
                    f->FilterEdit->setText(text);
                    QTest::keyClick(f->FilterEdit, Qt::Key_Return);
                    const QString key = text.trimmed().toUpper();
                    QList<int> expected;
                    for (const auto &[id, v] : values)
                        if (id >= c.least
                            && std::any_of(v.begin(), v.end(), [&](const QString &x) { return x.contains(key); }))
                            expected << id;
                    std::sort(expected.begin(), expected.end());
                    QVERIFY2(!expected.isEmpty(), c.name); // every text finds something in the fixture
                    QVERIFY2(ids(ds) == expected, qPrintable(QStringLiteral("%1: \"%2\"").arg(c.name, text)));
                }
            }
        });
    }

    // Cut into slices of two records, a pass keeps exactly the files a whole pass keeps; the list
    // shows the text before until the pass is whole. A newer key, a re-read or a close of the
    // list during a pass leaves no stale result; closing the window during one is safe.
    void quickFilterInSlices()
    {
        withViewer([&](TRep *rep) {
            TfFiles *f = rep->fFiles1;
            TDataSet *ds = f->cdsFileList;
            QList<std::pair<int, QString>> values; // id, every searched value upper-cased
            const char *const searched[] = {"OrigName", "id_File", "CalcName", "EmailFrom",
                                            "EmailName", "EmailTo", "WorkTypeName", "Comment"};
            for (int row = 0; row < ds->RecordCount(); ++row) {
                QString v;
                for (const char *name : searched)
                    v += ds->ValueAt(row, ds->FieldByName(QString::fromLatin1(name))->Index()).toString().toUpper()
                       + u'\n';
                values.append({ds->ValueAt(row, ds->FieldByName(QStringLiteral("id_File"))->Index()).toInt(), v});
            }
            const auto expected = [&](const QString &text) {
                QList<int> out;
                for (const auto &[id, v] : values)
                    if (v.contains(text.trimmed().toUpper()))
                        out << id;
                std::sort(out.begin(), out.end());
                return out;
            };
            f->SetQuickFilterSliceRecords(2);
            int cut = 0;
            for (const QString &text : {QStringLiteral("д"), QStringLiteral("До"), QStringLiteral("1"),
                                        QStringLiteral("12"), QString(), QStringLiteral("«")}) {
                const QList<int> before = ids(ds);
                f->FilterEdit->setText(text);
                QTest::keyClick(f->FilterEdit, Qt::Key_Return);
                if (f->QuickFilterRunning()) {
                    ++cut;
                    QCOMPARE(ids(ds), before);
                }
                QTRY_VERIFY_WITH_TIMEOUT(!f->QuickFilterRunning(), 5000);
                QVERIFY2(ids(ds) == expected(text), qPrintable(text));
            }
            QVERIFY(cut >= 3);

            // A newer key: the pass of the text before is dropped, nothing of it shown.
            f->FilterEdit->setText(QStringLiteral("д"));
            QTest::keyClick(f->FilterEdit, Qt::Key_Return);
            QVERIFY(f->QuickFilterRunning());
            f->FilterEdit->setText(QStringLiteral("о"));
            QVERIFY(!f->QuickFilterRunning());
            QCOMPARE(ids(ds), expected(QStringLiteral("«")));
            QTRY_COMPARE_WITH_TIMEOUT(ids(ds), expected(QStringLiteral("о")), 5000);
            QVERIFY(!f->QuickFilterRunning());

            // Re-read, then closed, during a pass: the list ends with the newest text's files.
            f->FilterEdit->setText(QStringLiteral("д"));
            QTest::keyClick(f->FilterEdit, Qt::Key_Return);
            QVERIFY(f->QuickFilterRunning());
            ds->Close();
            ds->Open();
            QTRY_VERIFY_WITH_TIMEOUT(!f->QuickFilterRunning(), 5000);
            QCOMPARE(ids(ds), expected(QStringLiteral("д")));
            f->FilterEdit->setText(QStringLiteral("о"));
            QTest::keyClick(f->FilterEdit, Qt::Key_Return);
            QVERIFY(f->QuickFilterRunning());
            ds->Close();
            QTRY_VERIFY_WITH_TIMEOUT(!f->QuickFilterRunning(), 5000);
            ds->Open();
            QCOMPARE(ids(ds), expected(QStringLiteral("о")));
            f->FilterEdit->setText(QStringLiteral("1"));
            QTest::keyClick(f->FilterEdit, Qt::Key_Return);
            QVERIFY(f->QuickFilterRunning()); // the window closes with the pass under way
        });
        QTest::qWait(50);
    }

    // Naming rules at creation; the layout is kept per hosting window class.
    void columnsAndLayout()
    {
        withViewer([&](TRep *rep) {
            TDBGridEh *grid = rep->fFiles1->dbgFileList;
            TColumnEh *adv3 = grid->Columns().FindColumnByName(QStringLiteral("Adv_Str3"));
            QVERIFY(adv3);
            QVERIFY(adv3->Visible());
            QCOMPARE(adv3->Title().Caption(), QStringLiteral("Договор аренды"));
            // A new business names no extra column: its hidden rules remove them.
            QVERIFY(!grid->Columns().FindColumnByName(QStringLiteral("Adv_Str4")));
            QVERIFY(!grid->Columns().FindColumnByName(QStringLiteral("FIO"))); // removed, not hidden
            TColumnEh *size = grid->Columns().FindColumnByName(QStringLiteral("FileSize"));
            QVERIFY(size && !size->Visible());
            TColumnEh *workType = grid->Columns().FindColumnByName(QStringLiteral("WorkTypeName"));
            QVERIFY(workType);
            QCOMPARE(workType->Tag(), MULTI_VALUE_TAG);
            QCOMPARE(grid->Columns().FindColumnByName(QStringLiteral("Subj"))->Title().Caption(), QStringLiteral("Email|Тема"));
            TField *dc2 = rep->fFiles1->cdsFileList->FieldByName(QStringLiteral("DC2"));
            QCOMPARE(dc2->DisplayFormat(), QStringLiteral("yyyy-mm-dd hh:nn"));
            QCOMPARE(dc2->AsDateTime(), QDateTime(QDate(2026, 1, 1), QTime(0, 0)));
            QCOMPARE(grid->Columns().FindColumnByName(QStringLiteral("Comment"))->Width(), 120);
            grid->Columns().FindColumnByName(QStringLiteral("Comment"))->SetWidth(222);
        });
        // Another window class keeps its own layout; the viewer's comes back.
        {
            QMainWindow other;
            auto *frame = new TfFiles(&other);
            QCOMPARE(frame->LayoutKey(), REG_ROOT_KEY + QStringLiteral("\\QMainWindow\\TfFiles"));
            QCOMPARE(frame->dbgFileList->Columns().FindColumnByName(QStringLiteral("Comment"))->Width(), 120);
        }
        withViewer([&](TRep *rep) {
            QCOMPARE(rep->fFiles1->dbgFileList->Columns().FindColumnByName(QStringLiteral("Comment"))->Width(), 222);
            rep->fFiles1->dbgFileList->Columns().FindColumnByName(QStringLiteral("Comment"))->SetWidth(120);
        });
    }

    // Bold for unread, red for isAutoLong, white on the highlight when chosen; the icon and
    // the indent in the name columns.
    void drawing()
    {
        withViewer([&](TRep *rep) {
            TfFiles *f = rep->fFiles1;
            TDBGridEh *grid = f->dbgFileList;
            TDataSet *ds = f->cdsFileList;
            const int longRow = ds->RowOfBookmark((ds->Locate(QStringLiteral("id_File"), m_unreadLong), ds->GetBookmark()));
            const int readRow = ds->RowOfBookmark((ds->Locate(QStringLiteral("id_File"), m_read), ds->GetBookmark()));
            QVERIFY(longRow >= 0 && readRow >= 0);
            QVERIFY(ds->Locate(QStringLiteral("id_File"), 112)); // the current row is drawn chosen
            TColumnEh *comment = grid->Columns().FindColumnByName(QStringLiteral("Comment"));
            TColumnEh *orig = grid->Columns().FindColumnByName(QStringLiteral("OrigName"));
            const QPalette pal = grid->palette();

            auto look = f->CellLookAt(longRow, comment, false);
            QVERIFY(look.Font.bold());
            QCOMPARE(look.Background, QColor(255, 0, 0));
            QCOMPARE(look.TextLeft, 0);
            QCOMPARE(look.TextTop, 2);
            look = f->CellLookAt(longRow, comment, true);
            QVERIFY(look.Font.bold());
            QCOMPARE(look.Background, pal.color(QPalette::Highlight));
            QCOMPARE(look.TextColor, QColor(Qt::white));
            look = f->CellLookAt(readRow, comment, false);
            QVERIFY(!look.Font.bold());
            QCOMPARE(look.Background, pal.color(QPalette::Base));

            // No extension: no icon, the name still starts 21 pixels in.
            look = f->CellLookAt(longRow, orig, false);
            QVERIFY(!look.HasIcon);
            QCOMPARE(look.TextLeft, 21);
            QCOMPARE(look.TextTop, 0);
            QCOMPARE(look.Text, QStringLiteral("Справка"));
            look = f->CellLookAt(readRow, orig, false);
            QCOMPARE(look.HasIcon, !GetFileIcon(QStringLiteral(".PDF")).isNull());
            QCOMPARE(look.TextLeft, 21);

            // What the grid really paints: the red row, away from the current one.
            grid->scrollTo(grid->model()->index(longRow, 0));
            QCoreApplication::processEvents();
            const QImage image = grid->viewport()->grab().toImage();
            const QRect cell = grid->CellRect(longRow, grid->Columns().FindColumnByName(QStringLiteral("id_File")));
            QVERIFY(!cell.isEmpty() && image.rect().contains(cell));
            QCOMPARE(image.pixelColor(cell.right() - 2, cell.top()), QColor(255, 0, 0));

            // A click shows the cell's text as the hint.
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
            QCOMPARE(grid->toolTip(), QString::number(m_unreadLong));
        });
    }

    // A saved file becomes current; a file that left the list keeps the row number, or the
    // last row when the list got shorter.
    void recordSaved()
    {
        const int gone = file(0, QStringLiteral("z1.doc"), QString());
        const int goneLast = file(0, QStringLiteral("z2.doc"), QString()); // the largest id
        withViewer([&](TRep *rep) {
            TfFiles *f = rep->fFiles1;
            TDataSet *ds = f->cdsFileList;
            ds->SetIndexFieldNames(QStringLiteral("id_File"));
            ui::SendMessage(f, ui::WM_RECORDSAVED, m_read, 0);
            QCOMPARE(ds->FieldByName(QStringLiteral("id_File"))->AsInteger(), m_read);

            QVERIFY(ds->Locate(QStringLiteral("id_File"), gone));
            const int recNo = ds->RecNo();
            m_server->exec(QStringLiteral("UPDATE Files SET Deleted = 1 WHERE id_File = ?"), {gone});
            ui::SendMessage(f, ui::WM_RECORDSAVED, gone, 0);
            QCOMPARE(ds->RecNo(), recNo);
            QCOMPARE(ds->FieldByName(QStringLiteral("id_File"))->AsInteger(), goneLast);

            m_server->exec(QStringLiteral("UPDATE Files SET Deleted = 1 WHERE id_File = ?"), {goneLast});
            ui::SendMessage(f, ui::WM_RECORDSAVED, goneLast, 0);
            QCOMPARE(ds->RecNo(), ds->RecordCount());
            QCOMPARE(ids(ds), m_all);
        });
    }

    // An unusable fragment: an empty list, no box (the answerer is strict), a line in the log.
    void unusableFragment()
    {
        const int before = ClientSandbox::logLines().size();
        withViewer([&](TRep *rep) {
            QVERIFY(!rep->fFiles1->cdsFileList->Active());
            QCOMPARE(rep->fFiles1->dbgFileList->model()->rowCount(), 0);
            QCOMPARE(m_main->texts.last(), QStringLiteral("Выбрано 0 файлов"));
            QVERIFY(!rep->fFiles1->aSave->isEnabled());
        }, QStringLiteral("AND 1=1; DROP TABLE Files"));
        const QStringList lines = ClientSandbox::logLines();
        QCOMPARE(lines.size(), before + 1);
        QVERIFY2(lines.first().contains(QStringLiteral("Список файлов не загружен")), qPrintable(lines.first()));
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    // The keys act within their frame: two frames in one window never make them ambiguous.
    void shortcutsStayInTheirFrame()
    {
        QWidget window;
        auto *a = new TfFiles(&window);
        auto *b = new TfFiles(&window);
        auto *layout = new QHBoxLayout(&window);
        layout->addWidget(a);
        layout->addWidget(b);
        a->RefreshList(false, QStringLiteral(""), QVariant(), true);
        b->RefreshList(false, QStringLiteral(""), QVariant(), true);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        b->dbgFileList->setFocus();
        QTest::keyClick(b->dbgFileList, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(b->dbgFileList->Selection().Rows().Count(), m_all.size());
        QCOMPARE(a->dbgFileList->Selection().Rows().Count(), 0);
        // The menu: the copy item's own text, the order of the commands.
        QStringList texts;
        for (QAction *act : b->pmFile->actions())
            texts << (act->isSeparator() ? QStringLiteral("-") : act->text());
        QCOMPARE(texts.first(), QStringLiteral("Копировать значение ячейки"));
        QCOMPARE(texts.last(), QStringLiteral("Удалить файл"));
        QCOMPARE(texts.count(QStringLiteral("-")), 5);
    }

    // "Редактировать файл" (also the double click) and "Копировать файл" open the current
    // record's card, the copy as a new record; the card's save comes back to the frame, which
    // re-reads the saved row.
    void cardCommandsOpenTheCard()
    {
        auto openCard = [] {
            TFileProp *found = nullptr;
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *card = qobject_cast<TFileProp *>(w); card && card->isVisible())
                    found = card;
            return QPointer<TFileProp>(found);
        };
        withViewer([&](TRep *rep) {
            TfFiles *f = rep->fFiles1;
            TDataSet *ds = f->cdsFileList;
            QVERIFY(ds->Locate(QStringLiteral("id_File"), m_read));
            emit f->dbgFileList->dblClick();
            QPointer<TFileProp> card = openCard();
            QVERIFY(card);
            QCOMPARE(card->FileId(), m_read);
            QCOMPARE(card->NotifyWnd(), f);
            ClientSandbox::typeText(card->edDocNum, QStringLiteral("К-77"));
            card->btnOk->click();
            QTRY_VERIFY(!card);
            QTRY_COMPARE(ds->FieldByName(QStringLiteral("DocNum"))->AsString(), QStringLiteral("К-77"));
            QCOMPARE(ds->FieldByName(QStringLiteral("id_File"))->AsInteger(), m_read);

            f->aFileCopy->trigger();
            card = openCard();
            QVERIFY(card);
            QCOMPARE(card->FileId(), -1);
            QCOMPARE(card->NotifyWnd(), f);
            QCOMPARE(card->fieldValue(QStringLiteral("DocNum")).toString(), QStringLiteral("К-77"));
            card->btnCancel->click();
            QTRY_VERIFY(!card);
        });
        QCOMPARE(m_server->value(QStringLiteral("SELECT COUNT(*) FROM Files WHERE DocNum = 'К-77'")).toInt(), 1);
    }
};

QTEST_MAIN(TestArchiveFiles)
#include "tst_archive_files.moc"
