// The file list's commands against a real server on 127.0.0.1: the chosen-file rule, the
// questions, deleting, read marks, the buffer, saving one and several files, mailing and the
// clipboard. Boxes, file dialogs and started programs go through ScriptedUi.

#include "archive/FileCommands.h"
#include "core/FileListQuery.h"
#include "core/uDM.h"
#include "support/ClientSandbox.h"
#include "support/FakePrograms.h"
#include "support/ScriptedUi.h"
#include "support/TestServer.h"

#include "base/Exception.h"
#include "dataset/TClientDataSet.h"
#include "dataset/TParam.h"
#include "dataset/TRxMemoryData.h"
#include "grid/TDBGridEh.h"
#include "remote/TSocketConnection.h"
#include "ui/Clipboard.h"
#include "ui/Dialogs.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTest>

#include <memory>

namespace {

// The user the server is given in init and the credentials every login of this file uses.
const QString kLogin = QStringLiteral("anna");
const QString kPassword = QStringLiteral("пароль-1");
// A fixed moment handed to the file commands in init, so the stamp they put into taken names is
// known in advance: its date, then the time with hyphens, then the milliseconds after a dot.
const QDateTime kClock(QDate(2026, 3, 31), QTime(14, 5, 9, 250));

// A file that cannot be opened yields a marker text rather than empty bytes, so a missing file
// never matches an expected content.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Creates or truncates the file with the three bytes "old"; true only when the open and the whole
// write both succeed. saveSeveral checks these bytes afterwards to prove a taken file was never
// overwritten.
bool touch(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("old") == 3;
}

// Runs the body and returns the message of an Exception it throws, or the "<no error>" marker when
// it returns normally; other exception types pass through to the caller.
QString messageOf(const std::function<void()> &body)
{
    try {
        body();
    } catch (const Exception &e) {
        return e.Message();
    }
    return QStringLiteral("<no error>");
}

} // namespace

// Each test gets a fresh sandbox, server, logged-in data module, open twelve-row file list and
// grid from init, and cleanup destroys them again, so no test sees another's deletions, buffer or
// files.
class TestArchiveCommands : public QObject
{
    Q_OBJECT

    std::unique_ptr<ClientSandbox> m_sandbox;
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TDM> m_dm;
    std::unique_ptr<TClientDataSet> m_ds;
    std::unique_ptr<TDBGridEh> m_grid;
    // The business id returned by the server; files are added under it and the list's "@id_NS"
    // parameter selects it.
    int m_ns = 0;
    // The fixture: three named files, then nine "Файл N.txt", twelve in all.
    int m_report = 0;   // CalcName "Отчет.pdf"
    int m_contract = 0; // CalcName empty, OrigName "Договор.docx"
    int m_act = 0;      // CalcName "Акт", no extension
    // Ids in order of creation: 0 is the report, 1 the contract, 2 the act, and index k from 3 on
    // is "Файл k+1.txt", so at(5) is "Файл 6.txt" and at(11) "Файл 12.txt".
    QList<int> m_ids;

    // Creates the row on the server, uploads the content under origName through the data module,
    // then writes CalcName straight into the server's database. A failed update stops the whole
    // run, since every later check depends on these names.
    int addFile(const QString &calcName, const QString &origName, const QByteArray &content)
    {
        const int id = m_server->addFile(m_ns);
        QBuffer source;
        source.setData(content);
        source.open(QIODevice::ReadOnly);
        m_dm->UploadFile(id, origName, &source);
        QSqlQuery q(m_server->db());
        q.prepare(QStringLiteral("UPDATE Files SET CalcName = ? WHERE id_File = ?"));
        // An empty name is stored as NULL, which is what makes FileNameOf fall back to OrigName
        // for the contract.
        q.addBindValue(calcName.isEmpty() ? QVariant() : QVariant(calcName));
        q.addBindValue(id);
        if (!q.exec())
            qFatal("fixture: CalcName");
        m_ids << id;
        return id;
    }

    // Bundles the dataset with the grid, which fills both remaining places; deleteFiles checks
    // that the question box's owner is this grid.
    FileListRef list() const { return {m_ds.get(), m_grid.get(), m_grid.get()}; }

