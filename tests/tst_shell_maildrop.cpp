// The drop onto the main window's "Для писем и файлов" against a real server on 127.0.0.1:
// drops built as QMimeData go through the panel's drag and drop events like a real drop, the
// handling runs after the event; the choice window and every box are answered by the
// scripted answerer. What is stored is read back from the server's database.

#include "support/ClientSandbox.h"
#include "support/ScriptedUi.h"
#include "support/TestServer.h"

#include "Schema.h"
#include "core/foMyFunc.h"
#include "core/uCAByEmail.h"
#include "core/uDM.h"
#include "core/uImageList.h"
#include "shell/uMainForm.h"

#include "dataset/TClientDataSet.h"
#include "mapi/DropPayload.h"
#include "mapi/MapiInit.h"
#include "remote/TSocketConnection.h"
#include "ui/SafeFileName.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QMutex>
#include <QPushButton>
#include <QSet>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <ctime>
#include <memory>

namespace {

const QString kLogin = QStringLiteral("olga");
const QString kPassword = QStringLiteral("пароль-19");
const QString kUnEdit = QStringLiteral("VX_File_UnEdit");
const QString kSetData = QStringLiteral("FileUpl_SetFileData");
const QString kSender = QStringLiteral("petrov@example.ru");
const QString kRecipients = QStringLiteral("iv@example.ru (Ivanov); sid@example.ru (Sidorova)");
const QString kSaveFailed = QStringLiteral("Ошибка при сохранении файла");
const QString kNoBusiness = QStringLiteral("Сначала заведите хоть один бизнес");

QString counted(int n)
{
    return QStringLiteral("Залито ") + QString::number(n) + QStringLiteral(" файлов.");
}

void settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

struct Attached
{
    QString name;
    QByteArray bytes;
};

// A mail in Internet format: its attachments by value (base64, so every byte arrives), an
// attached mail when asked, the delivery time from "Received" when dated.
QByteArray mailBytes(const QString &from, const QString &subject, const QList<Attached> &files,
                     bool embedded = false, bool dated = true)
{
    QByteArray m;
    if (dated)
        m += "Received: by mx; Tue, 02 Jan 2024 10:00:00 +0500\r\nDate: Tue, 02 Jan 2024 09:00:00 +0500\r\n";
    m += "From: Petrov <" + from.toUtf8() + ">\r\n"
         "To: Ivanov <iv@example.ru>, Sidorova <sid@example.ru>\r\n"
         "Subject: " + subject.toUtf8() + "\r\n"
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n";
    for (const Attached &f : files)
        m += "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\""
             + f.name.toUtf8() + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + f.bytes.toBase64() + "\r\n";
    if (embedded)
        m += "--b\r\nContent-Type: message/rfc822\r\n\r\nFrom: inner@example.ru\r\nSubject: inner\r\n\r\ninner\r\n";
    m += "--b--\r\n";
    return m;
}

// The first name is too long for a file of our own: its copy gets a shorter safe name.
const QList<Attached> kThree{{QStringLiteral("Акт ") + QString(120, u'я') + QStringLiteral(".pdf"),
                              QByteArray("%PDF act\x00\x01\xff", 11)},
                             {QStringLiteral("счёт.xls"), QByteArray("bill bytes")},
                             {QStringLiteral("договор.docx"), QByteArray("contract\r\n\x00", 11)}};

std::unique_ptr<QMimeData> mailData(const QByteArray &mail)
{
    auto data = std::make_unique<QMimeData>();
    data->setData(mapi::kMimeRfc822, mail);
    return data;
}

// One record as the server stored it, with its content.
struct Record
{
    int ns = 0;
    QVariant date, from, emailName, to, subj, seller, buyer;
    QString name;
    QByteArray content;
};

} // namespace

class TestMailDrop : public QObject
{
    Q_OBJECT

    std::unique_ptr<ClientSandbox> m_sandbox;
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TDM> m_dm;
    std::unique_ptr<TMainForm> m_form;
    QTemporaryDir m_files;
    int m_ns = 0, m_ns2 = 0;
    int m_alpha = 0, m_beta = 0, m_gamma = 0;
    TestServer::Probe *m_findProbe = nullptr;
    bool m_inDropEvent = false; // the panel's drop event is being delivered

    // Stand-ins around the server's methods, set by the tests (read on the server's thread).
    QMutex m_mutex;
    QList<QVariantList> m_unEditArgs;
    std::atomic<int> m_unEditCalls{0};
    std::atomic<int> m_unEditFailAt{0}; // that call (1-based) fails ...
    std::atomic<bool> m_unEditMinusOne{false}; // ... answering -1, else refused
    std::atomic<int> m_setDataCalls{0};
    std::atomic<int> m_setDataFailAt{0};
    std::atomic<bool> m_setDataCut{false}; // ... holding the answer back until released
    std::atomic<bool> m_release{false};

