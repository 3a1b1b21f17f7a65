// The file card's commands against a real server on 127.0.0.1: the pickers (each on its own
// dictionary, the kinds of activity without the other rows' kinds), the value menus with
// their recent entries on the row that opened them, Delete and Backspace in the value edits,
// "Загрузить", the drop (mail first, then files, then named streams; the attachment chosen by
// position), the "Файл" menu with its save filter, "<<--", "Блокнот" and the buffer buttons.
// Boxes, modal windows and file dialogs go through the scripted answerer.

#include "support/ClientSandbox.h"
#include "support/ScriptedUi.h"
#include "support/StandInMainWindow.h"
#include "support/TestServer.h"

#include "archive/uDataList.h"
#include "archive/uFileProp.h"
#include "core/foMyFunc.h"
#include "core/uDM.h"
#include "core/uNote.h"
#include "dictionaries/frUnDict.h"
#include "dictionaries/uUnSelector.h"
#include "core/uImageList.h"

#include "dataset/TClientDataSet.h"
#include "dataset/TRxMemoryData.h"
#include "mapi/DropPayload.h"
#include "mapi/MapiInit.h"
#include "remote/TSocketConnection.h"
#include "ui/Clipboard.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QGroupBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <ctime>
#include <memory>

namespace {

const QString kLogin = QStringLiteral("olga");
const QString kPassword = QStringLiteral("пароль-18");
const QString kReadError = QStringLiteral("Ошибка, невозможно прочитать вложение. Попробуйте залить файл вручную.");

// Posted and queued events delivered (a drop is taken after its event), closed cards freed.
void settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

// A mail with three attachments, the first two of one name.
QByteArray threeAttachments()
{
    return "Received: by mx; Tue, 02 Jan 2024 10:00:00 +0500\r\n"
           "Date: Tue, 02 Jan 2024 09:00:00 +0500\r\n"
           "From: Petrov <petrov@example.ru>\r\n"
           "To: Ivanov <iv@example.ru>\r\n"
           "Subject: acts\r\n"
           "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
           "--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
           "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"act.pdf\"\r\n\r\n"
           "first act\r\n"
           "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"act.pdf\"\r\n\r\n"
           "second act\r\n"
           "--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"bill.xls\"\r\n\r\n"
           "bill\r\n"
           "--b--\r\n";
}

QByteArray oneAttachment(const QString &name)
{
    return "From: x@example.ru\r\nTo: y@example.ru\r\nSubject: one\r\n"
           "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
           "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\""
        + name.toUtf8() + "\"\r\n\r\ncontent\r\n--b--\r\n";
}

QStringList menuTexts(const QMenu *menu)
{
    QStringList out;
    for (const QAction *a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

QAction *menuItem(const QMenu *menu, const QString &text)
{
    for (QAction *a : menu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

} // namespace

class TFilePropTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ClientSandbox> m_sandbox;
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TDM> m_dm;
    std::unique_ptr<StandInMainWindow> m_main;
    QTemporaryDir m_files;
    QObject m_notified;
    int m_ns = 0;
    int m_sellerA = 0, m_sellerB = 0, m_doc = 0, m_state = 0;
    int m_wt[6] = {};
    int m_stored = 0; // a record with a stored "Договор 7.docx"
    TestServer::Probe *m_listProbe = nullptr;

    TFileProp *open(int id = -1)
    {
        TFileProp *card = ShowFileProp(id, &m_notified, false);
        if (!card)
            QTest::qFail("the card did not open", __FILE__, __LINE__);
        return card;
    }
    static QVariant field(const TFileProp *card, const QString &name) { return card->fieldValue(name); }
    // Every value's id and name, in the order of TFileProp::Value.
    static QVariantList values(const TFileProp *card)
    {
        QVariantList out;
        for (int v = 0; v < TFileProp::vCount; ++v)
            out << field(card, TFileProp::IdField(TFileProp::Value(v)))
                << field(card, TFileProp::NameField(TFileProp::Value(v)));
        return out;
    }
    // Drops data onto one of the card's drop areas as the window system does, then lets the
    // queued taking run.
    static bool drop(QWidget *area, const QMimeData *data)
    {
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::LinkAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area, &enter);
        if (!enter.isAccepted() || enter.dropAction() != Qt::CopyAction)
            return false;
        QDropEvent event(QPointF(5, 5), Qt::CopyAction | Qt::LinkAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area, &event);
        const bool accepted = event.isAccepted();
        settle();
        return accepted;
    }
    static QByteArray dropped(const TFileProp *card)
    {
        QIODevice *stream = card->DropStream();
        if (!stream)
            return QByteArray("<none>");
        stream->seek(0);
        return stream->readAll();
    }
    static QMimeData *streamData(const QString &name, const QByteArray &bytes)
    {
        auto *data = new QMimeData;
        data->setData(mapi::kMimeSuggestedName, name.toUtf8());
        data->setData(QStringLiteral("application/octet-stream"), bytes);
        return data;
    }

private slots:
    void initTestCase()
    {
        // Before anything reads the zone: the mails' times are compared in it.
        qputenv("TZ", "MSK-3");
        tzset();
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_files.isValid());
        QVERIFY(mapi::Initialize({}).gmime);
        m_sandbox = std::make_unique<ClientSandbox>();
        QVERIFY(m_sandbox->isValid());
        m_server = std::make_unique<TestServer>();
        m_ns = m_server->addBusiness(QStringLiteral("Ромашка"));
        m_server->addUser(kLogin, kPassword, false, {m_ns});
        m_sellerA = m_server->addEntry(m_ns, QStringLiteral("ООО Альфа"), 300);
        m_sellerB = m_server->addEntry(m_ns, QStringLiteral("ООО Бета"), 300);
        m_doc = m_server->addEntry(m_ns, QStringLiteral("Договор"), 100);
        m_state = m_server->addEntry(m_ns, QStringLiteral("Подписан"), 600);
        for (int i = 0; i < 6; ++i)
            m_wt[i] = m_server->addEntry(m_ns, QStringLiteral("Тематика-%1").arg(i + 1), 200);
        m_stored = m_server->addFile(m_ns);
        m_server->exec(QStringLiteral("UPDATE Files SET OrigName = 'd7.docx', CalcName = 'Договор 7.docx' "
                                      "WHERE id_File = ?"),
                       {m_stored});
        m_listProbe = &m_server->probe(QStringLiteral("dsObjGetList"));
        m_server->start();

        m_dm = std::make_unique<TDM>();
        EnsureImageList();
        QVERIFY(ClientSandbox::logIn(*m_dm, m_server->port(), kLogin, kPassword));
        m_dm->TmpFolder = m_sandbox->filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(m_dm->TmpFolder));
        m_main = std::make_unique<StandInMainWindow>();
        m_main->ns = m_ns;
        m_dm->SetMainForm(m_main.get(), m_main.get());

        QBuffer content;
        content.setData("stored docx bytes");
        QVERIFY(content.open(QIODevice::ReadOnly));
        m_dm->UploadFile(m_stored, QStringLiteral("d7.docx"), &content);
    }