    void go(int id) { QVERIFY(m_ds->Locate(QStringLiteral("id_File"), id)); }
    int current() const { return m_ds->FieldByName(QStringLiteral("id_File"))->AsInteger(); }
    // Each id is made current and its bookmark added to the grid's chosen rows; the last id in the
    // list stays current, which markRead changes afterwards on purpose.
    void choose(std::initializer_list<int> ids)
    {
        for (int id : ids) {
            go(id);
            m_grid->Selection().Rows().Add(m_ds->GetBookmark());
        }
    }
    // Asks the server itself for the buffer's count, independent of the list and of the
    // BuffCountChanged signal.
    int buffCount() { return m_dm->rsCA->AppServer().Call(QStringLiteral("VX_BuffCnt")).toInt(); }
    QString folder(const QString &name)
    {
        // The folder is made under the sandbox, so saved files never leave it; an existing folder
        // is reused.
        const QString path = m_sandbox->filePath(name);
        QDir().mkpath(path);
        return path;
    }

private slots:
    // Qt's test mode points the standard locations at test folders, so the tests never touch the
    // user's real settings.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init();
    void cleanup();

    void saveFilter_data();
    void saveFilter();
    void uniqueNames();
    void statusAndQuestions();
    void questionsShortenLongNames_data();
    void questionsShortenLongNames();
    void deleteFiles();
    void markRead();
    void buffer();
    void alwaysStepsAfterAnError();
    void saveOne();
    void saveSeveral();
    void mail();
    void mailProgramMissing();
    void clipboard();
};

void TestArchiveCommands::init()
{
    // Order matters: the server must be started before the login can use its port, and the
    // temporary folder must be set before any command fetches files, since the mail tests expect
    // them there.
    m_sandbox = std::make_unique<ClientSandbox>();
    QVERIFY(m_sandbox->isValid());
    m_server = std::make_unique<TestServer>();
    m_ns = m_server->addBusiness(QStringLiteral("Ромашка"));
    m_server->addUser(kLogin, kPassword, false, {m_ns});
    m_server->start();

    m_dm = std::make_unique<TDM>();
    const QString tmp = m_sandbox->filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(tmp));
    m_dm->TmpFolder = tmp;
    QVERIFY(ClientSandbox::logIn(*m_dm, m_server->port(), kLogin, kPassword));

    // init runs before every test, so the ids of the previous test's fixture are dropped first.
    m_ids.clear();
    m_report = addFile(QStringLiteral("Отчет.pdf"), QStringLiteral("orig-report.pdf"), "report");
    m_contract = addFile(QString(), QStringLiteral("Договор.docx"), "contract");
    m_act = addFile(QStringLiteral("Акт"), QStringLiteral("act"), "act");
    // Nine more files, "Файл 4.txt" to "Файл 12.txt", each holding its number as text; with the
    // three above this gives the twelve rows checked below.
    for (int i = 4; i <= 12; ++i)
        addFile(QStringLiteral("Файл %1.txt").arg(i), QStringLiteral("f%1.txt").arg(i), QByteArray::number(i));

    m_ds = std::make_unique<TClientDataSet>();
    // The list reads through the data module's connection, for this user and business, with
    // "@OnlyNAN" off so all twelve files are returned.
    m_ds->SetRemoteServer(m_dm->rsCA);
    DeclareFileList(m_ds.get());
    m_ds->Params().ParamByName(QStringLiteral("@ID_User"))->SetValue(m_dm->IdUser);
    m_ds->Params().ParamByName(QStringLiteral("@id_NS"))->SetValue(m_ns);
    m_ds->Params().ParamByName(QStringLiteral("@OnlyNAN"))->SetValue(false);
    m_ds->Open();
    QCOMPARE(m_ds->RecordCount(), 12);
    m_grid = std::make_unique<TDBGridEh>();
    m_grid->SetDataSet(m_ds.get());
    // Every stamp the commands build in this test uses kClock; cleanup hands back an empty
    // function.
    SetFileCommandsClock([] { return kClock; });
}

