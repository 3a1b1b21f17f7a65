// The businesses window against a real server on 127.0.0.1, opened beside a real main window:
// the list, its filter and sorting, the name-and-template dialog, adding (the new business
// becomes the main window's), renaming and deleting (the main window's selector follows at
// once, keeping its choice; the current one deleted moves it on, the last one is refused) and
// the refusals that keep what was typed.

#include "support/ClientSandbox.h"
#include "support/ScriptedUi.h"
#include "support/TestServer.h"

#include "core/uDM.h"
#include "dictionaries/frEForm.h"
#include "dictionaries/frNS.h"
#include "dictionaries/uEForm.h"
#include "dictionaries/uInputBox.h"
#include "core/uImageList.h"
#include "shell/uMainForm.h"

#include "dataset/TClientDataSet.h"
#include "grid/TDBGrid.h"
#include "remote/TSocketConnection.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <memory>

namespace {

const QString kLogin = QStringLiteral("anna");
const QString kPassword = QStringLiteral("пароль-админа-1");
const QString kTemplate =
    QStringLiteral("№[Номер документа] от [Дата документа] [Тип документа] [Продавец]-[Покупатель] + [Тематика]");

QStringList names(const TfNS *frame)
{
    QStringList out;
    const TClientDataSet *list = frame->cdsNS;
    const int field = list->FieldByName(QStringLiteral("NSName"))->Index();
    for (int row = 0; row < list->RecordCount(); ++row)
        out << list->ValueAt(row, field).toString();
    return out;
}

QString current(const TfNS *frame, const char *field)
{
    return frame->cdsNS->FieldByName(QString::fromLatin1(field))->AsString();
}

void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// A dialog script that types a name and a template and presses OK.
ScriptedUi::DialogScript typeAndOk(const QString &name, const QString &tmpl)
{
    return [name, tmpl](QDialog *d) {
        auto *box = static_cast<TFrmInputBox *>(d);
        ClientSandbox::typeText(box->Edit1, name);
        box->Edit2->setText(tmpl);
        return int(ui::mrOk);
    };
}

} // namespace

class TestDictNS : public QObject
{
    Q_OBJECT

    std::unique_ptr<ClientSandbox> m_sandbox;
    std::unique_ptr<TestServer> m_server;
    TestServer::Probe *m_lists = nullptr, *m_rules = nullptr; // dsNS, dsDDD
    std::unique_ptr<TDM> m_dm;
    std::unique_ptr<ScriptedUi> m_ui;
    std::unique_ptr<TMainForm> m_main;
    QList<int> m_ns; // "Альфа", "Бета", "Гамма"

    void startClient()
    {
        m_server->start();
        m_dm = std::make_unique<TDM>();
        EnsureImageList();
        QVERIFY(ClientSandbox::logIn(*m_dm, m_server->port(), kLogin, kPassword));
        m_dm->UserFIO = QStringLiteral("Анна");
        m_dm->LoginFailed = false;
        m_main = std::make_unique<TMainForm>();
        m_main->show();
        QCOMPARE(m_main->GetSelectedNS().toInt(), m_ns.at(0));
    }

    TfNS *open()
    {
        ShowBusinessesWindow();
        TEForm *form = BusinessesWindow();
        return form ? form->fEForm1->NSFrame : nullptr;
    }

    QStringList selector() const
    {
        QStringList out;
        for (int i = 0; i < m_main->cbNS->count(); ++i)
            out << m_main->cbNS->itemText(i);
        return out;
    }

    bool locate(TfNS *frame, const QString &name)
    {
        return frame->cdsNS->Locate(QStringLiteral("NSName"), name);
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_sandbox = std::make_unique<ClientSandbox>();
        QVERIFY(m_sandbox->isValid());
    }

    void cleanupTestCase() { m_sandbox.reset(); }

