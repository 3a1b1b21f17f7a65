// The program's own start path: what it sets up before any window (the grid services, Qt's
// Russian texts, the application title) and that a failure at start is really shown before
// the program ends.

#include "core/AppPaths.h"
#include "app/AppStart.h"
#include "core/LogInUnit.h"
#include "core/uDM.h"
#include "dataset_fixture.h"
#include "core/uImageList.h"
#include "support/ClientSandbox.h"
#include "support/ScriptedUi.h"
#include "support/TestServer.h"

#include "dataset/TClientDataSet.h"
#include "grid/TDBGridEh.h"
#include "ui/Dialogs.h"
#include "ui/IniFile.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

namespace {

const QString kPassword = QStringLiteral("Верный-пароль-7");

// The login dialog filled and confirmed by the script.
void scriptLogin(ScriptedUi &scripted)
{
    scripted.onDialog(QStringLiteral("TLogInForm"), [](QDialog *d) {
        auto *form = static_cast<TLogInForm *>(d);
        form->edUserID->setText(QStringLiteral("anna"));
        form->edPassword->setText(kPassword);
        form->Button1->click();
        return ScriptedUi::FromDialog;
    });
}

QStringList menuTexts(QMenu *menu)
{
    QStringList texts;
    for (QAction *a : menu->actions())
        if (!a->isSeparator())
            texts << a->text().remove(u'&').section(u'\t', 0, 0);
    return texts;
}

} // namespace