void TestArchiveCommands::cleanup()
{
    // Teardown runs opposite to setup: the clock first, the grid before the dataset it shows, and
    // the connection closed and its session forgotten before the data module and the server are
    // destroyed.
    SetFileCommandsClock({});
    m_grid.reset();
    m_ds.reset();
    if (m_dm) {
        m_dm->rsCA->Close();
        m_dm->rsCA->ForgetSession();
    }
    m_dm.reset();
    m_server.reset();
    m_sandbox.reset();
}

// The types offered for a name: the extension with ")" is looked for in the labels only.
void TestArchiveCommands::saveFilter_data()
{
    // A filter is "label|pattern" pairs joined by "|", always starting with all files; index is
    // the pair to preselect counting from 1, so 2 means the matching type and 1 only all files.
    // "a.DOC" yields only the Word entry whose label holds "(*.doc)", not "(*.docx)".
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("index");
    const QString all = QStringLiteral("Все файлы (*.*)|*.*");
    QTest::newRow("pdf") << QStringLiteral("Отчет.pdf") << all + QStringLiteral("|Adobe Acrobar (*.pdf)|*.pdf") << 2;
    QTest::newRow("doc is not docx") << QStringLiteral("a.DOC") << all + QStringLiteral("|Microsoft Word (*.doc)|*.doc") << 2;
    QTest::newRow("jpg") << QStringLiteral("фото.jpg") << all + QStringLiteral("|Изобржения (*.jpg)|*.jpg") << 2;
    QTest::newRow("unknown type") << QStringLiteral("a.txt") << all << 1;
    QTest::newRow("no extension: every label")
        << QStringLiteral("Акт")
        << all + QStringLiteral("|Все файлы (*.*)|*.*|Microsoft Word (*.doc)|*.doc|Microsoft Word 2007 (*.docx)|*.docx|"
                                "Microsoft Excel 97-2003 (*.xls)|*.xls|Microsoft Excel 2007 (*.xlsx)|*.xlsx|"
                                "Adobe Acrobar (*.pdf)|*.pdf|Изобржения (*.bmp)|*.bmp|Изобржения (*.gif)|*.gif|"
                                "Изобржения (*.jpg)|*.jpg")
        << 2;
}

void TestArchiveCommands::saveFilter()
{
    QFETCH(QString, name);
    QFETCH(QString, filter);
    QFETCH(int, index);
    // Starts at -1 so a call that leaves the index unset fails the comparison.
    int got = -1;
    QCOMPARE(SaveDialogFilter(name, &got), filter);
    QCOMPARE(got, index);
}

// A taken name gets the stamp before its own extension, never in the folder part; a taken
// stamped name gets a counter.
void TestArchiveCommands::uniqueNames()
{
    // Traced: a free name comes back as is; once taken, the stamp goes before ".pdf"; with the
    // stamped name and its " (2)" both taken, " (3)" follows. The folder "архив.pdf" shows the
    // extension is taken from the file name only. A name without an extension gets the stamp
    // ending at the seconds, without milliseconds.
    const QString plain = folder(QStringLiteral("plain"));
    QCOMPARE(UniqueTargetPath(plain, QStringLiteral("Отчет.pdf"), kClock), plain + QStringLiteral("/Отчет.pdf"));
    QVERIFY(touch(plain + QStringLiteral("/Отчет.pdf")));
    QCOMPARE(UniqueTargetPath(plain, QStringLiteral("Отчет.pdf"), kClock),
             plain + QStringLiteral("/Отчет 2026-03-31 14-05-09.250.pdf"));
    QVERIFY(touch(plain + QStringLiteral("/Отчет 2026-03-31 14-05-09.250.pdf")));
    QVERIFY(touch(plain + QStringLiteral("/Отчет 2026-03-31 14-05-09.250 (2).pdf")));
    QCOMPARE(UniqueTargetPath(plain, QStringLiteral("Отчет.pdf"), kClock),
             plain + QStringLiteral("/Отчет 2026-03-31 14-05-09.250 (3).pdf"));

    const QString dotted = folder(QStringLiteral("архив.pdf"));
    QVERIFY(touch(dotted + QStringLiteral("/Отчет.pdf")));
    QCOMPARE(UniqueTargetPath(dotted, QStringLiteral("Отчет.pdf"), kClock),
             dotted + QStringLiteral("/Отчет 2026-03-31 14-05-09.250.pdf"));

    QVERIFY(touch(plain + QStringLiteral("/Акт")));
    QCOMPARE(UniqueTargetPath(plain, QStringLiteral("Акт"), kClock), plain + QStringLiteral("/Акт 2026-03-31 14-05-09"));
}