    // Three businesses; two administrators (the test logs in as the first) and a plain user.
    void init()
    {
        ui::RegDeleteKey(REG_ROOT_KEY);
        ResetApplicationTerminateForTests();
        m_server = std::make_unique<TestServer>();
        m_ns = {m_server->addBusiness(QStringLiteral("Альфа")), m_server->addBusiness(QStringLiteral("Бета")),
                m_server->addBusiness(QStringLiteral("Гамма"))};
        m_server->addUser(kLogin, kPassword, true, {}, QStringLiteral("Анна Админ"));
        m_server->addUser(QStringLiteral("boris"), QStringLiteral("пароль-админа-2"), true);
        m_server->addUser(QStringLiteral("vera"), QStringLiteral("пароль-простой"), false, {m_ns.at(0)});
        m_lists = &m_server->probe(QStringLiteral("dsNS"));
        m_rules = &m_server->probe(QStringLiteral("dsDDD"));
        m_ui = std::make_unique<ScriptedUi>();
    }

    void cleanup()
    {
        if (TEForm *form = BusinessesWindow())
            form->close();
        m_main.reset();
        flushDeletes();
        QVERIFY(!BusinessesWindow());
        if (m_dm)
            m_dm->rsCA->Close();
        m_dm.reset();
        m_ui.reset();
        m_server.reset();
    }

    // The businesses window: one tab without a strip, the list read once, no naming rules
    // read; asking again brings it back without reading. Its texts, exactly.
    void window()
    {
        startClient();
        const int rules = m_rules->count();
        const int reads = m_lists->count();
        TfNS *frame = open();
        QVERIFY(frame);
        TEForm *form = BusinessesWindow();
        QCOMPARE(form->windowTitle(), QStringLiteral("Бизнесы"));
        QVERIFY(qobject_cast<QMdiSubWindow *>(form->parentWidget())->isMaximized());
        TfEForm *f = form->fEForm1;
        QCOMPARE(f->KindSet, DICT_KINDS_BUSINESSES);
        QCOMPARE(f->sPageControl2->count(), 1);
        QCOMPARE(f->sPageControl2->tabText(0), QStringLiteral("Бизнес"));
        QVERIFY(f->sPageControl2->tabBar()->isHidden());
        QCOMPARE(frame->parentWidget(), f->sPageControl2->widget(0));
        QCOMPARE(m_rules->count(), rules);
        QCOMPARE(m_lists->count(), reads + 1);
        QCOMPARE(names(frame), (QStringList{"Альфа", "Бета", "Гамма"}));
        QVERIFY(frame->aEdit->isEnabled());
        QVERIFY(frame->aDel->isEnabled());

        QCOMPARE(open(), frame);
        QCOMPARE(m_lists->count(), reads + 1);

        // Texts and the design: deleting is in the popup menu only.
        QCOMPARE(frame->Label1->text(), QStringLiteral("Название"));
        QCOMPARE(frame->FilterEdit->width(), 121);
        const QList<QToolButton *> buttons{frame->ToolButton1, frame->ToolButton2, frame->ToolButton3,
                                           frame->ToolButton4};
        const QStringList texts{"Добавить", "Редактировать", "Удалить", "Обновить"};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(buttons.at(i)->defaultAction()->text(), texts.at(i));
        QVERIFY(frame->ToolButton1->isVisible());
        QVERIFY(!frame->ToolButton3->isVisible());
        QVERIFY(frame->ToolButton4->isVisible());
        QStringList popup;
        for (QAction *a : frame->PopupMenu1->actions())
            popup << a->text();
        QCOMPARE(popup, (QStringList{"Добавить", "Редактировать", "Удалить"}));
        QCOMPARE(frame->RxDBGrid1->ColumnCount(), 2);
        QCOMPARE(frame->RxDBGrid1->Columns(0)->TitleCaption(), QStringLiteral("Номер"));
        QCOMPARE(frame->RxDBGrid1->Columns(0)->Width(), 50);
        QCOMPARE(frame->RxDBGrid1->Columns(1)->TitleCaption(), QStringLiteral("Название"));
        QCOMPARE(frame->RxDBGrid1->Columns(1)->Width(), 368);
        QVERIFY(m_ui->messages().isEmpty());
    }

