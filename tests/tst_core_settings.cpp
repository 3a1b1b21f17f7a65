// The settings dialog with SaveSettings and its connection test, the port rules, and the
// progress window.

#include "core/AppPaths.h"
#include "support/ClientSandbox.h"
#include "app/AppStart.h"
#include "core/uDM.h"
#include "core/uPrgForm.h"
#include "core/uSettings.h"

#include "support/ScriptedUi.h"
#include "support/TestServer.h"

#include "remote/TSocketConnection.h"
#include "ui/IniFile.h"
#include "ui/Registry.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyle>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

class TestCoreSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
    }

    void init()
    {
        m_sandbox = std::make_unique<ClientSandbox>();
        QVERIFY(m_sandbox->isValid());
        ShowSplash = true;
    }

    void cleanup()
    {
        QVERIFY(DM == nullptr);
        QVERIFY(TPrgForm::Instance() == nullptr);
        m_sandbox.reset();
    }

    void portFromText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("port");
        QTest::newRow("plain") << "211" << "211";
        QTest::newRow("comma groups") << "21,211" << "21211";
        QTest::newRow("dot groups") << "21.211" << "21211";
        QTest::newRow("blank groups") << "21 211" << "21211";
        QTest::newRow("no-break blank") << QStringLiteral("21\u00A0211") << "21211";
        QTest::newRow("apostrophe") << "21'211" << "21211";
        QTest::newRow("leading zeros") << "00211" << "211";
        QTest::newRow("highest") << "65,535" << "65535";
        QTest::newRow("too high") << "65536" << "";
        QTest::newRow("zero") << "0" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("letters") << "21a" << "";
        QTest::newRow("negative") << "-211" << "";
        QTest::newRow("huge") << "99999999999999999999" << "";
    }
    void portFromText()
    {
        QFETCH(QString, text);
        QFETCH(QString, port);
        QCOMPARE(PortFromText(text), port);
    }

    // Typing: digits only, "." and "," swallowed, never above 65535.
    void portTyping_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("shown");
        QTest::newRow("separators") << "2.1,1" << "211";
        QTest::newRow("letters") << "8a0x8" << "808";
        QTest::newRow("above range") << "70000" << "7000";
        QTest::newRow("highest") << "65535" << "65535";
    }
    void portTyping()
    {
        QFETCH(QString, keys);
        QFETCH(QString, shown);
        TSettings dialog;
        dialog.edPort->clear();
        QTest::keyClicks(dialog.edPort, keys);
        QCOMPARE(dialog.edPort->text(), shown);
    }

    void settingsOkSaves()
    {
        TDM dm;
        dm.ServerHost = QStringLiteral("old-host");
        dm.TmpFolder = QStringLiteral("/old/tmp");
        // The handler runs when ShowSettings opens TSettings. It answers Cancel unless the dialog
        // is in full mode (Panel3 shown) with its normal title, and a Cancel would make the
        // QVERIFY on ShowSettings fail.
        ScriptedUi scripted;
        scripted.onDialog(QStringLiteral("TSettings"), [](QDialog *d) {
            auto *s = static_cast<TSettings *>(d);
            if (s->Panel3->isHidden() || s->windowTitle() != QStringLiteral("Настройки"))
                return int(ui::mrCancel);
            // The blanks around the host check trimming: "  archive.local " must be stored as
            // "archive.local" in the module, the connection and the ini file.
            s->edServer->setText(QStringLiteral("  archive.local "));
            s->edPort->setText(QStringLiteral("2110"));
            s->deTmp->setText(QStringLiteral("/data/tmp"));
            s->edImgViewer->setText(QString());
            s->cbSkin->setChecked(true);
            s->cbShowSplash->setChecked(false);
            // Unlike the Cancel branch, no result code is returned here: FromDialog leaves the
            // outcome to this btnOk click, so the dialog's own OK handling is what saves.
            s->btnOk->click();
            return ScriptedUi::FromDialog;
        });
        // false selects the normal mode; firstRunKeepsHiddenValues covers true.
        QVERIFY(ShowSettings(false));
        QCOMPARE(dm.ServerHost, QStringLiteral("archive.local"));
        QCOMPARE(dm.ServerPort, QStringLiteral("2110"));
        QCOMPARE(dm.TmpFolder, QStringLiteral("/data/tmp"));
        QVERIFY(dm.SkinActive);
        QVERIFY(!ShowSplash);
        // Saving also reconfigures the remote connection object, with the port text "2110" turned
        // into the int 2110.
        QCOMPARE(dm.rsCA->Host(), QStringLiteral("archive.local"));
        QCOMPARE(dm.rsCA->Port(), 2110);

        // Host, port, skin flag ("1") and the current style's name go to the ini file; the
        // temporary folder, the viewer and the splash flag are read back from the registry
        // instead.
        const ui::TIniFile ini(app::IniFileName());
        QCOMPARE(ini.ReadString(QStringLiteral("AppServer"), QStringLiteral("HostName"), QString()),
                 QStringLiteral("archive.local"));
        QCOMPARE(ini.ReadString(QStringLiteral("AppServer"), QStringLiteral("Port"), QString()), QStringLiteral("2110"));
        QCOMPARE(ini.ReadString(QStringLiteral("AppServer"), QStringLiteral("cbSkinVal"), QString()), QStringLiteral("1"));
        QCOMPARE(ini.ReadString(QStringLiteral("Skin"), QStringLiteral("SkinName"), QString()),
                 QApplication::style()->name());
        QCOMPARE(ui::RegRead(REG_ROOT_KEY, QStringLiteral("tmpFilePath")), QVariant(QStringLiteral("/data/tmp")));
        // An empty text is stored as an empty text.
        QVERIFY(ui::RegValueExists(REG_ROOT_KEY, QStringLiteral("xImgViewer")));
        QCOMPARE(ui::RegRead(REG_ROOT_KEY, QStringLiteral("xImgViewer")).toString(), QString());
        QCOMPARE(ui::RegRead(REG_ROOT_KEY, QStringLiteral("ShowSplash")).toBool(), false);

        // Cancel changes nothing.
        scripted.onDialog(QStringLiteral("TSettings"), [](QDialog *d) {
            static_cast<TSettings *>(d)->edServer->setText(QStringLiteral("other"));
            return int(ui::mrCancel);
        });
        QVERIFY(!ShowSettings(false));
        QCOMPARE(dm.ServerHost, QStringLiteral("archive.local"));
    }

    // First-run mode hides the lower settings but writes their values back unchanged.
    void firstRunKeepsHiddenValues()
    {
        TDM dm;
        dm.TmpFolder = QStringLiteral("/keep/tmp");
        dm.ImgViewer = QStringLiteral("/usr/bin/viewer");
        // Set to false first, so false after OK shows the hidden splash box was written back as it
        // was, not reset.
        ShowSplash = false;
        ScriptedUi scripted;
        scripted.onDialog(QStringLiteral("TSettings"), [](QDialog *d) {
            auto *s = static_cast<TSettings *>(d);
            s->edServer->setText(QStringLiteral("srv"));
            // The handler returns mrOk itself instead of clicking btnOk.
            return int(ui::mrOk);
        });
        QVERIFY(ShowSettings(true));
        QCOMPARE(dm.ServerHost, QStringLiteral("srv"));
        // No port was typed, so the 211 saved is what the field already held.
        QCOMPARE(dm.ServerPort, QStringLiteral("211"));
        QCOMPARE(dm.TmpFolder, QStringLiteral("/keep/tmp"));
        QCOMPARE(dm.ImgViewer, QStringLiteral("/usr/bin/viewer"));
        QVERIFY(!ShowSplash);
        // Read through GetRegValue rather than ui::RegRead: the hidden viewer path reaches the
        // registry unchanged.
        QCOMPARE(GetRegValue(REG_ROOT_KEY, QStringLiteral("xImgViewer")), QVariant(QStringLiteral("/usr/bin/viewer")));
    }

    // "Тест" uses a connection of its own: the live, logged-in one keeps working.
    void testButtonLeavesLiveConnection()
    {
        TestServer server;
        server.addUser(QStringLiteral("anna"), QStringLiteral("пароль-1"), false, {}, QStringLiteral("Анна"));
        server.start();
        // A port with no listener: the system picks a free port for the probe, and leaving the
        // block closes it, so a connection to it should be refused.
        quint16 deadPort = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            deadPort = probe.serverPort();
        }

        TDM dm;
        dm.ServerHost = QStringLiteral("127.0.0.1");
        dm.ServerPort = QString::number(server.port());
        dm.rsCA->SetHost(dm.ServerHost);
        dm.rsCA->SetPort(server.port());
        // The live connection is opened and logged in before the dialog; DoLogin answers 1 for the
        // user added to the server.
        dm.rsCA->Open();
        QVariantList args{QStringLiteral("anna"), QStringLiteral("пароль-1")};
        QCOMPARE(dm.rsCA->Call(QStringLiteral("DoLogin"), args).toInt(), 1);

        ScriptedUi scripted;
        // Records whether the progress window is gone right after each click; the && keeps any
        // single false.
        bool progressGone = true;
        scripted.onDialog(QStringLiteral("TSettings"), [&](QDialog *d) {
            auto *s = static_cast<TSettings *>(d);
            // The first click tests the running server's port and shows "Тест - OK"; the second,
            // after the port is changed to the dead one, shows an error.
            s->Button1->click();
            progressGone = progressGone && TPrgForm::Instance() == nullptr;
            s->edPort->setText(QString::number(deadPort));
            s->Button1->click();
            progressGone = progressGone && TPrgForm::Instance() == nullptr;
            return int(ui::mrCancel);
        });
        QVERIFY(!ShowSettings(false));
        QVERIFY(progressGone);
        // Exactly two messages shown, one per click.
        QCOMPARE(scripted.texts().size(), 2);
        QCOMPARE(scripted.texts().at(0), QStringLiteral("Тест - OK"));
        QVERIFY2(scripted.texts().at(1).startsWith(QStringLiteral("Ошибка ")), qPrintable(scripted.texts().at(1)));
        // In Russian: the system's own text goes to the log only.
        QVERIFY2(!scripted.texts().at(1).contains(QRegularExpression(QStringLiteral("[A-Za-z]"))),
                 qPrintable(scripted.texts().at(1)));
        QVERIFY(scripted.texts().at(1).contains(QStringLiteral("Сервер не принимает соединения")));

        // After both tests the original connection is still open on the server's port and still
        // logged in: FIO answers the display name given to addUser.
        QVERIFY(dm.rsCA->Connected());
        QCOMPARE(dm.rsCA->Port(), int(server.port()));
        QCOMPARE(dm.rsCA->Call(QStringLiteral("FIO")).toString(), QStringLiteral("Анна"));
        // Both tests restore the cursor even though the second one fails.
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    // Errors of the ini file reach SaveSettings' caller; the data module's end logs them.
    void saveSettingsFailure()
    {
        // With a folder at the ini path, writing the file must fail. The inner block ends the TDM
        // before the log is read, because the log line comes from the module's end.
        QVERIFY(QDir().mkpath(app::IniFileName())); // a folder where the file should be
        {
            TDM dm;
            try {
                SaveSettings();
                QFAIL("saved");
            } catch (const Exception &e) {
                QVERIFY2(e.Message().endsWith(QStringLiteral(". Это папка, а не файл")), qPrintable(e.Message()));
            }
        }
        QFile log(app::LogFileName());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(log.readAll()).contains(QStringLiteral("Не удалось записать файл настроек")));
    }

    // The temporary-folder picker opens where something can be chosen.
    void tmpFolderBrowseStart()
    {
        QTemporaryDir existing;
        QVERIFY(existing.isValid());
        // An existing folder comes back as it is, and blanks around it are trimmed away.
        QCOMPARE(TmpFolderBrowseStart(existing.path()), existing.path());
        QCOMPARE(TmpFolderBrowseStart(QStringLiteral("  ") + existing.path() + QStringLiteral(" ")), existing.path());

        const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        // The fallback is the desktop when that folder exists, otherwise home. An empty field, a
        // missing folder and a path through ".." into a missing folder all give it.
        const QString fallback = QFileInfo(desktop).isDir() ? desktop : QDir::homePath();
        for (const QString &field : {QString(), existing.filePath(QStringLiteral("нет такой")), existing.path() + QStringLiteral("/../")
                                                                                                    + QStringLiteral("нет/такой")}) {
            const QString start = TmpFolderBrowseStart(field);
            QCOMPARE(start, fallback);
            QVERIFY(QFileInfo(start).isDir());
        }
    }

    // Percent is position*100/maximum rounded half to even: 1/8 is 12.5 and gives 12, 3/8 is 37.5
    // and gives 38, 7/40 is 17.5 and gives 18; 1/3 gives 33 and 2/3 gives 67.
    void progressPercent_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("percent");
        QTest::newRow("50 of 200") << 50 << 200 << 25;
        QTest::newRow("1 of 3") << 1 << 3 << 33;
        QTest::newRow("2 of 3") << 2 << 3 << 67;
        QTest::newRow("1 of 8: half to even down") << 1 << 8 << 12;
        QTest::newRow("3 of 8: half to even up") << 3 << 8 << 38;
        QTest::newRow("7 of 40: exact half") << 7 << 40 << 18;
        QTest::newRow("0 of 5") << 0 << 5 << 0;
        QTest::newRow("5 of 5") << 5 << 5 << 100;
    }
    void progressPercent()
    {
        QFETCH(int, position);
        QFETCH(int, maximum);
        QFETCH(int, percent);
        QCOMPARE(ProgressPercent(position, maximum), percent);
    }

    void progressWindow()
    {
        // HideProgress with no window open must simply do nothing.
        HideProgress(); // without a window: nothing
        QWidget owner;
        // All numbers -1: only the text and the window show; the step bar, the percent label and
        // the global bar stay hidden, and the wait cursor is set.
        ShowProgress(&owner, -1, -1, QStringLiteral("Идет установка соединения..."), -1, -1);
        TPrgForm *form = TPrgForm::Instance();
        QVERIFY(form);
        QCOMPARE(form->windowTitle(), QStringLiteral("Выполнение..."));
        QCOMPARE(form->Label1->text(), QStringLiteral("Идет установка соединения..."));
        QVERIFY(form->ProgressBar2->isHidden());
        QVERIFY(form->Label2->isHidden());
        // The hidden percent label still holds its starting text.
        QCOMPARE(form->Label2->text(), QStringLiteral("Идет выполнение..."));
        QVERIFY(form->PBGlobal->isHidden());
        QVERIFY(QApplication::overrideCursor() != nullptr);

        // A second call updates the same window: 50 of 200 is "Выполнено 25%", and global step 1
        // of 4 puts PBGlobal at 1.
        ShowProgress(&owner, 50, 200, QStringLiteral("Шаг"), 1, 4);
        QCOMPARE(TPrgForm::Instance(), form); // one window, updated
        QCOMPARE(form->Label1->text(), QStringLiteral("Шаг"));
        QVERIFY(!form->ProgressBar2->isHidden());
        QVERIFY(!form->Label2->isHidden());
        QCOMPARE(form->Label2->text(), QStringLiteral("Выполнено 25%"));
        QVERIFY(!form->PBGlobal->isHidden());
        QCOMPARE(form->PBGlobal->value(), 1);

        // Negative numbers leave the values; a maximum below 1 in this call hides the bar.
        ShowProgress(&owner, 100, -1, QStringLiteral("Шаг"), -1, 4);
        // Position 100 is applied and the maximum stays 200, so the label, though hidden, reads
        // 100/200 = 50%; the global -1 keeps PBGlobal at 1.
        QCOMPARE(form->ProgressBar2->maximum(), 200);
        QCOMPARE(form->ProgressBar2->value(), 100);
        QVERIFY(form->ProgressBar2->isHidden());
        QVERIFY(form->Label2->isHidden());
        QCOMPARE(form->Label2->text(), QStringLiteral("Выполнено 50%"));
        QCOMPARE(form->PBGlobal->value(), 1);

        // Hiding frees the window and removes the override cursor.
        HideProgress();
        QVERIFY(TPrgForm::Instance() == nullptr);
        QVERIFY(QApplication::overrideCursor() == nullptr);

        // Closed by the system: freed as well, the cursor back.
        ShowProgress(nullptr, 1, 3, QStringLiteral("x"), -1, -1);
        QCOMPARE(TPrgForm::Instance()->Label2->text(), QStringLiteral("Выполнено 33%"));
        TPrgForm::Instance()->close();
        // Deletion after a close may be deferred, so QTRY_VERIFY lets the event loop run until the
        // instance clears.
        QTRY_VERIFY(TPrgForm::Instance() == nullptr);
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

private:
    // Replaced in each init; assigning a new one there also destroys any sandbox a failed cleanup
    // left behind.
    std::unique_ptr<ClientSandbox> m_sandbox;
};

// A custom main rather than QTEST_MAIN, so that the program's own application class exists before
// the test object is built.
int main(int argc, char **argv)
{
    app::TApplication application(argc, argv);
    TestCoreSettings test;
    // Sets the source path that QTest uses to find test data.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_core_settings.moc"