// The status text and the questions follow the same rule: whole list, rows one by one,
// else the current row.
void TestArchiveCommands::statusAndQuestions()
{
    // With no chosen rows the current row counts as one file, so the texts name that file.
    go(m_contract);
    QCOMPARE(FileSelectionStatusText(m_grid.get()), QStringLiteral("Выбран 1 файл"));
    QCOMPARE(ChosenKindOf(m_grid.get()), ChosenKind::Current);
    QCOMPARE(FileNameOf(m_ds.get()), QStringLiteral("Договор.docx")); // OrigName when CalcName is empty
    QCOMPARE(DeleteQuestionText(ChosenKind::Current, 1, FileNameOf(m_ds.get())),
             QStringLiteral("Удалить файл Договор.docx?"));
    QCOMPARE(BuffOutQuestionText(ChosenKind::Current, 1, QStringLiteral("Акт")),
             QStringLiteral("Убрать из буфера файл Акт?"));
    // For one file the mail subject is the file name itself; for many it becomes "Отправка N
    // файлов".
    QCOMPARE(MailSubjectText(ChosenKind::Current, 1, QStringLiteral("Акт")), QStringLiteral("Акт"));

    choose({m_report, m_act});
    QCOMPARE(ChosenCount(m_grid.get(), m_ds.get()), 2);
    QCOMPARE(FileSelectionStatusText(m_grid.get()), QStringLiteral("Выбрано 2 файлов"));
    QCOMPARE(BuffOutQuestionText(ChosenKind::Rows, 2, QStringLiteral("Акт")),
             QStringLiteral("Убрать из буфера 2 файлов?"));

    // Selecting all switches to the whole-list kind, counted from the dataset: 12 files.
    m_grid->Selection().SelectAll();
    QCOMPARE(ChosenKindOf(m_grid.get()), ChosenKind::WholeList);
    QCOMPARE(FileSelectionStatusText(m_grid.get()), QStringLiteral("Выбрано 12 файлов"));
    QCOMPARE(MailSubjectText(ChosenKind::WholeList, 12, QStringLiteral("Акт")), QStringLiteral("Отправка 12 файлов"));

    // An empty list and a grid without an open dataset.
    m_grid->Selection().Clear();
    // An open dataset with no rows and then a closed one both count as zero chosen files.
    TClientDataSet empty;
    empty.AddField(QStringLiteral("id_File"), ftInteger);
    empty.CreateDataSet();
    m_grid->SetDataSet(&empty);
    QCOMPARE(FileSelectionStatusText(m_grid.get()), QStringLiteral("Выбрано 0 файлов"));
    empty.Close();
    QCOMPARE(FileSelectionStatusText(m_grid.get()), QStringLiteral("Выбрано 0 файлов"));
    // The local dataset dies when the test returns, so the grid is pointed back at the fixture's
    // list.
    m_grid->SetDataSet(m_ds.get());
}

// No does nothing; Yes deletes the chosen files and the list stays on the row number.
// A question naming a file keeps the name's start and end and its own "?" however long the name.
void TestArchiveCommands::questionsShortenLongNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("whole");
    QTest::newRow("short") << QStringLiteral("Договор.docx") << true;
    // Seventy characters are shown whole, seventy-one are shortened.
    QTest::newRow("at the limit") << QString(70, u'д') << true;
    QTest::newRow("one over") << QString(71, u'д') << false;
    QTest::newRow("255 characters")
        << (QStringLiteral("Начало ") + QString(241, u'ж') + QStringLiteral(" конец.pdf")).left(255) << false;
}