    // The dialog: its texts and size, the default template, the links over the selection or
    // at the caret without taking the focus; Cancel leaves the caller's texts.
    void inputBox()
    {
        QCOMPARE(DefaultNSTemplate(), kTemplate);
        QCOMPARE(DefaultNSTemplate().size(), 91);

        TFrmInputBox box;
        QCOMPARE(box.minimumWidth(), 538);
        QCOMPARE(box.minimumHeight(), 250);
        QCOMPARE(box.maximumHeight(), 250);
        QVERIFY(box.maximumWidth() > 538);
        QCOMPARE(box.Label1->text(), QStringLiteral("Название бизнеса"));
        QCOMPARE(box.Label2->text(), QStringLiteral("Формат названия файла"));
        QCOMPARE(box.GroupBox1->title(), QStringLiteral(" Можно использовать параметры "));
        QCOMPARE(box.btnOk->text(), QStringLiteral("OK"));
        QCOMPARE(box.btnCancel->text(), QStringLiteral("Отмена"));
        QStringList links;
        for (TsWebLabel *l : box.sWebLabel)
            links << l->text();
        QCOMPARE(links, (QStringList{"Дата документа", "Номер документа", "Тип документа", "Тематика", "Статус",
                                     "Покупатель", "Продавец"}));
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        // The name's edit keeps inside the window (at most the design's 409 pixels).
        QVERIFY(box.Edit1->width() <= 409);
        QVERIFY(box.Edit1->width() > 200);
        QVERIFY(box.Edit1->geometry().right() < box.width());
        box.activateWindow();
        box.Edit2->setText(kTemplate);
        box.Edit2->setFocus();
        box.Edit2->selectAll();
        QTest::mouseClick(box.sWebLabel[0], Qt::LeftButton, {}, QPoint(4, box.sWebLabel[0]->height() / 2));
        QCOMPARE(box.Edit2->text(), QStringLiteral("[Дата документа]"));
        box.Edit2->setCursorPosition(0);
        QTest::mouseClick(box.sWebLabel[4], Qt::LeftButton, {}, QPoint(4, box.sWebLabel[4]->height() / 2));
        QCOMPARE(box.Edit2->text(), QStringLiteral("[Статус][Дата документа]"));
        QVERIFY(box.focusWidget() == box.Edit2);
        box.resize(700, 400);
        QCOMPARE(box.height(), 250);
        box.resize(300, 250);
        QCOMPARE(box.width(), 538);

        // Cancel leaves the texts; OK gives what was typed, blanks and all.
        QString name = QStringLiteral("Бета"), tmpl = QStringLiteral("[Статус]");
        m_ui->onDialog(QStringLiteral("TFrmInputBox"), [](QDialog *d) {
            auto *b = static_cast<TFrmInputBox *>(d);
            b->Edit1->setText(QStringLiteral("другое"));
            return int(ui::mrCancel);
        });
        QVERIFY(!InputNSParams(QStringLiteral("Бизнес"), name, tmpl));
        QCOMPARE(name, QStringLiteral("Бета"));
        QCOMPARE(tmpl, QStringLiteral("[Статус]"));
        QString caption;
        m_ui->onDialog(QStringLiteral("TFrmInputBox"), [&](QDialog *d) {
            auto *b = static_cast<TFrmInputBox *>(d);
            caption = b->windowTitle();
            [&] { QCOMPARE(b->Edit1->text(), QStringLiteral("Бета")); }();
            b->Edit1->setText(QStringLiteral("  "));
            b->Edit2->clear();
            return int(ui::mrOk);
        });
        QVERIFY(InputNSParams(QStringLiteral("Бизнес"), name, tmpl));
        QCOMPARE(caption, QStringLiteral("Бизнес"));
        QCOMPARE(name, QStringLiteral("  "));
        QCOMPARE(tmpl, QString());
    }