    int lastFileId() { return m_server->value(QStringLiteral("SELECT COALESCE(MAX(id_File), 0) FROM Files")).toInt(); }

    QList<Record> recordsAfter(int lastId)
    {
        QList<Record> out;
        QSqlQuery q(m_server->db());
        q.prepare(QStringLiteral("SELECT id_File, id_NS, EmailDate, EmailFrom, EmailName, EmailTo, Subj, id_Seller,"
                                 " id_Bayer, OrigName FROM Files WHERE id_File > ? ORDER BY id_File"));
        q.addBindValue(lastId);
        q.exec();
        while (q.next()) {
            Record r;
            r.ns = q.value(1).toInt();
            r.date = q.value(2);
            r.from = q.value(3);
            r.emailName = q.value(4);
            r.to = q.value(5);
            r.subj = q.value(6);
            r.seller = q.value(7).isNull() ? QVariant() : QVariant(q.value(7).toInt());
            r.buyer = q.value(8).isNull() ? QVariant() : QVariant(q.value(8).toInt());
            r.name = q.value(9).toString();
            QSqlQuery c(m_server->db());
            c.prepare(QStringLiteral("SELECT Data FROM FileChunks WHERE id_File = ? ORDER BY ChunkNo"));
            c.addBindValue(q.value(0));
            c.exec();
            while (c.next())
                r.content += c.value(0).toByteArray();
            out << r;
        }
        return out;
    }
    QStringList namesAfter(int lastId)
    {
        QStringList out;
        for (const Record &r : recordsAfter(lastId))
            out << r.name;
        return out;
    }

    // Drag enter, then the drop, on the panel as the window system sends them; then the
    // handling that was queued after the event. False when the panel refused the drag.
    bool drop(const QMimeData *data, Qt::DropActions actions = Qt::CopyAction | Qt::LinkAction)
    {
        QDragEnterEvent enter(QPoint(5, 5), actions, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_form->pnOutlook, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent event(QPointF(5, 5), actions, data, Qt::LeftButton, Qt::NoModifier);
        m_inDropEvent = true;
        QApplication::sendEvent(m_form->pnOutlook, &event);
        m_inDropEvent = false;
        const bool taken = event.isAccepted() && (event.dropAction() == Qt::CopyAction || event.dropAction() == Qt::LinkAction);
        settle();
        return taken;
    }

    // The row of that counterparty becomes the current one and is dropped on a box.
    static void choose(TCAByEmail *window, const QVariant &seller, const QVariant &buyer)
    {
        auto pick = [](int id) {
            TClientDataSet *rows = DM->cdsFindCAByEmail;
            for (rows->First(); !rows->Eof(); rows->Next())
                if (rows->FieldByName(QStringLiteral("id_CA"))->AsInteger() == id)
                    return;
            QTest::qFail("no such row", __FILE__, __LINE__);
        };
        if (!seller.isNull()) {
            pick(seller.toInt());
            window->GroupBox2DragDrop();
        }
        if (!buyer.isNull()) {
            pick(buyer.toInt());
            window->GroupBox3DragDrop();
        }
    }

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_files.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            QTest::qFail("fixture file not written", __FILE__, __LINE__);
        return path;
    }