void TestArchiveCommands::questionsShortenLongNames()
{
    QFETCH(QString, name);
    QFETCH(bool, whole);
    // A name that fits is also returned unchanged by ui::ShortName.
    if (whole)
        QCOMPARE(ui::ShortName(name), name);
    const QList<std::pair<QString, QString>> questions{
        {QStringLiteral("Удалить файл "), DeleteQuestionText(ChosenKind::Current, 1, name)},
        {QStringLiteral("Убрать из буфера файл "), BuffOutQuestionText(ChosenKind::Current, 1, name)},
    };
    for (const auto &[prefix, text] : questions) {
        QVERIFY(text.startsWith(prefix));
        QVERIFY(text.endsWith(u'?'));
        // The name as shown, between the prefix and the final "?".
        const QString shown = text.mid(prefix.size()).chopped(1);
        if (whole) {
            QCOMPARE(shown, name);
            continue;
        }
        // A shortened name is 60 to 70 characters long, holds an ellipsis and keeps the first and
        // last 25 characters of the original.
        QVERIFY2(shown.size() <= 70, qPrintable(QString::number(shown.size())));
        QVERIFY(shown.size() >= 60);
        QVERIFY(shown.contains(QStringLiteral("…")));
        QVERIFY(shown.startsWith(name.left(25)));
        QVERIFY(shown.endsWith(name.right(25)));
    }
}

void TestArchiveCommands::deleteFiles()
{
    ScriptedUi ui(ScriptedUi::Strict);
    go(m_contract);
    // The contract's row number; after the delete the list should stand on the same number, now
    // holding the next file.
    const int row = m_ds->RecNo();
    ui.answer(ui::mrNo, QStringLiteral("Удалить файл Договор.docx?"));
    DeleteFiles(list());
    QCOMPARE(m_ds->RecordCount(), 12);
    const ui::MessageRequest &asked = ui.messages().constLast();
    QCOMPARE(asked.caption, QStringLiteral("Подтвердите удаление"));
    QCOMPARE(asked.buttons, ui::Buttons::YesNo);
    QCOMPARE(asked.icon, ui::Icon::Question);
    QCOMPARE(asked.owner, m_grid.get());

    ui.answer(ui::mrYes, QStringLiteral("Удалить файл Договор.docx?"));
    DeleteFiles(list());
    QCOMPARE(m_ds->RecordCount(), 11);
    QVERIFY(!m_ds->Locate(QStringLiteral("id_File"), m_contract));
    QCOMPARE(m_ds->RecNo(), row);

    // Two rows chosen, the current one among them: the last row when the list got shorter.
    m_ds->Last();
    const int last = current();
    choose({m_act, last});
    ui.answer(ui::mrYes, QStringLiteral("Удалить 2 файлов?"));
    DeleteFiles(list());
    QCOMPARE(m_ds->RecordCount(), 9);
    QCOMPARE(m_ds->RecNo(), 9);
    QVERIFY(!m_ds->Locate(QStringLiteral("id_File"), m_act));
    QVERIFY(!m_ds->ControlsDisabled());

    // Whole list chosen and No answered: all nine rows stay.
    m_grid->Selection().Clear();
    m_grid->Selection().SelectAll();
    ui.answer(ui::mrNo, QStringLiteral("Удалить 9 файлов?"));
    DeleteFiles(list());
    QCOMPARE(m_ds->RecordCount(), 9);
}

// Read marks for the chosen rows: bold rows turn regular after the re-read, the current file
// stays current.
void TestArchiveCommands::markRead()
{
    // Moves the current row to the file and reads its read mark; 0 means unread.
    auto xVers = [&](int id) {
        go(id);
        return m_ds->FieldByName(QStringLiteral("xVers"))->AsInteger();
    };
    QCOMPARE(xVers(m_report), 0);
    QCOMPARE(xVers(m_act), 0);
    choose({m_report, m_act});
    // The current file is outside the chosen rows, so the test shows marks go to chosen rows only
    // and the current file is put back.
    go(m_contract);
    MarkRead(list());
    QCOMPARE(current(), m_contract);
    QVERIFY(!m_ds->ControlsDisabled());
    QVERIFY(xVers(m_report) != 0);
    QVERIFY(xVers(m_act) != 0);
    QCOMPARE(xVers(m_contract), 0);
}