    // Adding: the dialog starts on the default template; the new business is read, current in
    // the list and the main window's business at once.
    void add()
    {
        startClient();
        TfNS *frame = open();
        QString seenTemplate, seenName = QStringLiteral("x");
        m_ui->onDialog(QStringLiteral("TFrmInputBox"), [&](QDialog *d) {
            auto *b = static_cast<TFrmInputBox *>(d);
            seenTemplate = b->Edit2->text();
            seenName = b->Edit1->text();
            return typeAndOk(QStringLiteral("Дельта"), QStringLiteral("[Тематика]"))(d);
        });
        frame->aAdd->trigger();
        QVERIFY2(m_ui->messages().isEmpty(), qPrintable(m_ui->texts().join(u'\n')));
        QCOMPARE(seenTemplate, kTemplate);
        QCOMPARE(seenName, QString());
        const int id = m_server->value(QStringLiteral("SELECT id_NS FROM NS WHERE NSName = ?"), {"Дельта"}).toInt();
        QVERIFY(id > 0);
        QVERIFY(names(frame).contains(QStringLiteral("Дельта")));
        QCOMPARE(current(frame, "id_NS").toInt(), id);
        QCOMPARE(current(frame, "FileNameRules"), QStringLiteral("[Тематика]"));
        QCOMPARE(m_main->GetSelectedNS().toInt(), id);
        QCOMPARE(m_main->cbNS->currentText(), QStringLiteral("Дельта"));
        QCOMPARE(selector(), (QStringList{"Альфа", "Бета", "Гамма", "Дельта"}));

        // Cancel adds nothing.
        m_ui->onDialog(QStringLiteral("TFrmInputBox"), [](QDialog *) { return int(ui::mrCancel); });
        const int reads = m_lists->count();
        frame->aAdd->trigger();
        QCOMPARE(m_lists->count(), reads);
        QCOMPARE(names(frame).size(), 4);
    }