class TestAppStart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Runs first: nothing in this process has touched the grid services yet, so what the
    // grid finds after the start was registered by the start itself.
    void gridServicesRegisteredAtStart()
    {
        ClientSandbox sandbox;
        TClientDataSet probe;
        QVERIFY2(!GetDatasetFeaturesForDataSet(&probe), "registered before the program started");

        TestServer server;
        server.addUser(QStringLiteral("anna"), kPassword, true);
        server.start();
        QVERIFY(ClientSandbox::writeServerIni(QStringLiteral("127.0.0.1"), QString::number(server.port())));
        ScriptedUi scripted;
        scriptLogin(scripted);

        QStringList sorted;
        const int code = app::RunProgram(*qApp, [&] {
            // A client dataset's grid, never set up by the grid services: a title click sorts it.
            auto window = std::make_unique<QWidget>();
            auto *ds = new TClientDataSet(window.get());
            fillDataSet(*ds, {{"id_Doc", ftInteger}, {"Name", ftString}},
                         {{1, QStringLiteral("Вега")}, {2, QStringLiteral("Альфа")}, {3, QStringLiteral("Бета")}});
            auto *grid = new TDBGridEh(window.get());
            grid->SetDataSet(ds);
            grid->Columns().Add(QStringLiteral("id_Doc"));
            grid->Columns().Add(QStringLiteral("Name"));
            grid->ToggleSortMarker(grid->Columns().FindColumnByName(QStringLiteral("Name")));
            grid->ApplySorting();
            sorted = viewColumn(*ds, QStringLiteral("Name"));
            QTimer::singleShot(0, window.get(), &QWidget::close);
            return window;
        });
        QCOMPARE(code, 0);
        QCOMPARE(sorted, (QStringList{QStringLiteral("Альфа"), QStringLiteral("Бета"), QStringLiteral("Вега")}));
    }

    // The error box of a failed start is really shown (a real modal loop, closed by a timer)
    // and the end is requested only after the user closed it.
    void startFailureShownBeforeTheEnd()
    {
        ClientSandbox sandbox;
        quint16 deadPort = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            deadPort = probe.serverPort();
        }
        QVERIFY(ClientSandbox::writeServerIni(QStringLiteral("127.0.0.1"), QString::number(deadPort)));
        ScriptedUi scripted;
        scriptLogin(scripted);
        ui::SetMessageAnswerer({}); // the boxes are real here

        QStringList shown;
        bool endRequestedWhileShown = false;
        QTimer closer;
        closer.setInterval(20);
        connect(&closer, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            shown << box->text();
            endRequestedWhileShown = endRequestedWhileShown || ApplicationTerminated();
            box->defaultButton()->click();
        });
        closer.start();
        QTimer failsafe; // a box the timer could not close must not hang the test
        failsafe.setSingleShot(true);
        connect(&failsafe, &QTimer::timeout, this, [] {
            if (QWidget *w = QApplication::activeModalWidget())
                w->close();
        });
        failsafe.start(20000);

        const int code = app::RunProgram(*qApp, [] { return std::make_unique<QWidget>(); });
        closer.stop();

        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.first().startsWith(QStringLiteral("Произошла ошибка при соединении с сервером. \r\n"
                                                          "Не удалось соединиться с сервером 127.0.0.1:")),
                 qPrintable(shown.first()));
        QVERIFY2(shown.first().contains(QStringLiteral("Сервер не принимает соединения")), qPrintable(shown.first()));
        QVERIFY(!endRequestedWhileShown);
        QVERIFY(ApplicationTerminated());
        QCOMPARE(code, 1);

        // The system's own words stay in the log, next to the Russian text.
        QFile log(app::LogFileName());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        QVERIFY2(text.contains(QStringLiteral("Программа будет закрыта. (")), qPrintable(text));
    }

    // The windows' captions are their own: Qt appends nothing, boxes carry the title.
    void captionsAsDesigned()
    {
        ClientSandbox sandbox;
        ScriptedUi scripted;
        QString loginCaption;
        scripted.onDialog(QStringLiteral("TLogInForm"), [&](QDialog *d) {
            loginCaption = d->windowTitle();
            return int(ui::mrCancel);
        });
        QVERIFY(ClientSandbox::writeServerIni(QStringLiteral("127.0.0.1"), QStringLiteral("211")));
        QCOMPARE(app::RunProgram(*qApp, [] { return std::make_unique<QWidget>(); }), 0);

        QCOMPARE(loginCaption, QStringLiteral("Вход в систему - Дориплан"));
        // No display name of Qt's own: the window system would append it to every caption.
        QCOMPARE(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
        QCOMPARE(ui::ApplicationTitle(), QStringLiteral("Дориплан"));
        ui::MessageBox(QStringLiteral("x"));
        QCOMPARE(scripted.messages().last().caption, QStringLiteral("Дориплан"));
    }

    // The program's own icon is set at start for every window, the login dialog included.
    void programIconAtStart()
    {
        ClientSandbox sandbox;
        ScriptedUi scripted;
        QImage loginIcon;
        scripted.onDialog(QStringLiteral("TLogInForm"), [&](QDialog *d) {
            loginIcon = d->windowIcon().pixmap(32, 32).toImage();
            return int(ui::mrCancel);
        });
        QVERIFY(ClientSandbox::writeServerIni(QStringLiteral("127.0.0.1"), QStringLiteral("211")));
        QCOMPARE(app::RunProgram(*qApp, [] { return std::make_unique<QWidget>(); }), 0);

        const QIcon icon = QApplication::windowIcon();
        QVERIFY(!icon.isNull());
        const QImage expected = ApplicationIcon().pixmap(32, 32).toImage();
        QCOMPARE(icon.pixmap(32, 32).toImage(), expected);
        QCOMPARE(loginIcon, expected);
        QWidget window;
        QCOMPARE(window.windowIcon().pixmap(32, 32).toImage(), expected);
    }

    // Qt's own texts in Russian: a standard button, a text field's menu, the file dialog.
    void qtTextsInRussian()
    {
        if (!app::InstallTranslations())
            QSKIP("Qt's Russian translation (qt6-translations-l10n) is not installed");
        QDialogButtonBox buttons(QDialogButtonBox::Cancel | QDialogButtonBox::Save);
        QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Отмена"));
        QCOMPARE(buttons.button(QDialogButtonBox::Save)->text(), QStringLiteral("Сохранить"));

        QLineEdit edit;
        std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
        const QStringList texts = menuTexts(menu.get());
        QVERIFY2(texts.contains(QStringLiteral("Копировать")), qPrintable(texts.join(u'|')));
        QVERIFY2(texts.contains(QStringLiteral("Вставить")), qPrintable(texts.join(u'|')));
        for (const QString &t : texts)
            QVERIFY2(!t.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))), qPrintable(t));

        QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:") == QStringLiteral("Look in:"), false);
    }
};

int main(int argc, char **argv)
{
    app::TApplication application(argc, argv);
    TestAppStart test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_app_start.moc"