// In and out of the buffer: the count changes at once, the list is not re-read.
void TestArchiveCommands::buffer()
{
    ScriptedUi ui(ScriptedUi::Strict);
    // Each emission carries the new count as its first argument.
    QSignalSpy counts(m_dm.get(), &TDM::BuffCountChanged);
    choose({m_report, m_act});
    AddToBuffer(list(), true);
    QCOMPARE(buffCount(), 2);
    QCOMPARE(counts.constLast().at(0).toInt(), 2);
    // Adding does not re-read the list; it still has twelve rows.
    QCOMPARE(m_ds->RecordCount(), 12);

    ui.answer(ui::mrNo, QStringLiteral("Убрать из буфера 2 файлов?"));
    AddToBuffer(list(), false);
    QCOMPARE(buffCount(), 2);
    QCOMPARE(ui.messages().constLast().caption, QStringLiteral("Подтвердите удаление из буфера"));
    QCOMPARE(ui.messages().constLast().icon, ui::Icon::Question);

    // Answered without text: this answer takes the next question whatever it says.
    ui.answer(ui::mrYes);
    AddToBuffer(list(), false);
    QCOMPARE(buffCount(), 0);
    QCOMPARE(counts.constLast().at(0).toInt(), 0);
}

// A server error in the middle of a walk ends the command, but the files before it stay
// handled, the list is re-read (deleting) or the count refreshed (buffer), and the list's
// controls work again.
void TestArchiveCommands::alwaysStepsAfterAnError()
{
    ScriptedUi ui(ScriptedUi::Strict);
    // "Файл 7.txt", removed straight from the server's tables, chunks first, so the list still
    // shows it but any command on it fails on the server.
    const int gone = m_ids.at(6);
    QSqlQuery q(m_server->db());
    QVERIFY(q.exec(QStringLiteral("DELETE FROM FileChunks WHERE id_File = %1").arg(gone)));
    QVERIFY(q.exec(QStringLiteral("DELETE FROM Files WHERE id_File = %1").arg(gone)));

    QSignalSpy counts(m_dm.get(), &TDM::BuffCountChanged);
    // The walk goes report, vanished file, act: it stops at the second, so only the report reaches
    // the buffer, the count becomes 1 and the signal fires once.
    choose({m_report, gone, m_act});
    QVERIFY(messageOf([&] { AddToBuffer(list(), true); }) != QStringLiteral("<no error>"));
    QCOMPARE(buffCount(), 1);
    QCOMPARE(counts.size(), 1);
    QCOMPARE(counts.constLast().at(0).toInt(), 1);
    QVERIFY(!m_ds->ControlsDisabled());

    ui.answer(ui::mrYes, QStringLiteral("Удалить 3 файлов?"));
    QVERIFY(messageOf([&] { DeleteFiles(list()); }) != QStringLiteral("<no error>"));
    QVERIFY(!m_ds->ControlsDisabled());
    // From twelve rows the report is deleted and the vanished file is already gone, leaving ten;
    // the act, after the error, remains.
    QCOMPARE(m_ds->RecordCount(), 10); // re-read: the report and the vanished file are gone
    QVERIFY(!m_ds->Locate(QStringLiteral("id_File"), m_report));
    QVERIFY(m_ds->Locate(QStringLiteral("id_File"), m_act));
}

// One file: the dialog's request, the download to the chosen path; cancel calls nothing.
void TestArchiveCommands::saveOne()
{
    ScriptedUi ui(ScriptedUi::Strict);
    const QString target = folder(QStringLiteral("out")) + QStringLiteral("/мой.pdf");
    go(m_report);
    // The scripted dialog returns this path, so the download goes there instead of the offered
    // name.
    ui.answerFile(target);
    SaveFiles(list());
    QCOMPARE(ui.fileDialogs().size(), 1);
    const ui::FileDialogRequest &r = ui.fileDialogs().constFirst();
    QCOMPARE(r.kind, ui::FileDialogKind::Save);
    QCOMPARE(r.fileName, QStringLiteral("Отчет.pdf"));
    // Default extension and filter come from CalcName "Отчет.pdf", not from the uploaded OrigName.
    QCOMPARE(r.defaultExt, QStringLiteral(".pdf"));
    QCOMPARE(r.filter, QStringLiteral("Все файлы (*.*)|*.*|Adobe Acrobar (*.pdf)|*.pdf"));
    QCOMPARE(r.filterIndex, 2);
    QCOMPARE(readAll(target), QByteArray("report"));
    QVERIFY(ui.shellRequests().isEmpty()); // the saved file is not opened

    go(m_act);
    // An empty answer is a cancel. The act has no extension, so no default extension is offered
    // and the filter index is still 2.
    ui.answerFile(QString());
    SaveFiles(list());
    QCOMPARE(ui.fileDialogs().constLast().defaultExt, QString());
    QCOMPARE(ui.fileDialogs().constLast().filterIndex, 2);
}