    static QMimeData *filesData(const QStringList &paths)
    {
        auto *data = new QMimeData;
        QList<QUrl> urls;
        for (const QString &p : paths)
            urls << QUrl::fromLocalFile(p);
        data->setUrls(urls);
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
        QVERIFY(mapi::Initialize({}).ok());
        m_sandbox = std::make_unique<ClientSandbox>();
        QVERIFY(m_sandbox->isValid());
        m_server = std::make_unique<TestServer>();
        m_ns = m_server->addBusiness(QStringLiteral("Ромашка")); // first by name: the current one
        m_ns2 = m_server->addBusiness(QStringLiteral("Сирень"));
        m_server->addUser(kLogin, kPassword, false, {m_ns, m_ns2});
        // The sender's address is known to two counterparties of the business (one by its
        // domain) and to one of the other business.
        auto counterparty = [this](int ns, const QString &name, const QString &email) {
            const int id = m_server->addEntry(ns, name, 300);
            m_server->exec(QStringLiteral("UPDATE Obj SET EmailList = ? WHERE id_Obj = ?"), {email, id});
            m_server->exec(QStringLiteral("INSERT INTO ObjEmail (id_Obj, Email) VALUES (?, ?)"), {id, email});
            return id;
        };
        m_alpha = counterparty(m_ns, QStringLiteral("ООО Альфа"), kSender);
        m_beta = counterparty(m_ns, QStringLiteral("ООО Бета"), QStringLiteral("example.ru"));
        m_gamma = counterparty(m_ns2, QStringLiteral("ООО Гамма"), kSender);

        m_findProbe = &m_server->probe(QStringLiteral("dsFindCAByEmail"));
        auto *unEdit = const_cast<srv::MethodSpec *>(m_server->registry().method(kUnEdit));
        QVERIFY(unEdit);
        unEdit->fn = [this, inner = unEdit->fn](srv::CallContext &ctx, QVariantList &args) {
            {
                QMutexLocker lock(&m_mutex);
                m_unEditArgs << args;
            }
            if (++m_unEditCalls == m_unEditFailAt) {
                if (m_unEditMinusOne)
                    return QVariant(-1);
                throw srv::ServerError(QStringLiteral("Сервер отказал в сохранении"));
            }
            return inner(ctx, args);
        };
        auto *setData = const_cast<srv::MethodSpec *>(m_server->registry().method(kSetData));
        QVERIFY(setData);
        setData->fn = [this, inner = setData->fn](srv::CallContext &ctx, QVariantList &args) {
            if (++m_setDataCalls == m_setDataFailAt) {
                if (!m_setDataCut)
                    throw srv::ServerError(QStringLiteral("Нет места на диске сервера"));
                // The connection goes while this content travels: no answer until the client
                // has given up.
                QElapsedTimer held;
                held.start();
                while (!m_release && held.elapsed() < 20000)
                    QThread::msleep(10);
                throw srv::ServerError(QStringLiteral("прервано"));
            }
            return inner(ctx, args);
        };
        m_server->start();

        m_dm = std::make_unique<TDM>();
        EnsureImageList();
        QVERIFY(ClientSandbox::logIn(*m_dm, m_server->port(), kLogin, kPassword));
        m_dm->UserFIO = QStringLiteral("Ольга");
        m_dm->LoginFailed = false;
        m_dm->TmpFolder = m_sandbox->filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(m_dm->TmpFolder));
        m_form = std::make_unique<TMainForm>();
        QCOMPARE(m_form->pnOutlook->text(), QStringLiteral("Для писем и файлов"));
        QVERIFY(m_form->pnOutlook->acceptDrops());
        QCOMPARE(m_form->GetSelectedNS().toInt(), m_ns);
    }

    void cleanup()
    {
        m_unEditFailAt = 0;
        m_unEditMinusOne = false;
        m_unEditCalls = 0;
        m_setDataFailAt = 0;
        m_setDataCut = false;
        m_setDataCalls = 0;
        m_release = false;
        QMutexLocker lock(&m_mutex);
        m_unEditArgs.clear();
    }

    void cleanupTestCase()
    {
        m_form.reset();
        m_dm->rsCA->Close();
        m_dm.reset();
        m_server.reset();
        m_sandbox.reset();
        mapi::Shutdown();
    }

    // A mail with three by-value attachments and an attached mail: one record per attachment
    // with its bytes and the mail's sender, recipients, subject and time, the seller and
    // buyer as chosen in the window that opens before any attachment is read (none when the
    // sender is unknown or the choice was put off); the copies stay in the temporary folder
    // under safe names, the records keep the original ones.
    void mailAttachments_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("action"); // in the window: "choose", "later"; "" no window
        QTest::addColumn<QVariant>("seller");
        QTest::addColumn<QVariant>("buyer");
        QTest::addColumn<bool>("dated");
        QTest::newRow("seller and buyer") << kSender << "choose" << QVariant(m_alpha) << QVariant(m_beta) << true;
        QTest::newRow("buyer only") << kSender << "choose" << QVariant() << QVariant(m_beta) << true;
        QTest::newRow("Потом поставлю") << kSender << "later" << QVariant() << QVariant() << true;
        QTest::newRow("unknown sender, no time") << "nobody@nowhere.org" << "" << QVariant() << QVariant() << false;
    }
    void mailAttachments()
    {
        QFETCH(QString, from);
        QFETCH(QString, action);
        QFETCH(QVariant, seller);
        QFETCH(QVariant, buyer);
        QFETCH(bool, dated);
        const int before = lastFileId();
        ScriptedUi ui(ScriptedUi::Strict);
        QString address;
        bool cursorFree = false;
        bool insideDrop = true;
        int recordsWhenAsked = -1;
        ui.onDialog(QStringLiteral("TCAByEmail"), [&](QDialog *d) {
            auto *window = static_cast<TCAByEmail *>(d);
            address = window->Label1->text();
            cursorFree = !QApplication::overrideCursor();
            insideDrop = m_inDropEvent;
            recordsWhenAsked = DM->AttachList.isEmpty() ? int(m_unEditCalls) : -2; // no attachment read yet
            if (action == QLatin1String("later")) {
                window->btnCancel->click();
                return ScriptedUi::FromDialog;
            }
            choose(window, seller, buyer);
            window->btnOk->click();
            return ScriptedUi::FromDialog;
        });
        ui.answer(ui::mrOk, counted(3));
        QVERIFY(drop(mailData(mailBytes(from, QStringLiteral("Акты за май"), kThree, true, dated)).get()));

        QCOMPARE(ui.dialogs().size(), action.isEmpty() ? 0 : 1);
        if (!action.isEmpty()) {
            QCOMPARE(address, QStringLiteral("Адрес: ") + from);
            QVERIFY(cursorFree);
            QVERIFY(!insideDrop); // the window opens after the drop event has returned
            QCOMPARE(recordsWhenAsked, 0);
        }
        QCOMPARE(ui.texts(), QStringList{counted(3)});
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(!m_form->DropRunning());
        QVERIFY(DM->AttachList.isEmpty()); // nothing of the mail outlives its drop

        const QList<Record> records = recordsAfter(before);
        QCOMPARE(records.size(), 3);
        const QVariant date = dated ? srv::db::dateTime(QDateTime(QDate(2024, 1, 2), QTime(8, 0))) : QVariant();
        for (int i = 0; i < 3; ++i) {
            const Record &r = records.at(i);
            QCOMPARE(r.name, kThree.at(i).name);
            QCOMPARE(r.content, kThree.at(i).bytes);
            QCOMPARE(r.ns, m_ns);
            QCOMPARE(r.from.toString(), from);
            QCOMPARE(r.to.toString(), kRecipients);
            QCOMPARE(r.subj.toString(), QStringLiteral("Акты за май"));
            QCOMPARE(r.date.isNull(), !dated);
            if (dated)
                QCOMPARE(r.date.toString(), date.toString());
            QVERIFY(r.emailName.isNull());
            QCOMPARE(r.seller, seller);
            QCOMPARE(r.buyer, buyer);
        }
        // The copies: safe names in the temporary folder, each with its attachment's bytes.
        for (int i : {0, 1}) {
            const QString copy = ui::SafeFileName(kThree.at(i).name, i + 1);
            QCOMPARE(copy == kThree.at(i).name, i != 0);
            QFile f(QDir(m_dm->TmpFolder).filePath(copy));
            QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(copy));
            QCOMPARE(f.readAll(), kThree.at(i).bytes);
        }
        // What reached VX_File_UnEdit: 55 positions, position 4 Null, 17 True, 23 the name.
        QMutexLocker lock(&m_mutex);
        QCOMPARE(m_unEditArgs.size(), 3);
        const QVariantList &args = m_unEditArgs.first();
        QCOMPARE(args.size(), 55);
        QCOMPARE(args.at(0).toInt(), -1);
        QVERIFY(args.at(3).isNull());
        QCOMPARE(args.at(16), QVariant(true));
        QCOMPARE(args.at(22).toString(), kThree.first().name);
        QCOMPARE(args.at(1).isNull(), !dated);
        QCOMPARE(args.at(2).toString(), from);
        QCOMPARE(args.at(6).toInt(), m_ns);
        // Every position the drop does not fill (by its number, 1-based) is Null.
        const QSet<int> filled{1, 2, 3, 5, 6, 7, 10, 11, 17, 23};
        for (int position = 1; position <= 55; ++position)
            if (!filled.contains(position))
                QVERIFY2(args.at(position - 1).isNull(), qPrintable(QString::number(position)));
    }

    // A mail without attachments from a known sender still opens the window; nothing is stored.
    void mailWithoutAttachments()
    {
        const int before = lastFileId();
        ScriptedUi ui(ScriptedUi::Strict);
        ui.onDialog(QStringLiteral("TCAByEmail"), [&](QDialog *d) {
            auto *window = static_cast<TCAByEmail *>(d);
            choose(window, m_alpha, QVariant());
            window->btnOk->click();
            return ScriptedUi::FromDialog;
        });
        ui.answer(ui::mrOk, counted(0));
        QVERIFY(drop(mailData(mailBytes(kSender, QStringLiteral("пусто"), {})).get()));
        QCOMPARE(ui.dialogs(), QStringList{QStringLiteral("TCAByEmail")});
        QCOMPARE(ui.texts(), QStringList{counted(0)});
        QCOMPARE(m_unEditCalls.load(), 0);
        QCOMPARE(lastFileId(), before);
    }

    // Every kind a drop carries is stored, in the order mails, named streams, files: both
    // mails of two (the dropped .eml file read only at its turn); a mail with a named stream
    // and files; files in drop order under their bare names, read by the client from their
    // paths.
    void branchOrder_data()
    {
        QTest::addColumn<QString>("kinds");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("two mails") << "mail,mailfile" << QStringList{"первое.pdf", "второе.pdf"};
        QTest::newRow("mail, stream and files")
            << "mail,stream,files" << QStringList{"первое.pdf", "Счёт 5.pdf", "один.txt", "два.bin"};
        QTest::newRow("stream and files") << "stream,files" << QStringList{"Счёт 5.pdf", "один.txt", "два.bin"};
        QTest::newRow("files") << "files" << QStringList{"один.txt", "два.bin"};
    }
    void branchOrder()
    {
        QFETCH(QString, kinds);
        QFETCH(QStringList, names);
        const QMap<QString, QByteArray> contents{{QStringLiteral("первое.pdf"), "first mail's"},
                                                 {QStringLiteral("второе.pdf"), "second mail's"},
                                                 {QStringLiteral("Счёт 5.pdf"), "%PDF stream"},
                                                 {QStringLiteral("один.txt"), "one"},
                                                 {QStringLiteral("два.bin"), QByteArray("\x00two", 4)}};
        const int before = lastFileId();
        QMimeData data;
        QList<QUrl> urls;
        if (kinds.contains(QLatin1String("mail,")) || kinds == QLatin1String("mail"))
            data.setData(mapi::kMimeRfc822, mailBytes(QStringLiteral("nobody@nowhere.org"), QStringLiteral("1"),
                                                      {{QStringLiteral("первое.pdf"), contents[QStringLiteral("первое.pdf")]}}));
        if (kinds.contains(QLatin1String("mailfile")))
            urls << QUrl::fromLocalFile(writeFile(QStringLiteral("второе.eml"),
                                                  mailBytes(QStringLiteral("nobody@nowhere.org"), QStringLiteral("2"),
                                                            {{QStringLiteral("второе.pdf"), contents[QStringLiteral("второе.pdf")]}})));
        if (kinds.contains(QLatin1String("stream"))) {
            data.setData(mapi::kMimeSuggestedName, QStringLiteral("Счёт 5.pdf").toUtf8());
            data.setData(QStringLiteral("application/octet-stream"), contents[QStringLiteral("Счёт 5.pdf")]);
        }
        if (kinds.contains(QLatin1String("files")))
            for (const QString &name : {QStringLiteral("один.txt"), QStringLiteral("два.bin")})
                urls << QUrl::fromLocalFile(writeFile(name, contents[name]));
        if (!urls.isEmpty())
            data.setUrls(urls);

        ScriptedUi ui(ScriptedUi::Strict);
        ui.answer(ui::mrOk, counted(int(names.size())));
        QVERIFY(drop(&data));
        QCOMPARE(ui.texts(), QStringList{counted(int(names.size()))});
        const QList<Record> records = recordsAfter(before);
        QCOMPARE(namesAfter(before), names);
        for (const Record &r : records) {
            QCOMPARE(r.content, contents.value(r.name));
            QCOMPARE(r.ns, m_ns);
            if (r.name.endsWith(QStringLiteral("ое.pdf"))) {
                // A mail's attachment carries its own mail's values.
                QCOMPARE(r.from.toString(), QStringLiteral("nobody@nowhere.org"));
                QCOMPARE(r.subj.toString(), r.name == QStringLiteral("первое.pdf") ? QStringLiteral("1") : QStringLiteral("2"));
            } else {
                // Streams and files carry nothing of a mail.
                QVERIFY(r.from.isNull() && r.to.isNull() && r.subj.isNull() && r.date.isNull());
                QVERIFY(r.seller.isNull() && r.buyer.isNull());
            }
        }
    }

    // A mail file dropped between two plain files: all three are stored, the mail's
    // attachment with the mail's values, each file with its own content; the box counts them
    // all and names nothing.
    void mixedDrop()
    {
        const int before = lastFileId();
        const QString pdf = writeFile(QStringLiteral("a.pdf"), QByteArray("%PDF a\x00", 7));
        const QString eml = writeFile(QStringLiteral("b.eml"),
                                      mailBytes(QStringLiteral("nobody@nowhere.org"), QStringLiteral("смешанный"),
                                                {{QStringLiteral("вложение.xls"), "sheet"}}));
        const QString docx = writeFile(QStringLiteral("c.docx"), "docx bytes");
        ScriptedUi ui(ScriptedUi::Strict);
        ui.answer(ui::mrOk, counted(3));
        std::unique_ptr<QMimeData> data(filesData({pdf, eml, docx}));
        QVERIFY(drop(data.get()));
        QCOMPARE(ui.texts(), QStringList{counted(3)});
        QVERIFY(ui.messages().first().icon != ui::Icon::Warning); // the plain box: nothing left out
        const QList<Record> records = recordsAfter(before);
        QCOMPARE(namesAfter(before), (QStringList{"вложение.xls", "a.pdf", "c.docx"}));
        QCOMPARE(records.at(0).content, QByteArray("sheet"));
        QCOMPARE(records.at(0).subj.toString(), QStringLiteral("смешанный"));
        QCOMPARE(records.at(0).from.toString(), QStringLiteral("nobody@nowhere.org"));
        QCOMPARE(records.at(1).content, QByteArray("%PDF a\x00", 7));
        QVERIFY(records.at(1).from.isNull() && records.at(1).subj.isNull());
        QCOMPARE(records.at(2).content, QByteArray("docx bytes"));
    }

    // What cannot be stored is named with its reason while the rest is stored: a dropped .eml
    // that is no mail, a mail file and a plain file gone before their turn (removed while the
    // first mail's choice window is open: a dropped file is read only at its turn), and what
    // the drag held but could not be taken.
    void unreadableItems()
    {
        const int before = lastFileId();
        const QString gone = writeFile(QStringLiteral("b.eml"), mailBytes(QStringLiteral("x@y.ru"), QStringLiteral("b"),
                                                                           {{QStringLiteral("b.pdf"), "b"}}));
        const QString notMail = writeFile(QStringLiteral("bad.eml"), "just some words, no header at all\n");
        const QString vanished = writeFile(QStringLiteral("z.txt"), "z");
        const QString kept = writeFile(QStringLiteral("ok.txt"), "ok");
        auto data = mailData(mailBytes(kSender, QStringLiteral("первое"), {{QStringLiteral("взят.pdf"), "taken"}}));
        data->setUrls({QUrl::fromLocalFile(gone), QUrl::fromLocalFile(notMail), QUrl::fromLocalFile(vanished),
                       QUrl::fromLocalFile(kept)});

        ScriptedUi ui(ScriptedUi::Strict);
        ui.onDialog(QStringLiteral("TCAByEmail"), [&](QDialog *d) {
            QFile::remove(gone);
            QFile::remove(vanished);
            static_cast<TCAByEmail *>(d)->btnCancel->click();
            return ScriptedUi::FromDialog;
        });
        ui.answer(ui::mrOk, counted(2));
        QVERIFY(drop(data.get()));
        QCOMPARE(ui.dialogs().size(), 1);
        QCOMPARE(ui.messages().size(), 1);
        QCOMPARE(ui.messages().first().icon, ui::Icon::Warning);
        const QStringList lines = ui.messages().first().text.split(u'\n');
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.at(0), counted(2));
        QCOMPARE(lines.at(1), QStringLiteral("Не залито: b.eml — Файл «b.eml» не открывается"));
        QVERIFY2(lines.at(2).startsWith(QStringLiteral("Не залито: bad.eml — Письмо не читается")), qPrintable(lines.at(2)));
        QCOMPARE(lines.at(3), QStringLiteral("Не залито: z.txt — Файл «z.txt» не найден или не читается"));
        QCOMPARE(namesAfter(before), (QStringList{"взят.pdf", "ok.txt"}));
        QCOMPARE(recordsAfter(before).at(1).content, QByteArray("ok"));
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(!m_form->DropRunning());

        // What ReadDrop could not take is named first; the rest is stored.
        mapi::DropPayload payload;
        payload.files << writeFile(QStringLiteral("взят.txt"), "x");
        payload.refused << QStringLiteral("Письмо «большое.eml»: размер 200 байт больше допустимого (100 байт)");
        ui.answer(ui::mrOk, counted(1));
        m_form->dctFiles2Drop(payload);
        QCOMPARE(ui.messages().size(), 2);
        QCOMPARE(ui.messages().last().text,
                 counted(1) + QStringLiteral("\nНе залито: Письмо «большое.eml»: размер 200 байт больше допустимого (100 байт)"));
        QCOMPARE(namesAfter(before), (QStringList{"взят.pdf", "ok.txt", "взят.txt"}));
    }

    // Two named streams whose names carry folder parts: the records get the bare names.
    void streamNames()
    {
        const int before = lastFileId();
        mapi::DropPayload payload;
        payload.streams << mapi::DroppedStream{QStringLiteral("C:\\Документы\\акт.pdf"), "act"}
                        << mapi::DroppedStream{QStringLiteral("папка/вложенная:счёт.xls"), "bill"};
        ScriptedUi ui(ScriptedUi::Strict);
        ui.answer(ui::mrOk, counted(2));
        m_form->dctFiles2Drop(payload);
        QCOMPARE(namesAfter(before), (QStringList{"акт.pdf", "счёт.xls"}));
        QCOMPARE(recordsAfter(before).at(1).content, QByteArray("bill"));
    }

    // A failing item: the count of what was committed, then the item named with its reason,
    // in one box; the items around it are stored with their contents, the failing one leaves
    // no record. A lost connection ends the drop: the items after it are named as not sent.
    void stops_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("error");  // the second item's reason (its start)
        QTest::addColumn<QStringList>("stored"); // records the drop left
        QTest::addColumn<int>("unEditCalls");
        const QStringList both{"1.txt", "3.txt"};
        QTest::newRow("second answers -1") << "minusOne" << kSaveFailed << both << 3;
        QTest::newRow("second refused") << "refused" << "Сервер отказал в сохранении" << both << 3;
        QTest::newRow("second's content refused") << "content" << "Нет места на диске сервера" << both << 3;
        QTest::newRow("connection cut in the second's content")
            << "cut" << "Сервер не ответил" << QStringList{"1.txt"} << 2;
        QTest::newRow("a folder second") << "folder" << "«%1» — папка, а не файл" << both << 2;
        QTest::newRow("a missing file second") << "missing" << "Файл «нет.pdf» не найден или не читается" << both << 2;
    }
    void stops()
    {
        QFETCH(QString, failure);
        QFETCH(QString, error);
        QFETCH(QStringList, stored);
        QFETCH(int, unEditCalls);
        QStringList paths{writeFile(QStringLiteral("1.txt"), "first"), writeFile(QStringLiteral("2.txt"), "second"),
                          writeFile(QStringLiteral("3.txt"), "third")};
        if (failure == QLatin1String("folder"))
            paths[1] = m_files.path();
        if (failure == QLatin1String("missing"))
            paths[1] = m_files.filePath(QStringLiteral("нет.pdf"));
        if (failure == QLatin1String("minusOne") || failure == QLatin1String("refused")) {
            m_unEditFailAt = 2;
            m_unEditMinusOne = failure == QLatin1String("minusOne");
        }
        if (failure == QLatin1String("content") || failure == QLatin1String("cut")) {
            m_setDataFailAt = 2;
            m_setDataCut = failure == QLatin1String("cut");
        }
        const int timeout = m_dm->rsCA->CallTimeout();
        if (failure == QLatin1String("cut"))
            m_dm->rsCA->SetCallTimeout(500);
        const int before = lastFileId();

        const QString second = QFileInfo(paths[1]).fileName().isEmpty() ? paths[1] : QFileInfo(paths[1]).fileName();
        if (error.contains(QLatin1String("%1")))
            error = error.arg(second);

        ScriptedUi ui(ScriptedUi::Strict);
        ui.answer(ui::mrOk, counted(int(stored.size())));
        std::unique_ptr<QMimeData> data(filesData(paths));
        QVERIFY(drop(data.get()));
        m_dm->rsCA->SetCallTimeout(timeout);
        m_release = true;
        if (failure == QLatin1String("cut"))
            QTRY_COMPARE_WITH_TIMEOUT(m_server->server().connectionCount(), 0, 10000);

        QCOMPARE(ui.messages().size(), 1);
        QCOMPARE(ui.messages().first().icon, ui::Icon::Warning);
        QStringList lines = ui.messages().first().text.split(u'\n');
        QCOMPARE(lines.size(), 3 - int(stored.size()) + 1);
        QCOMPARE(lines.takeFirst(), counted(int(stored.size())));
        QVERIFY2(lines.first().startsWith(QStringLiteral("Не залито: %1 — %2").arg(second, error)), qPrintable(lines.first()));
        if (stored.size() == 1)
            QCOMPARE(lines.at(1), QStringLiteral("Не залито: 3.txt — связь с сервером прервана"));
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(m_unEditCalls.load(), unEditCalls);
        const QList<Record> records = recordsAfter(before);
        QCOMPARE(namesAfter(before), stored);
        QCOMPARE(records.first().content, QByteArray("first"));
        QCOMPARE(records.last().content, stored.size() == 2 ? QByteArray("third") : QByteArray("first"));
        // The next drop works on the same connection (reopened after a cut).
        ui.answer(ui::mrOk, counted(1));
        std::unique_ptr<QMimeData> again(filesData({paths.at(2)}));
        QVERIFY(drop(again.get()));
        QCOMPARE(namesAfter(before), stored + QStringList{"3.txt"});
    }

    // The same mail twice: two sets of records, the copies in the temporary folder replaced.
    void sameMailTwice()
    {
        const int before = lastFileId();
        const QByteArray mail = mailBytes(QStringLiteral("nobody@nowhere.org"), QStringLiteral("дважды"),
                                          {{QStringLiteral("повтор.pdf"), "again"}});
        ScriptedUi ui(ScriptedUi::Strict);
        ui.answer(ui::mrOk, counted(1)).answer(ui::mrOk, counted(1));
        QVERIFY(drop(mailData(mail).get()));
        QVERIFY(drop(mailData(mail).get()));
        const QList<Record> records = recordsAfter(before);
        QCOMPARE(records.size(), 2);
        QCOMPARE(records.at(0).content, QByteArray("again"));
        QCOMPARE(records.at(1).content, QByteArray("again"));
        QCOMPARE(QDir(m_dm->TmpFolder).entryList({QStringLiteral("повтор*")}, QDir::Files),
                 QStringList{QStringLiteral("повтор.pdf")});
    }

    // A counterparty of another business chosen for the mail: the save refuses each
    // attachment, nothing is stored, the count comes first and each attachment after it with
    // the server's text.
    void counterpartyOfAnotherBusiness()
    {
        const int before = lastFileId();
        ScriptedUi ui(ScriptedUi::Strict);
        ui.onDialog(QStringLiteral("TCAByEmail"), [&](QDialog *d) {
            auto *window = static_cast<TCAByEmail *>(d);
            choose(window, m_gamma, QVariant());
            window->btnOk->click();
            return ScriptedUi::FromDialog;
        });
        ui.answer(ui::mrOk, counted(0));
        QVERIFY(drop(mailData(mailBytes(kSender, QStringLiteral("чужой"), kThree)).get()));
        QCOMPARE(ui.messages().size(), 1);
        QCOMPARE(ui.messages().first().icon, ui::Icon::Warning);
        const QStringList lines = ui.messages().first().text.split(u'\n');
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.first(), counted(0));
        for (int i = 0; i < 3; ++i)
            QVERIFY2(lines.at(i + 1).startsWith(QStringLiteral("Не залито: %1 из письма — ").arg(kThree.at(i).name)),
                     qPrintable(lines.at(i + 1)));
        QCOMPARE(m_unEditCalls.load(), 3);
        QCOMPARE(lastFileId(), before);
    }

    // Nothing runs before the handler knows it can finish its first step: no business (its own
    // message, no call, no count) and a mail whose reader did not start (its text only).
    void stopsBeforeAnything()
    {
        const int before = lastFileId();
        const int reads = m_findProbe->count();
        const QByteArray mail = mailBytes(kSender, QStringLiteral("ничего"), kThree);
        {
            ScriptedUi ui(ScriptedUi::Strict);
            ui.answer(ui::mrOk, kNoBusiness);
            const int index = m_form->cbNS->currentIndex();
            m_form->cbNS->blockSignals(true);
            m_form->cbNS->setCurrentIndex(-1);
            QVERIFY(drop(mailData(mail).get()));
            m_form->cbNS->setCurrentIndex(index);
            m_form->cbNS->blockSignals(false);
            QCOMPARE(ui.texts(), QStringList{kNoBusiness});
        }
        {
            mapi::SetBackendForTests(mapi::Backend::GMime, {[] { return QStringLiteral("нет библиотеки"); }, [] {}});
            mapi::Shutdown();
            mapi::Initialize({});
            ScriptedUi ui(ScriptedUi::Strict);
            ui.answer(ui::mrOk, QStringLiteral("GMime: нет библиотеки"));
            QVERIFY(drop(mailData(mail).get()));
            mapi::SetBackendForTests(mapi::Backend::GMime, {});
            mapi::Shutdown();
            QVERIFY(mapi::Initialize({}).ok());
            QCOMPARE(ui.messages().size(), 1);
            QCOMPARE(ui.messages().first().icon, ui::Icon::Error);
        }
        QCOMPARE(m_findProbe->count(), reads);
        QCOMPARE(m_unEditCalls.load(), 0);
        QCOMPARE(lastFileId(), before);
        QVERIFY(!QApplication::overrideCursor());
    }

    // The panel takes copy and link drags that offer something, and none while a drop is
    // being handled: a second drop made while the choice window is open is refused.
    void dragAcceptance()
    {
        QMimeData text;
        text.setText(QStringLiteral("просто текст"));
        QVERIFY(!drop(&text));
        std::unique_ptr<QMimeData> file(filesData({writeFile(QStringLiteral("move.txt"), "m")}));
        QVERIFY(!drop(file.get(), Qt::MoveAction));

        const int before = lastFileId();
        ScriptedUi ui(ScriptedUi::Strict);
        bool secondTaken = true;
        bool running = false;
        ui.onDialog(QStringLiteral("TCAByEmail"), [&](QDialog *d) {
            running = m_form->DropRunning();
            std::unique_ptr<QMimeData> other(filesData({writeFile(QStringLiteral("второй.txt"), "2")}));
            secondTaken = drop(other.get());
            static_cast<TCAByEmail *>(d)->btnCancel->click();
            return ScriptedUi::FromDialog;
        });
        ui.answer(ui::mrOk, counted(3));
        QVERIFY(drop(mailData(mailBytes(kSender, QStringLiteral("первый"), kThree)).get()));
        QVERIFY(running);
        QVERIFY(!secondTaken);
        QCOMPARE(ui.texts(), QStringList{counted(3)});
        QCOMPARE(recordsAfter(before).size(), 3);
        QVERIFY(!m_form->DropRunning());
    }
};

QTEST_MAIN(TestMailDrop)
#include "tst_shell_maildrop.moc"