    // A refused addition or rename shows the server's text and opens the dialog again with
    // what was typed; nothing changes until it is accepted or cancelled.
    void refusalKeepsTyping_data()
    {
        QTest::addColumn<bool>("adding");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("duplicate on add") << true << "бета" << "";
        QTest::newRow("blank on add") << true << "   " << "Не введено название бизнеса";
        QTest::newRow("duplicate on rename") << false << "Гамма" << "";
        QTest::newRow("template too long") << false << "Бета" << "";
    }
    void refusalKeepsTyping()
    {
        QFETCH(bool, adding);
        QFETCH(QString, name);
        QFETCH(QString, refusal);
        startClient();
        TfNS *frame = open();
        QVERIFY(locate(frame, QStringLiteral("Бета")));
        const QString tmpl = QString::fromLatin1(QTest::currentDataTag()).startsWith(u't')
                                 ? QString(201, u'x')
                                 : QStringLiteral("[Статус] свой");
        QStringList seen; // name|template of each opening
        m_ui->onDialog(QStringLiteral("TFrmInputBox"), [&](QDialog *d) {
            auto *b = static_cast<TFrmInputBox *>(d);
            seen << b->Edit1->text() + u'|' + b->Edit2->text();
            if (seen.size() == 1)
                return typeAndOk(name, tmpl)(d);
            return int(ui::mrCancel);
        });
        const QStringList before = names(frame);
        const QStringList selectorBefore = selector();
        (adding ? frame->aAdd : frame->aEdit)->trigger();
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen.at(1), name + u'|' + tmpl);
        QCOMPARE(m_ui->messages().size(), 1);
        QVERIFY(!m_ui->messages().at(0).text.isEmpty());
        if (!refusal.isEmpty())
            QCOMPARE(m_ui->messages().at(0).text, refusal);
        QCOMPARE(m_ui->messages().at(0).icon, ui::Icon::Error);
        QCOMPARE(names(frame), before);
        QCOMPARE(selector(), selectorBefore);
        QCOMPARE(m_server->value(QStringLiteral("SELECT COUNT(*) FROM NS")).toInt(), 3);
        QCOMPARE(m_server->value(QStringLiteral("SELECT NSName FROM NS WHERE id_NS = ?"), {m_ns.at(1)}).toString(),
                 QStringLiteral("Бета"));
    }

    // Renaming reads the list again on the same business and the main window's selector shows
    // the new name at once, staying on its business without a business change (the current
    // one renamed as well). A double click on a row edits it too.
    void rename()
    {
        startClient();
        QSignalSpy changes(m_main.get(), &TMainForm::BusinessChanged);
        TfNS *frame = open();
        QVERIFY(locate(frame, QStringLiteral("Бета")));
        QString seen;
        m_ui->onDialog(QStringLiteral("TFrmInputBox"), [&](QDialog *d) {
            auto *b = static_cast<TFrmInputBox *>(d);
            seen = b->Edit1->text() + u'|' + b->Edit2->text();
            return typeAndOk(QStringLiteral("Бета-2"), QStringLiteral("[Статус]"))(d);
        });
        frame->RxDBGrid1DblClick();
        QVERIFY(m_ui->messages().isEmpty());
        QCOMPARE(seen, QStringLiteral("Бета|"));
        QCOMPARE(names(frame), (QStringList{"Альфа", "Бета-2", "Гамма"}));
        QCOMPARE(current(frame, "id_NS").toInt(), m_ns.at(1));
        QCOMPARE(current(frame, "FileNameRules"), QStringLiteral("[Статус]"));
        QCOMPARE(selector(), (QStringList{"Альфа", "Бета-2", "Гамма"}));
        QCOMPARE(m_main->GetSelectedNS().toInt(), m_ns.at(0));

        // The current business renamed: its new name is the chosen one, still no change.
        QVERIFY(locate(frame, QStringLiteral("Альфа")));
        m_ui->onDialog(QStringLiteral("TFrmInputBox"), typeAndOk(QStringLiteral("Ясень"), QString()));
        frame->aEdit->trigger();
        QVERIFY(m_ui->messages().isEmpty());
        QCOMPARE(selector(), (QStringList{"Бета-2", "Гамма", "Ясень"}));
        QCOMPARE(m_main->cbNS->currentText(), QStringLiteral("Ясень"));
        QCOMPARE(m_main->GetSelectedNS().toInt(), m_ns.at(0));
        QCOMPARE(changes.count(), 0);
    }

    // Deleting after the question: the main window's selector loses the business at once; one
    // that is not current leaves the choice alone (no business change), the current one moves
    // it to its first business; the last one is refused and the list is read again all the
    // same; "Нет" deletes nothing. "Альфа" is the plain user's only business: a second question
    // (answered the same) says so.
    void remove_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("deletedBefore"); // deleted on the server beforehand
        QTest::addColumn<QStringList>("listAfter");     // the frame's list and the selector's items
        QTest::addColumn<QString>("selectedAfter");
        QTest::addColumn<int>("changes"); // business changes of the main window
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("questions");
        QTest::newRow("not current") << "Гамма" << int(ui::mrYes) << QStringList() << QStringList{"Альфа", "Бета"}
                                     << "Альфа" << 0 << "" << 1;
        QTest::newRow("not current, in the middle")
            << "Бета" << int(ui::mrYes) << QStringList() << QStringList{"Альфа", "Гамма"} << "Альфа" << 0 << "" << 1;
        QTest::newRow("current") << "Альфа" << int(ui::mrYes) << QStringList() << QStringList{"Бета", "Гамма"}
                                 << "Бета" << 1 << "" << 2;
        QTest::newRow("answered no") << "Гамма" << int(ui::mrNo) << QStringList()
                                     << QStringList{"Альфа", "Бета", "Гамма"} << "Альфа" << 0 << "" << 1;
        QTest::newRow("the last one") << "Альфа" << int(ui::mrYes) << QStringList{"Бета", "Гамма"}
                                      << QStringList{"Альфа"} << "Альфа" << 0
                                      << "Нельзя удалить последний бизнес: в архиве должен остаться хотя бы один" << 2;
    }
    void remove()
    {
        QFETCH(QString, name);
        QFETCH(int, answer);
        QFETCH(QStringList, deletedBefore);
        QFETCH(QStringList, listAfter);
        QFETCH(QString, selectedAfter);
        QFETCH(int, changes);
        QFETCH(QString, error);
        QFETCH(int, questions);
        for (const QString &gone : std::as_const(deletedBefore))
            m_server->exec(QStringLiteral("UPDATE NS SET deleted = 1 WHERE NSName = ?"), {gone});
        startClient();
        QSignalSpy changed(m_main.get(), &TMainForm::BusinessChanged);
        TfNS *frame = open();
        QVERIFY(locate(frame, name));
        for (int i = 0; i < questions; ++i)
            m_ui->answer(ui::ModalResult(answer));
        const int reads = m_lists->count();
        frame->aDel->trigger();
        QVERIFY(!m_ui->messages().isEmpty());
        const ui::MessageRequest ask = m_ui->messages().at(0);
        QCOMPARE(ask.text, QStringLiteral("Удалить бизнес ") + name + u'?');
        QCOMPARE(ask.caption, QStringLiteral("Подтвердите удаление"));
        QCOMPARE(ask.buttons, ui::Buttons::YesNo);
        QCOMPARE(ask.icon, ui::Icon::Question);
        QCOMPARE(names(frame), listAfter);
        QCOMPARE(selector(), listAfter);
        QCOMPARE(m_main->cbNS->currentText(), selectedAfter);
        QCOMPARE(changed.count(), changes);
        if (answer == ui::mrNo) {
            QCOMPARE(m_lists->count(), reads);
            QCOMPARE(m_ui->messages().size(), 1);
            return;
        }
        QVERIFY(m_lists->count() > reads); // read again, also after the refusal
        if (error.isEmpty()) {
            QCOMPARE(m_ui->messages().size(), questions);
        } else {
            QCOMPARE(m_ui->messages().size(), questions + 1);
            QCOMPARE(m_ui->messages().at(questions).text, error);
        }
    }

    // What the deletion takes away is said before it: the business's live documents (in
    // their Russian number form) and the users left without any business, at most ten by
    // name. That second question defaults to "Нет"; only "Да" deletes. A business that takes
    // nothing away is asked about once; a failed count is shown and deletes nothing.
    void removeTellsLosses_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("users"); // users whose only business it is
        QTest::addColumn<int>("answer"); // to the second question; mrNone: its default
        QTest::addColumn<QString>("refusal"); // of the count, by the server
        QTest::addColumn<QStringList>("parts"); // of the second question's text
        QTest::addColumn<bool>("deleted");
        const QString last = QStringLiteral("Отменить удаление будет нельзя. Удалить бизнес «Бета»?");
        QTest::newRow("nothing to lose") << 0 << 0 << int(ui::mrNone) << "" << QStringList() << true;
        QTest::newRow("1 document, the default")
            << 1 << 0 << int(ui::mrNone) << ""
            << QStringList{"В бизнесе «Бета» 1 документ, он будет удалён вместе с бизнесом.\n" + last} << false;
        QTest::newRow("5 documents") << 5 << 0 << int(ui::mrNo) << "" << QStringList{" 5 документов, они"} << false;
        QTest::newRow("11 documents") << 11 << 0 << int(ui::mrNo) << "" << QStringList{" 11 документов, они"} << false;
        QTest::newRow("21 documents, yes") << 21 << 0 << int(ui::mrYes) << "" << QStringList{" 21 документ, они"} << true;
        QTest::newRow("a user loses his only business")
            << 0 << 1 << int(ui::mrNone) << ""
            << QStringList{"Доступ к программе потеряет пользователь, у которого это единственный бизнес: "
                           "Пользователь 01 (user01).\n" + last}
            << false;
        QTest::newRow("12 users and 3 documents, yes")
            << 3 << 12 << int(ui::mrYes) << ""
            << QStringList{"В бизнесе «Бета» 3 документа, они будут удалены вместе с бизнесом.\nДоступ к программе потеряют "
                           "пользователи, у которых это единственный бизнес: Пользователь 01 (user01), Пользователь 02 "
                           "(user02), ",
                           "Пользователь 10 (user10) и ещё 2.\n" + last}
            << true;
        QTest::newRow("the count refused") << 1 << 0 << int(ui::mrNone) << "База данных занята, повторите попытку"
                                           << QStringList() << false;
    }
    void removeTellsLosses()
    {
        QFETCH(int, files);
        QFETCH(int, users);
        QFETCH(int, answer);
        QFETCH(QString, refusal);
        QFETCH(QStringList, parts);
        QFETCH(bool, deleted);
        const int beta = m_ns.at(1);
        for (int i = 0; i < files; ++i)
            m_server->addFile(beta);
        // Deleted files, and users who keep another business, take nothing away.
        m_server->exec(QStringLiteral("UPDATE Files SET Deleted = 1 WHERE id_File = ?"), {m_server->addFile(beta)});
        m_server->addUser(QStringLiteral("both"), QString(), false, {beta, m_ns.at(2)}, QStringLiteral("Оба"));
        for (int i = 1; i <= users; ++i)
            m_server->addUser(QStringLiteral("user%1").arg(i, 2, 10, QLatin1Char('0')), QString(), false, {beta},
                              QStringLiteral("Пользователь %1").arg(i, 2, 10, QLatin1Char('0')));
        if (!refusal.isEmpty())
            m_server->probeMethod(QStringLiteral("NS_NSDelInfo")).refuse(refusal);
        startClient();
        TfNS *frame = open();
        QVERIFY(locate(frame, QStringLiteral("Бета")));
        m_ui->answer(ui::mrYes, QStringLiteral("Удалить бизнес Бета?"));
        if (answer != ui::mrNone)
            m_ui->answer(ui::ModalResult(answer));
        frame->aDel->trigger();

        const QList<ui::MessageRequest> boxes = m_ui->messages();
        const bool asked = !parts.isEmpty();
        QCOMPARE(boxes.size(), asked || !refusal.isEmpty() ? 2 : 1);
        if (asked) {
            const ui::MessageRequest &ask = boxes.at(1);
            for (const QString &part : std::as_const(parts))
                QVERIFY2(ask.text.contains(part), qPrintable(ask.text));
            QVERIFY2(!ask.text.contains(QStringLiteral("Оба")) && !ask.text.contains(QStringLiteral("user11")),
                     qPrintable(ask.text));
            QCOMPARE(ask.caption, QStringLiteral("Подтвердите удаление"));
            QCOMPARE(ask.buttons, ui::Buttons::YesNo);
            QCOMPARE(ask.icon, ui::Icon::Warning);
            QCOMPARE(ask.defaultButton, ui::mrNo);
        } else if (!refusal.isEmpty()) {
            QCOMPARE(boxes.at(1).text, refusal);
        }
        QCOMPARE(m_server->value(QStringLiteral("SELECT deleted FROM NS WHERE id_NS = ?"), {beta}).toInt(), deleted ? 1 : 0);
        QCOMPARE(names(frame).contains(QStringLiteral("Бета")), !deleted);
        QCOMPARE(selector().contains(QStringLiteral("Бета")), !deleted);
    }

    // The filter: typed letters show in upper case, any case of the name matches, blanks
    // show everything; an emptied list disables Edit and Delete and a double click does
    // nothing. Title clicks sort ascending, then descending.
    void filterAndSort()
    {
        startClient();
        TfNS *frame = open();
        ClientSandbox::typeText(frame->FilterEdit, QStringLiteral("ет"));
        QCOMPARE(frame->FilterEdit->text(), QStringLiteral("ЕТ"));
        QCOMPARE(names(frame), QStringList{"Бета"});
        ClientSandbox::typeText(frame->FilterEdit, QStringLiteral("   "));
        QCOMPARE(names(frame).size(), 3);
        frame->FilterEdit->setText(QStringLiteral("а"));
        QCOMPARE(names(frame), (QStringList{"Альфа", "Бета", "Гамма"}));
        frame->FilterEdit->setText(QStringLiteral("ЯЯЯ"));
        QVERIFY(names(frame).isEmpty());
        QVERIFY(!frame->aEdit->isEnabled());
        QVERIFY(!frame->aDel->isEnabled());
        frame->RxDBGrid1DblClick();
        QVERIFY(m_ui->dialogs().isEmpty());
        frame->FilterEdit->clear();
        QVERIFY(frame->aEdit->isEnabled());

        TColumn *number = frame->RxDBGrid1->Columns(0);
        Q_EMIT frame->RxDBGrid1->titleClick(number);
        QCOMPARE(names(frame), (QStringList{"Альфа", "Бета", "Гамма"}));
        Q_EMIT frame->RxDBGrid1->titleClick(number);
        QCOMPARE(names(frame), (QStringList{"Гамма", "Бета", "Альфа"}));
        QCOMPARE(frame->RxDBGrid1->OnGetSortState(number), 1);
        QCOMPARE(frame->RxDBGrid1->OnGetSortState(frame->RxDBGrid1->Columns(1)), 0);
    }
};

QTEST_MAIN(TestDictNS)
#include "tst_dict_ns.moc"