// Several files into a folder: stamps land in the names, a taken stamped name gets a counter,
// a refused download is skipped and the next file follows.
void TestArchiveCommands::saveSeveral()
{
    ScriptedUi ui(ScriptedUi::Strict);
    // A dotted folder name and three taken files: the report needs the stamp and " (2)", the act a
    // stamp ending at the seconds, the contract's name is free.
    const QString dir = folder(QStringLiteral("папка.pdf"));
    QVERIFY(touch(dir + QStringLiteral("/Отчет.pdf")));
    QVERIFY(touch(dir + QStringLiteral("/Отчет 2026-03-31 14-05-09.250.pdf")));
    QVERIFY(touch(dir + QStringLiteral("/Акт")));
    const int refused = m_ids.at(5); // "Файл 6.txt", deleted by someone else meanwhile
    QSqlQuery q(m_server->db());
    // The Deleted flag makes the server refuse this file's download.
    QVERIFY(q.exec(QStringLiteral("UPDATE Files SET Deleted = 1 WHERE id_File = %1").arg(refused)));

    choose({m_report, m_act, refused, m_contract});
    ui.answerFile(dir);
    ui.answer(ui::mrOk); // the refused download's own box
    SaveFiles(list());
    const ui::FileDialogRequest &r = ui.fileDialogs().constFirst();
    QCOMPARE(r.kind, ui::FileDialogKind::Folder);
    // The caption counts all four chosen files, the refused one included.
    QCOMPARE(r.caption, QStringLiteral("Куда сохранить 4 файлов?"));
    QCOMPARE(r.startFolder, QDir::homePath());
    QCOMPARE(readAll(dir + QStringLiteral("/Отчет 2026-03-31 14-05-09.250 (2).pdf")), QByteArray("report"));
    QCOMPARE(readAll(dir + QStringLiteral("/Акт 2026-03-31 14-05-09")), QByteArray("act"));
    QCOMPARE(readAll(dir + QStringLiteral("/Договор.docx")), QByteArray("contract"));
    QCOMPARE(readAll(dir + QStringLiteral("/Отчет.pdf")), QByteArray("old"));
    QVERIFY(!QFile::exists(dir + QStringLiteral("/Файл 6.txt")));
    QVERIFY(!m_ds->ControlsDisabled());

    ui.answerFile(QString()); // cancel: nothing is fetched
    SaveFiles(list());
    // Three touched plus three saved files; the cancelled dialog adds none.
    QCOMPARE(QDir(dir).entryList(QDir::Files).size(), 6);
}

// The mail: its program's argument list, one attachment per fetched file; a refused download
// is left out.
void TestArchiveCommands::mail()
{
    ScriptedUi ui(ScriptedUi::Strict);
    go(m_report);
    // The report is fetched into the temporary folder under its CalcName and handed to xdg-email
    // in one start request.
    MailFiles(list());
    QCOMPARE(ui.shellRequests().size(), 1);
    const ui::ShellRequest one = ui.shellRequests().constFirst();
    QCOMPARE(one.kind, ui::ShellRequest::Start);
    QCOMPARE(one.program, QStringLiteral("xdg-email"));
    const QString tmp = m_dm->TmpFolder;
    QCOMPARE(one.arguments, MailArguments(QStringLiteral("Отчет.pdf"), {QDir(tmp).filePath(QStringLiteral("Отчет.pdf"))}));
    QCOMPARE(one.arguments.mid(0, 3), (QStringList{QStringLiteral("--utf8"), QStringLiteral("--subject"),
                                                   QStringLiteral("Отчет.pdf")}));

    // "Файл 12.txt" is marked deleted, so of twelve chosen files eleven are attached while the
    // subject still counts twelve, and no empty path stands in for the refused one.
    const int refused = m_ids.at(11);
    QSqlQuery q(m_server->db());
    QVERIFY(q.exec(QStringLiteral("UPDATE Files SET Deleted = 1 WHERE id_File = %1").arg(refused)));
    ui.clear();
    ui.answer(ui::mrOk); // the refused download's own box
    m_grid->Selection().SelectAll();
    MailFiles(list());
    const QStringList args = ui.shellRequests().constFirst().arguments;
    QCOMPARE(args.at(2), QStringLiteral("Отправка 12 файлов"));
    QCOMPARE(args.count(QStringLiteral("--attach")), 11);
    QVERIFY(!args.contains(QString()));
    QVERIFY(args.contains(QDir(tmp).filePath(QStringLiteral("Договор.docx"))));
    QVERIFY(!m_ds->ControlsDisabled());
}