    void cleanup()
    {
        for (TFileProp *card : ClientSandbox::shownWindows<TFileProp>())
            delete card;
        settle();
        m_dm->mdClipBrd->Close();
        m_dm->mdOperBuff->Close();
        ui::SetClipboardText(QString());
    }

    void cleanupTestCase()
    {
        if (xNote)
            delete xNote.data();
        m_dm->SetMainForm(nullptr, nullptr);
        m_dm->rsCA->Close();
        m_dm.reset();
        m_main.reset();
        m_server.reset();
        m_sandbox.reset();
        mapi::Shutdown();
    }

    // "...": each value's picker opens its own dictionary and the choice writes that value's
    // two fields only, then goes first into the recent entries of its kind; Cancel changes
    // nothing.
    void pickers_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("ext");
        QTest::addColumn<QString>("entry");
        QTest::newRow("seller") << int(TFileProp::vSeller) << 300 << "ООО Альфа";
        QTest::newRow("buyer") << int(TFileProp::vBayer) << 300 << "ООО Бета";
        QTest::newRow("document type") << int(TFileProp::vDocType) << 100 << "Договор";
        QTest::newRow("state") << int(TFileProp::vState) << 600 << "Подписан";
        QTest::newRow("kind 4") << int(TFileProp::vWorkType4) << 200 << "Тематика-6";
    }
    void pickers()
    {
        QFETCH(int, value);
        QFETCH(int, ext);
        QFETCH(QString, entry);
        const auto v = TFileProp::Value(value);
        const int id = m_server->value(QStringLiteral("SELECT id_Obj FROM Obj WHERE ObjName = ?"), {entry}).toInt();
        ScriptedUi ui(ScriptedUi::Strict);
        TFileProp *card = open();
        QVERIFY(card);
        const QVariantList before = values(card);

        int shownKind = 0;
        ui.onDialog(QStringLiteral("TUnSelector"), [&](QDialog *d) {
            auto *picker = static_cast<TUnSelector *>(d);
            shownKind = picker->fUnDict1->ExtID();
            picker->fUnDict1->LocateObj(id);
            picker->btnOk->click();
            return ScriptedUi::FromDialog;
        });
        card->btnSelect[v]->click();
        QCOMPARE(shownKind, ext);
        QVariantList expected = before;
        expected[2 * value] = id;
        expected[2 * value + 1] = entry;
        QCOMPARE(values(card), expected);
        QCOMPARE(card->edValue[v]->text(), entry);
        QVERIFY(card->cdsFileProp->State() == dsBrowse);
        // The pick is the newest recent entry of its kind.
        QMenu *menu = card->PrepareValueMenu(v);
        QCOMPARE(menuTexts(menu).mid(2), (QStringList{entry, QStringLiteral("-")}));
        QCOMPARE(menu->actions().at(2)->data().toInt(), id);

        ui.onDialog(QStringLiteral("TUnSelector"), [](QDialog *d) {
            static_cast<TUnSelector *>(d)->btnCancel->click();
            return ScriptedUi::FromDialog;
        });
        card->btnSelect[v]->click();
        QCOMPARE(values(card), expected);
    }

    // The picker of "Тематика 3" hides the kinds of rows 1, 2, 4 and 5 but keeps its own; a
    // failing list reaches the application's handler and changes nothing.
    void workTypeExclusions()
    {
        ScriptedUi ui(ScriptedUi::Strict);
        TFileProp *card = open();
        QVERIFY(card);
        QCOMPARE(card->PickerExclusions(TFileProp::vWorkType3), ExclList({0, 0, 0, 0, 0}));
        const int rows[] = {0, 1, 2, 3, 4};
        for (int row : rows)
            card->SetValue(TFileProp::Value(TFileProp::vWorkType1 + row), m_wt[row],
                           QStringLiteral("Тематика-%1").arg(row + 1));
        QCOMPARE(card->PickerExclusions(TFileProp::vWorkType3),
                 ExclList({m_wt[0], m_wt[1], m_wt[2], m_wt[3], m_wt[4]}));
        QVERIFY(card->PickerExclusions(TFileProp::vSeller).isEmpty());
        QVERIFY(card->PickerExclusions(TFileProp::vDocType).isEmpty());

        QList<int> offered;
        int current = 0;
        ui.onDialog(QStringLiteral("TUnSelector"), [&](QDialog *d) {
            auto *picker = static_cast<TUnSelector *>(d);
            current = picker->fUnDict1->GetCurrentId();
            TClientDataSet *list = picker->fUnDict1->cdsObjGetList;
            for (list->First(); !list->Eof(); list->Next())
                offered << list->FieldByName(QStringLiteral("id_Obj"))->AsInteger();
            picker->fUnDict1->LocateObj(m_wt[5]);
            picker->btnOk->click();
            return ScriptedUi::FromDialog;
        });
        card->btnSelect[TFileProp::vWorkType3]->click();
        std::sort(offered.begin(), offered.end());
        QCOMPARE(offered, QList<int>({m_wt[2], m_wt[5]}));
        QCOMPARE(current, m_wt[2]);
        QCOMPARE(field(card, QStringLiteral("id_WorkType3")).toInt(), m_wt[5]);
        QCOMPARE(field(card, QStringLiteral("WorkTypeName3")).toString(), QStringLiteral("Тематика-6"));
        QCOMPARE(field(card, QStringLiteral("id_WorkType2")).toInt(), m_wt[1]);
        QCOMPARE(field(card, QStringLiteral("id_WorkType4")).toInt(), m_wt[3]);

        // The list cannot be read: the error box, the record as it was.
        const QVariantList before = values(card);
        m_listProbe->refuse(QStringLiteral("Список недоступен"));
        ui.answer(ui::mrOk, QStringLiteral("Список недоступен"));
        card->btnSelect[TFileProp::vSeller]->click();
        m_listProbe->serve();
        QCOMPARE(ui.messages().size(), 1);
        QCOMPARE(values(card), before);
    }

    // "<": "Добавить в буфер" only for a value that is set, the recent entries of the kind in
    // any case; the shared kinds menu acts on the row whose "<" opened it.
    void valueMenus()
    {
        ScriptedUi ui(ScriptedUi::Strict);
        TFileProp *card = open();
        QVERIFY(card);
        m_dm->AddToClipBrd(3, m_sellerB, QStringLiteral("ООО Бета"), 1);
        m_dm->AddToClipBrd(3, m_sellerA, QStringLiteral("ООО Альфа"), 0);
        m_dm->AddToClipBrd(6, m_wt[5], QStringLiteral("Тематика-6"), 1);

        QMenu *menu = card->PrepareValueMenu(TFileProp::vSeller);
        QCOMPARE(menu, card->pmSellerName);
        QCOMPARE(menuTexts(menu), (QStringList{QStringLiteral("Добавить в буфер"), QStringLiteral("-"),
                                               QStringLiteral("ООО Бета"), QStringLiteral("-"),
                                               QStringLiteral("ООО Альфа")}));
        QVERIFY(!menu->actions().at(0)->isEnabled());
        // The buyer shares the kind: a recent seller is offered as buyer.
        menu = card->PrepareValueMenu(TFileProp::vBayer);
        QCOMPARE(menu, card->pmBayerName);
        menuItem(menu, QStringLiteral("ООО Альфа"))->trigger();
        QCOMPARE(field(card, QStringLiteral("id_Bayer")).toInt(), m_sellerA);
        QCOMPARE(field(card, QStringLiteral("BayerName")).toString(), QStringLiteral("ООО Альфа"));
        QVERIFY(field(card, QStringLiteral("id_Seller")).isNull());

        // Set now: "Добавить в буфер" puts the buyer aside (ItemType 0) under kind 3.
        menu = card->PrepareValueMenu(TFileProp::vBayer);
        QVERIFY(menu->actions().at(0)->isEnabled());
        card->SetValue(TFileProp::vBayer, m_sellerB, QStringLiteral("ООО Бета"));
        card->AddValueToClipBrd();
        menu = card->PrepareValueMenu(TFileProp::vSeller);
        QCOMPARE(menuTexts(menu).mid(2), (QStringList{QStringLiteral("ООО Бета"), QStringLiteral("-"),
                                                      QStringLiteral("ООО Бета"), QStringLiteral("ООО Альфа")}));

        // A recent kind taken from the "<" of "Тематика 2" changes that row only, also when
        // the shared menu was prepared for another row before.
        card->SetValue(TFileProp::vWorkType1, m_wt[0], QStringLiteral("Тематика-1"));
        card->SetValue(TFileProp::vWorkType3, m_wt[2], QStringLiteral("Тематика-3"));
        QCOMPARE(card->PrepareValueMenu(TFileProp::vWorkType1), card->pmWorkTypeName);
        const QVariantList before = values(card);
        menu = card->PrepareValueMenu(TFileProp::vWorkType2);
        QCOMPARE(menu, card->pmWorkTypeName);
        QVERIFY(!menu->actions().at(0)->isEnabled());
        menuItem(menu, QStringLiteral("Тематика-6"))->trigger();
        QVariantList expected = before;
        expected[2 * TFileProp::vWorkType2] = m_wt[5];
        expected[2 * TFileProp::vWorkType2 + 1] = QStringLiteral("Тематика-6");
        QCOMPARE(values(card), expected);
        QCOMPARE(card->edValue[TFileProp::vWorkType2]->text(), QStringLiteral("Тематика-6"));
        QCOMPARE(card->pmDocTypeName, card->PrepareValueMenu(TFileProp::vDocType));
        QCOMPARE(card->pmStateName, card->PrepareValueMenu(TFileProp::vState));
    }

    // Backspace and Delete empty seller, buyer, state and the kinds of activity, never the
    // document type; other keys do nothing.
    void keyboardClearing_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("seller, Delete") << int(TFileProp::vSeller) << int(Qt::Key_Delete) << true;
        QTest::newRow("buyer, Backspace") << int(TFileProp::vBayer) << int(Qt::Key_Backspace) << true;
        QTest::newRow("state, Delete") << int(TFileProp::vState) << int(Qt::Key_Delete) << true;
        QTest::newRow("kind 5, Backspace") << int(TFileProp::vWorkType5) << int(Qt::Key_Backspace) << true;
        QTest::newRow("document type, Delete") << int(TFileProp::vDocType) << int(Qt::Key_Delete) << false;
        QTest::newRow("document type, Backspace") << int(TFileProp::vDocType) << int(Qt::Key_Backspace) << false;
        QTest::newRow("seller, Space") << int(TFileProp::vSeller) << int(Qt::Key_Space) << false;
    }
    void keyboardClearing()
    {
        QFETCH(int, value);
        QFETCH(int, key);
        QFETCH(bool, cleared);
        const auto v = TFileProp::Value(value);
        TFileProp *card = open();
        QVERIFY(card);
        card->SetValue(v, m_doc, QStringLiteral("Что-то"));
        const QVariantList before = values(card);

        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(card->edValue[v], &press);
        QVariantList expected = before;
        if (cleared) {
            expected[2 * value] = QVariant();
            expected[2 * value + 1] = QVariant();
        }
        QCOMPARE(values(card), expected);
        QCOMPARE(card->edValue[v]->text().isEmpty(), cleared);
        QVERIFY(card->cdsFileProp->State() == dsBrowse);
        // The key is swallowed exactly when it cleared; the document type's edit is left
        // alone by the filter itself, wherever it is installed.
        card->SetValue(v, m_doc, QStringLiteral("Что-то"));
        QKeyEvent again(QEvent::KeyPress, key, Qt::NoModifier);
        QCOMPARE(card->eventFilter(card->edValue[v], &again), cleared);
        QCOMPARE(field(card, TFileProp::IdField(v)).isNull(), cleared);
    }

    // The save dialog's types: "Все файлы (*.*)" first, then every known type whose mask
    // holds the extension, the first of them selected.
    void saveFilter_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<int>("index");
        const QString all = QStringLiteral("Все файлы (*.*)|*.*");
        QTest::newRow(".docx") << "Отчет.docx" << all + "|Microsoft Word 2007 (*.docx)|*.docx" << 2;
        QTest::newRow(".xls") << "Баланс.xls"
                              << all + "|Microsoft Excel 97-2003 (*.xls)|*.xls"
                                       "|Microsoft Excel 2007 (*.xlsx)|*.xlsx"
                              << 2;
        QTest::newRow(".doc") << "a.doc"
                              << all + "|Microsoft Word 97-2003 (*.doc)|*.doc|Microsoft Word 2007 (*.docx)|*.docx" << 2;
        QTest::newRow("upper case") << "СКАН.JPG" << all + "|Изобржения (*.jpg)|*.jpg" << 2;
        QTest::newRow("no extension") << "Договор" << all << 1;
        QTest::newRow("unknown type") << "a.txt" << all << 1;
        QTest::newRow("closing point") << "a." << all << 1;
        QTest::newRow("point in a folder only") << "C:\\акты.2024\\скан" << all << 1;
    }
    void saveFilter()
    {
        QFETCH(QString, name);
        int index = -1;
        QTEST(TFileProp::SaveFilter(name, index), "filter");
        QTEST(index, "index");
    }

    // The "Файл" menu names the stored file; "Сохранить" offers its types and writes the
    // same bytes, read-only, then opens them; "Открыть" opens a copy in the temporary folder.
    void fileMenu()
    {
        ScriptedUi ui(ScriptedUi::Strict);
        TFileProp *card = open(m_stored);
        QVERIFY(card);
        QVERIFY(card->btnFile->isEnabled());
        card->PrepareFileMenu();
        QCOMPARE(card->miOpen->text(), QStringLiteral("Открыть файл Договор 7.docx"));
        QCOMPARE(card->miSave->text(), QStringLiteral("Сохранить файл Договор 7.docx"));

        const QString target = m_files.filePath(QStringLiteral("копия.docx"));
        ui.answerFile(target);
        card->miSave->trigger();
        QCOMPARE(ui.fileDialogs().size(), 1);
        const ui::FileDialogRequest request = ui.fileDialogs().at(0);
        QCOMPARE(int(request.kind), int(ui::FileDialogKind::Save));
        QCOMPARE(request.fileName, QStringLiteral("Договор 7.docx"));
        QCOMPARE(request.defaultExt, QStringLiteral(".docx"));
        QCOMPARE(request.filter, QStringLiteral("Все файлы (*.*)|*.*|Microsoft Word 2007 (*.docx)|*.docx"));
        QCOMPARE(request.filterIndex, 2);
        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("stored docx bytes"));
        QVERIFY(!(QFileInfo(target).permissions() & QFile::WriteOwner));
        QCOMPARE(ui.shellRequests().size(), 1);
        QCOMPARE(ui.shellRequests().at(0).path, target);

        // Cancelled: nothing written, nothing opened.
        ui.answerFile(QString());
        card->miSave->trigger();
        QCOMPARE(ui.shellRequests().size(), 1);

        card->miOpen->trigger();
        QCOMPARE(ui.shellRequests().size(), 2);
        const QString copy = ui.shellRequests().at(1).path;
        QCOMPARE(QFileInfo(copy).fileName(), QStringLiteral("Договор 7.docx"));
        QCOMPARE(QFileInfo(copy).absolutePath(), QFileInfo(m_dm->TmpFolder).absoluteFilePath());

        // Without a system name the file's own name stands in.
        card->cdsFileProp->Edit();
        card->cdsFileProp->FieldByName(QStringLiteral("CalcName"))->Clear();
        card->cdsFileProp->Post();
        card->PrepareFileMenu();
        QCOMPARE(card->miOpen->text(), QStringLiteral("Открыть файл d7.docx"));
        QCOMPARE(card->miSave->text(), QStringLiteral("Сохранить файл d7.docx"));
    }

    // "Загрузить": the eight types of the open dialog, the first selected; the chosen file
    // replaces a content dropped before; a cancel changes nothing.
    void upload()
    {
        ScriptedUi ui(ScriptedUi::Strict);
        TFileProp *card = open(m_stored);
        QVERIFY(card);
        std::unique_ptr<QMimeData> data(streamData(QStringLiteral("поток.pdf"), "stream"));
        QVERIFY(drop(card->pnDoc, data.get()));
        QCOMPARE(dropped(card), QByteArray("stream"));

        const QString chosen = writeFile(m_files.filePath(QStringLiteral("выбран.pdf")), "chosen");
        QVERIFY(!chosen.isEmpty());
        ui.answerFile(chosen);
        card->btnUpload->click();
        QCOMPARE(ui.fileDialogs().size(), 1);
        const ui::FileDialogRequest request = ui.fileDialogs().at(0);
        QCOMPARE(int(request.kind), int(ui::FileDialogKind::Open));
        QCOMPARE(request.filterIndex, 1);
        QCOMPARE(request.filter.split(u'|'),
                 (QStringList{
                     "Документы всех типов (*.rar;*.doc;*.docx;*.xls;*.xlsx;*.pdf;*.bmp;*.gif;*.jpg;*.jpeg)",
                     "*.rar;*.zip;*.doc;*.docx;*.xls;*.xlsx;*.pdf;*.bmp;*.gif;*.jpg;*.jpeg",
                     "Документы Microsoft Office (*.doc;*.docx;*.xls;*.xlsx)", "*.doc;*.docx;*.xls;*.xlsx",
                     "Microsoft Word (*.doc;*.docx)", "*.doc;*.docx", "Microsoft Excel (*.xls;*.xlsx)",
                     "*.xls;*.xlsx", "Adobe Acrobar (*.pdf)", "*.pdf", "Изобржения (*.bmp;*.gif;*.jpg;*.jpeg)",
                     "*.bmp;*.gif;*.jpg;*.jpeg", "Архивы (*.rar;*.zip)", "*.rar;*.zip", "Все файлы (*.*)", "*.*"}));
        QCOMPARE(field(card, QStringLiteral("OrigName")).toString(), chosen);
        QVERIFY(!card->DropStream());
        QVERIFY(card->HasNewContent());
        QCOMPARE(card->edOrigName->text(), chosen);

        ui.answerFile(QString());
        card->btnUpload->click();
        QCOMPARE(field(card, QStringLiteral("OrigName")).toString(), chosen);
    }

    // Drops of files and named streams: the first file by its full path, the first stream
    // as the content under its bare name; a folder or a missing file is refused with a
    // message and changes nothing, as do a drop of things that were all refused and a mail
    // that does not open (a mail goes before the files dropped with it).
    void dropFilesAndStreams()
    {
        ScriptedUi ui(ScriptedUi::Strict);
        TFileProp *card = open(m_stored);
        QVERIFY(card);
        const QString first = writeFile(m_files.filePath(QStringLiteral("первый.pdf")), "1");
        const QString second = writeFile(m_files.filePath(QStringLiteral("второй.pdf")), "2");
        QMimeData files;
        files.setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
        QVERIFY(drop(card->gbMail, &files));
        QCOMPARE(field(card, QStringLiteral("OrigName")).toString(), first);
        QVERIFY(!card->DropStream());
        QVERIFY(card->LoadedOrigName().isEmpty());

        std::unique_ptr<QMimeData> data(streamData(QStringLiteral("Счёт 5.pdf"), "%PDF"));
        QVERIFY(drop(card->pnCA, data.get()));
        QCOMPARE(field(card, QStringLiteral("OrigName")).toString(), QStringLiteral("Счёт 5.pdf"));
        QCOMPARE(dropped(card), QByteArray("%PDF"));
        QVERIFY(card->LoadedOrigName().isEmpty());
        QVERIFY(card->HasNewContent());

        // Refused: a folder, then nothing that could be taken; the stream stays.
        QMimeData folder;
        folder.setUrls({QUrl::fromLocalFile(m_files.path())});
        ui.answer(ui::mrOk, QStringLiteral("папка"));
        QVERIFY(drop(card->pnDoc, &folder));
        QMimeData missing;
        missing.setUrls({QUrl::fromLocalFile(m_files.filePath(QStringLiteral("нет.pdf"))), QUrl::fromLocalFile(first)});
        ui.answer(ui::mrOk, QStringLiteral("Файл «нет.pdf» не найден или не читается"));
        QVERIFY(drop(card->pnDoc, &missing));
        mapi::DropPayload refused;
        refused.refused << QStringLiteral("Файл «a.bin» слишком велик") << QStringLiteral("Файл «b.bin» не читается");
        ui.answer(ui::mrOk, QStringLiteral("Файл «a.bin» слишком велик\nФайл «b.bin» не читается"));
        card->ApplyDrop(refused);

        // A mail that does not open: its error reaches the application's handler.
        const QString broken = writeFile(m_files.filePath(QStringLiteral("broken.msg")), "no compound file");
        QMimeData mail;
        mail.setUrls({QUrl::fromLocalFile(broken), QUrl::fromLocalFile(first)});
        ui.answer(ui::mrOk);
        QVERIFY(drop(card->pnDoc, &mail));
        QCOMPARE(ui.messages().size(), 4);
        QCOMPARE(field(card, QStringLiteral("OrigName")).toString(), QStringLiteral("Счёт 5.pdf"));
        QCOMPARE(dropped(card), QByteArray("%PDF"));
        QVERIFY(field(card, QStringLiteral("Subj")).isNull());
    }

    // A file or a mail dropped on an editable field of the document panel is the card's drop,
    // as on the panel itself, also when the drag offers its path or a summary as text (file
    // managers and mail programs do): the fields keep their texts and values.
    void contentDropOnFields_data()
    {
        QTest::addColumn<QString>("area");
        QTest::addColumn<bool>("mail");
        QTest::newRow("panel") << "pnDoc" << false;
        QTest::newRow("Номер") << "edDocNum" << false;
        QTest::newRow("Описание") << "edComment" << false;
        QTest::newRow("Сумма") << "edDocSumm" << false;
        QTest::newRow("Дата") << "edDocDate" << false;
        QTest::newRow("mail on Описание") << "edComment" << true;
    }
    void contentDropOnFields()
    {
        QFETCH(QString, area);
        QFETCH(bool, mail);
        ScriptedUi ui(ScriptedUi::Strict);
        TFileProp *card = open(m_stored);
        QVERIFY(card);
        card->cdsFileProp->Edit();
        card->cdsFileProp->FieldByName(QStringLiteral("DocNum"))->SetValue(QStringLiteral("А-7"));
        card->cdsFileProp->FieldByName(QStringLiteral("Comment"))->SetValue(QStringLiteral("аренда"));
        card->cdsFileProp->FieldByName(QStringLiteral("DocSumm"))->SetValue(1500);
        card->cdsFileProp->FieldByName(QStringLiteral("DocDate"))->SetValue(QDateTime(QDate(2024, 3, 5), QTime()));
        card->cdsFileProp->Post();
        const QStringList fieldNames{"DocNum", "Comment", "DocSumm", "DocDate"};
        const QList<QLineEdit *> edits{card->edDocNum, card->edComment, card->edDocSumm, card->edDocDate};
        auto snapshot = [&] {
            QVariantList out;
            for (const QString &name : fieldNames)
                out << field(card, name);
            for (const QLineEdit *edit : edits)
                out << edit->text();
            return out;
        };
        const QVariantList before = snapshot();
        QVERIFY(!before.contains(QVariant(QString())));

        auto *target = card->findChild<QWidget *>(area);
        QVERIFY(target);
        QMimeData data;
        QString expected;
        if (mail) {
            data.setData(mapi::kMimeRfc822, oneAttachment(QStringLiteral("акт.pdf")));
            data.setText(QStringLiteral("x@example.ru\tone"));
            expected = QStringLiteral("акт.pdf");
        } else {
            expected = writeFile(m_files.filePath(QStringLiteral("скан.pdf")), "scan");
            data.setUrls({QUrl::fromLocalFile(expected)});
            data.setText(expected);
        }
        QVERIFY(drop(target, &data));
        QCOMPARE(field(card, QStringLiteral("OrigName")).toString(), expected);
        QVERIFY(card->LoadedOrigName().isEmpty());
        QCOMPARE(dropped(card).trimmed(), mail ? QByteArray("content") : QByteArray("<none>"));
        QCOMPARE(snapshot(), before);
    }

    // A drag of text only (a web link included: it is never fetched) stays a text drop on the
    // field it falls on; the card's content is left alone.
    void textDropOnField_data()
    {
        QTest::addColumn<QString>("area");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain text on Номер") << "edDocNum" << "" << "№ 12";
        QTest::newRow("web link on Описание") << "edComment" << "https://example.ru/a.pdf" << "https://example.ru/a.pdf";
    }
    void textDropOnField()
    {
        QFETCH(QString, area);
        QFETCH(QString, url);
        QFETCH(QString, text);
        ScriptedUi ui(ScriptedUi::Strict);
        TFileProp *card = open(m_stored);
        QVERIFY(card);
        auto *edit = card->findChild<QLineEdit *>(area);
        QVERIFY(edit);
        edit->clear();
        QMimeData data;
        if (!url.isEmpty())
            data.setUrls({QUrl(url)});
        data.setText(text);
        QVERIFY(drop(edit, &data));
        QCOMPARE(edit->text(), text);
        QCOMPARE(field(card, area == QLatin1String("edDocNum") ? QStringLiteral("DocNum") : QStringLiteral("Comment")).toString(), text);
        QCOMPARE(field(card, QStringLiteral("OrigName")).toString(), card->LoadedOrigName());
        QVERIFY(!card->DropStream());
    }

    // A mail with three attachments, two of one name: the choice is by position, so the
    // second brings its own bytes, also to the server; a cancelled choice still fills the
    // mail fields and keeps the card's content; an attachment that cannot be read keeps it too.
    void dropMail()
    {
        ScriptedUi ui(ScriptedUi::Strict);
        TFileProp *card = open();
        QVERIFY(card);
        QString title;
        QStringList offered;
        int pick = 1;
        bool cancel = false;
        ui.onDialog(QStringLiteral("TOneItemSelector"), [&](QDialog *d) -> int {
            title = d->windowTitle();
            auto *list = d->findChild<QListWidget *>(QStringLiteral("ListBox1"));
            offered.clear();
            for (int i = 0; i < list->count(); ++i)
                offered << list->item(i)->text();
            list->setCurrentRow(pick);
            return cancel ? ui::mrCancel : ui::mrOk;
        });
        QMimeData mail;
        mail.setData(mapi::kMimeRfc822, threeAttachments());
        QVERIFY(drop(card->pnCA, &mail));
        QCOMPARE(title, QStringLiteral("Выберите одно из вложений"));
        QCOMPARE(offered, (QStringList{"act.pdf", "act.pdf", "bill.xls"}));
        QCOMPARE(field(card, QStringLiteral("OrigName")).toString(), QStringLiteral("act.pdf"));
        QCOMPARE(dropped(card).trimmed(), QByteArray("second act"));
        QVERIFY(card->LoadedOrigName().isEmpty());
        QCOMPARE(field(card, QStringLiteral("EmailFrom")).toString(), QStringLiteral("petrov@example.ru"));
        QCOMPARE(field(card, QStringLiteral("EmailTo")).toString(), QStringLiteral("iv@example.ru (Ivanov)"));
        QCOMPARE(field(card, QStringLiteral("Subj")).toString(), QStringLiteral("acts"));
        QCOMPARE(field(card, QStringLiteral("EmailDate")).toDateTime(), QDateTime(QDate(2024, 1, 2), QTime(8, 0)));
        QCOMPARE(card->edSubj->text(), QStringLiteral("acts"));
        // Saved, the record holds the second attachment's bytes.
        QVERIFY(card->SaveFileProp());
        QVERIFY(card->FileId() > 0);
        QString written;
        m_dm->DownloadFile(card->FileId(), m_files.filePath(QStringLiteral("saved.pdf")), false, written);
        QFile saved(written);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll().trimmed(), QByteArray("second act"));

        // Cancelled on a card with a stream dropped before: the mail fields of the new mail,
        // the stream and its name as they were.
        std::unique_ptr<QMimeData> data(streamData(QStringLiteral("старый.pdf"), "old"));
        QVERIFY(drop(card->pnCA, data.get()));
        card->cdsFileProp->Edit();
        card->cdsFileProp->FieldByName(QStringLiteral("Subj"))->Clear();
        card->cdsFileProp->Post();
        cancel = true;
        QVERIFY(drop(card->gbMail, &mail));
        QCOMPARE(field(card, QStringLiteral("Subj")).toString(), QStringLiteral("acts"));
        QCOMPARE(field(card, QStringLiteral("OrigName")).toString(), QStringLiteral("старый.pdf"));
        QCOMPARE(dropped(card), QByteArray("old"));

        // One attachment that cannot be copied (a folder with content stands under its name
        // in the temporary folder): its message, the content as it was.
        const QString blocker = QDir(m_dm->TmpFolder).filePath(QStringLiteral("blocked.pdf"));
        QVERIFY(QDir().mkpath(blocker));
        QVERIFY(!writeFile(blocker + QStringLiteral("/inside"), "x").isEmpty());
        QMimeData one;
        one.setData(mapi::kMimeRfc822, oneAttachment(QStringLiteral("blocked.pdf")));
        ui.answer(ui::mrOk, kReadError);
        QVERIFY(drop(card->pnDoc, &one));
        QCOMPARE(ui.messages().size(), 1);
        QCOMPARE(field(card, QStringLiteral("Subj")).toString(), QStringLiteral("one"));
        QCOMPARE(field(card, QStringLiteral("OrigName")).toString(), QStringLiteral("старый.pdf"));
        QCOMPARE(dropped(card), QByteArray("old"));
        QVERIFY(QDir(blocker).removeRecursively());
        QCOMPARE(ui.dialogs().size(), 2);
    }

    // "<<--": a number on the clipboard becomes the sum; no number, or 0, changes nothing.
    void sumFromClipboard_data()
    {
        QTest::addColumn<QString>("typed"); // typed into the sum before, not posted
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<double>("sum");
        QTest::newRow("blanks and comma") << "" << "1 234,56" << 1234.56;
        QTest::newRow("point") << "" << " 7.5 " << 7.5;
        QTest::newRow("no number") << "" << "сто рублей" << 10.0;
        QTest::newRow("zero") << "" << "0" << 10.0;
        QTest::newRow("empty") << "" << "" << 10.0;
        QTest::newRow("over a typed text that is no number") << "десять" << "1 234,56" << 1234.56;
    }
    void sumFromClipboard()
    {
        QFETCH(QString, typed);
        QFETCH(QString, clipboard);
        QFETCH(double, sum);
        ScriptedUi ui(ScriptedUi::Strict);
        TFileProp *card = open();
        QVERIFY(card);
        card->cdsFileProp->Edit();
        card->cdsFileProp->FieldByName(QStringLiteral("DocSumm"))->SetValue(10);
        card->cdsFileProp->Post();
        if (!typed.isEmpty())
            ClientSandbox::typeText(card->edDocSumm, typed);
        ui::SetClipboardText(clipboard);
        card->btnSumm->click();
        QCOMPARE(card->cdsFileProp->FieldByName(QStringLiteral("DocSumm"))->AsFloat(), sum);
        QVERIFY(card->cdsFileProp->State() == dsBrowse);
        if (!typed.isEmpty())
            QVERIFY(!card->edDocSumm->text().contains(typed)); // the number replaced it
    }

    // "Данные в буфер" and "Вставить из буфера" through the attribute buffer; "Блокнот".
    void bufferAndNotepad()
    {
        ScriptedUi ui(ScriptedUi::Strict);
        TFileProp *from = open(m_stored);
        QVERIFY(from);
        from->SetValue(TFileProp::vSeller, m_sellerA, QStringLiteral("ООО Альфа"));
        from->btnCopyToBuff->click();
        QVERIFY(m_dm->mdOperBuff->Active());
        QVERIFY(from->btnPasteFromBuff->isEnabled());
        QCOMPARE(from->btnPasteFromBuff->toolTip(), m_dm->OperBuffHint);
        QVERIFY(m_dm->OperBuffHint.contains(QStringLiteral("ООО Альфа")));

        TFileProp *to = open();
        QVERIFY(to);
        const QString chosen = writeFile(m_files.filePath(QStringLiteral("свой.pdf")), "own");
        ui.answerFile(chosen);
        to->btnUpload->click();
        to->btnPasteFromBuffClick();
        QCOMPARE(field(to, QStringLiteral("SellerName")).toString(), QStringLiteral("ООО Альфа"));
        QCOMPARE(field(to, QStringLiteral("OrigName")).toString(), chosen);
        QCOMPARE(field(to, QStringLiteral("id_File")).toInt(), -1);
        QVERIFY(field(to, QStringLiteral("CalcName")).isNull());

        to->btnNote->click();
        QVERIFY(xNote && xNote->isVisible());
    }
};

QTEST_MAIN(TFilePropTest)
#include "tst_archive_fileprop_cmds.moc"