// A mail program that is missing or ends with an error is told, with the place of the files
// fetched for the mail; one that ends well shows nothing.
void TestArchiveCommands::mailProgramMissing()
{
    ScriptedUi ui;
    const QString told = QStringLiteral("Не удалось подготовить письмо программой почты \"xdg-email\".\n");
    const QString act = QDir(m_dm->TmpFolder).filePath(QStringLiteral("Акт"));
    // A handler returning false stands for a start that failed; the message names the program and
    // where the fetched file lies.
    ui::SetShellHandler([](const ui::ShellRequest &) { return false; });
    go(m_act);
    QCOMPARE(messageOf([&] { MailFiles(list()); }), told + QStringLiteral("Файл сохранён: ") + act);

    ui::SetShellHandler({}); // the real launch
    FakePrograms fake;
    // Exit codes -1 and 3 from the real launch of the fake program are both reported like a failed
    // start.
    for (const int exitCode : {-1, 3}) {
        fake.add(QStringLiteral("xdg-email"), exitCode);
        QCOMPARE(messageOf([&] { MailFiles(list()); }), told + QStringLiteral("Файл сохранён: ") + act);
    }
    m_grid->Selection().SelectAll();
    const QString several = messageOf([&] { MailFiles(list()); });
    // With several files the message lists each saved path on its own line after "Файлы
    // сохранены:".
    QVERIFY2(several.startsWith(told + QStringLiteral("Файлы сохранены:\n")), qPrintable(several));
    QVERIFY(several.split(u'\n').contains(act));
    m_grid->Selection().Clear();
    go(m_act);
    // Exit code 0: no error, the act's path reaches the program, and no box is shown at all.
    fake.add(QStringLiteral("xdg-email"), 0);
    QCOMPARE(messageOf([&] { MailFiles(list()); }), QStringLiteral("<no error>"));
    QVERIFY(fake.arguments(QStringLiteral("xdg-email")).contains(act));
    QVERIFY(ui.texts().isEmpty());
}

// The file itself, the cells' text in Unicode and the attribute buffer's one record.
void TestArchiveCommands::clipboard()
{
    go(m_report);
    // The file goes to the clipboard as a file list; its content proves the real file was fetched.
    CopyFileToClipboardCmd(list());
    const QStringList files = ui::ClipboardFiles();
    QCOMPARE(files.size(), 1);
    QCOMPARE(readAll(files.constFirst()), QByteArray("report"));

    // Makes the CalcName column the grid's selected one, so the cell copy takes the report's
    // CalcName.
    for (int i = 0; i < m_grid->Columns().Count(); ++i)
        if (m_grid->Columns().Items(i)->FieldName() == QStringLiteral("CalcName"))
            m_grid->SetSelectedIndex(i);
    CopySelectedCmd(list());
    QCOMPARE(ui::ClipboardText(), QStringLiteral("Отчет.pdf"));

    // Two rows are chosen but the report is current, and the attribute buffer gets only the
    // current record.
    choose({m_act, m_contract});
    go(m_report);
    CopyDataCmd(list());
    QCOMPARE(m_dm->mdOperBuff->RecordCount(), 1);
    QCOMPARE(m_dm->mdOperBuff->FieldByName(QStringLiteral("id_File"))->AsInteger(), m_report);
    QVERIFY(m_dm->OperBuffHint.startsWith(QStringLiteral("<u>Данные в буфере</u>")));
}

// Creates the application object and runs every private slot in order.
QTEST_MAIN(TestArchiveCommands)
#include "tst_archive_commands.moc"
