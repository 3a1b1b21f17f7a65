// Seller and buyer by a mail's sender against a real server on 127.0.0.1: the bold marking of
// the address column (escaped before the tags), the search without a window when nobody is
// known, the choice window's texts and layout, its choices (drops onto the boxes, "X", the
// same counterparty on both sides, Esc, "Потом поставлю", the close box), the 5 px drag
// threshold and a real drag from the grid onto a box. The window is answered by the scripted
// answerer.

#include "support/ClientSandbox.h"
#include "support/ScriptedUi.h"
#include "support/StandInMainWindow.h"
#include "support/TestServer.h"

#include "Schema.h"
#include "core/uCAByEmail.h"
#include "core/uDM.h"

#include "dataset/TClientDataSet.h"
#include "dataset/TDataSetTableModel.h"
#include "remote/TSocketConnection.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>

#include <memory>

namespace {

const QString kLogin = QStringLiteral("olga");
const QString kPassword = QStringLiteral("пароль-19");
const QString kSame = QStringLiteral("Продавец и покупатель одно и то же лицо. Так не бывает.");
// The grid's drag format, as the window defines it.
const QString kRowMime = QStringLiteral("application/x-doriplan-cabyemail-row");

QStringList visibleTitles(const QTableView *grid)
{
    QStringList out;
    const QHeaderView *h = grid->horizontalHeader();
    for (int v = 0; v < h->count(); ++v) {
        const int s = h->logicalIndex(v);
        if (!h->isSectionHidden(s))
            out << grid->model()->headerData(s, Qt::Horizontal).toString();
    }
    return out;
}

int columnOf(const QTableView *grid, const QString &field)
{
    const auto *model = qobject_cast<const TDataSetTableModel *>(grid->model());
    for (int c = 0; model && c < model->columnCount(); ++c)
        if (model->fieldAt(c)->FieldName() == field)
            return c;
    return -1;
}

// The grid's row showing that counterparty's name.
int rowOf(const QTableView *grid, const QString &name)
{
    const int column = columnOf(grid, QStringLiteral("ObjName"));
    for (int r = 0; r < grid->model()->rowCount(); ++r)
        if (grid->model()->index(r, column).data().toString() == name)
            return r;
    return -1;
}

void mouse(QWidget *target, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, at, target->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
}

QPoint cellCentre(const QTableView *grid, int row)
{
    return grid->visualRect(grid->model()->index(row, columnOf(grid, QStringLiteral("ObjName")))).center();
}

// A press on the row, then a real drag of at least 5 px onto the box: the drag's own loop
// takes the mouse over the box and lets it go there.
// Left press on the row, then the mouse moved by 6 px: the grid starts its drag.
void pressAndMove(TCAByEmail *w, int row)
{
    QWidget *vp = w->DBAdvGrid1->viewport();
    const QPoint at = cellCentre(w->DBAdvGrid1, row);
    mouse(vp, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    mouse(vp, QEvent::MouseMove, at + QPoint(6, 0), Qt::NoButton, Qt::LeftButton);
    mouse(vp, QEvent::MouseButtonRelease, at + QPoint(6, 0), Qt::LeftButton, Qt::NoButton);
}

// A drag over the box and let go there, as the window system delivers it: whether the box
// took the drag on entering, on moving and on the drop.
QList<bool> deliver(QWidget *box, const QMimeData *data)
{
    const QPoint at = box->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box, &move);
    QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box, &drop);
    return {enter.isAccepted(), move.isAccepted(), drop.isAccepted()};
}

// The window with its grid's drag kept, not run: a drag's own loop does not run offscreen.
class DragKeepingWindow : public TCAByEmail
{
public:
    using TCAByEmail::TCAByEmail;
    QList<int> drags; // the dataset's current row at each drag start
    std::unique_ptr<QMimeData> data; // the last drag's data

private:
    void execRowDrag(QMimeData *d) override
    {
        drags << DM->cdsFindCAByEmail->RecNo();
        data.reset(d);
    }
};

} // namespace

class TestCoreCAByEmail : public QObject
{
    Q_OBJECT

    std::unique_ptr<ClientSandbox> m_sandbox;
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TDM> m_dm;
    std::unique_ptr<StandInMainWindow> m_main;
    int m_ns = 0;
    int m_alpha = 0, m_beta = 0, m_domain = 0, m_solo = 0;

    int counterparty(const QString &name, const QString &emails, int affiliation)
    {
        const int id = m_server->addEntry(m_ns, name, 300);
        m_server->exec(QStringLiteral("UPDATE Obj SET PID = ?, EmailList = ? WHERE id_Obj = ?"),
                       {affiliation, emails, id});
        srv::storeObjEmails(m_server->db(), id, emails);
        return id;
    }

    void openSearch(const QString &email)
    {
        TClientDataSet *ds = m_dm->cdsFindCAByEmail;
        ds->Close();
        ds->Params().ParamByName(QStringLiteral("@Email"))->SetValue(email);
        ds->Open();
    }

    // FindCAByEmail for the address with the window answered by the script.
    bool find(const QString &email, QVariant &seller, QVariant &buyer, const ScriptedUi::DialogScript &script,
              ScriptedUi::Mode mode = ScriptedUi::Strict)
    {
        ScriptedUi ui(mode);
        ui.onDialog(QStringLiteral("TCAByEmail"), script);
        return FindCAByEmail(email, seller, buyer);
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_sandbox = std::make_unique<ClientSandbox>();
        QVERIFY(m_sandbox->isValid());
        m_server = std::make_unique<TestServer>();
        m_ns = m_server->addBusiness(QStringLiteral("Ромашка"));
        m_server->addUser(kLogin, kPassword, false, {m_ns});
        const int head = m_server->addEntry(m_ns, QStringLiteral("Головная"), 250);
        m_alpha = counterparty(QStringLiteral("ООО Альфа"), QStringLiteral("alpha@x.ru"), head);
        m_beta = counterparty(QStringLiteral("ООО Бета"), QStringLiteral("info@y.ru; alpha@x.ru"), head);
        m_domain = counterparty(QStringLiteral("ООО Домен"), QStringLiteral("x.ru"), head);
        m_solo = counterparty(QStringLiteral("ООО <i>Соло</i>"), QStringLiteral("solo@z.ru"), head);
        m_server->start();

        m_dm = std::make_unique<TDM>();
        QVERIFY(ClientSandbox::logIn(*m_dm, m_server->port(), kLogin, kPassword));
        m_main = std::make_unique<StandInMainWindow>();
        m_main->ns = m_ns;
        m_main->resize(400, 300);
        m_main->show();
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

    // The address column's text: found with letter case counting, replaced in any letter case;
    // a value that is part of the address bold whole; value and address escaped first.
    void markup_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("text");
        QTest::newRow("the address") << "alpha@x.ru" << "alpha@x.ru" << "<b>alpha@x.ru</b>";
        QTest::newRow("every occurrence, any case once found")
            << "a@b.ru; alpha@x.ru, ALPHA@x.ru" << "alpha@x.ru" << "a@b.ru; <b>alpha@x.ru</b>, <b>alpha@x.ru</b>";
        QTest::newRow("part of the address") << "x.ru" << "alpha@x.ru" << "<b>x.ru</b>";
        QTest::newRow("other letter case only") << "ALPHA@X.RU" << "alpha@x.ru" << "ALPHA@X.RU";
        QTest::newRow("part in other case") << "X.RU" << "alpha@x.ru" << "X.RU";
        QTest::newRow("no match") << "beta@y.ru" << "alpha@x.ru" << "beta@y.ru";
        QTest::newRow("empty value") << "" << "alpha@x.ru" << "";
        QTest::newRow("empty address") << "alpha@x.ru" << "" << "alpha@x.ru";
        QTest::newRow("markup shown as text") << "<img src=x>" << "alpha@x.ru" << "&lt;img src=x&gt;";
        QTest::newRow("markup beside the address")
            << "<img src=x> alpha@x.ru" << "alpha@x.ru" << "&lt;img src=x&gt; <b>alpha@x.ru</b>";
        QTest::newRow("markup in the address") << "a<b>@x.ru" << "a<b>@x.ru" << "<b>a&lt;b&gt;@x.ru</b>";
        QTest::newRow("markup in a part") << "x&y.ru" << "a@x&y.ru" << "<b>x&amp;y.ru</b>";
        // Replacing inside the escaped text would split the escape of "&".
        QTest::newRow("address within an escape") << "R&D amp;co" << "amp;" << "R&amp;D <b>amp;</b>co";
    }
    void markup()
    {
        QFETCH(QString, value);
        QFETCH(QString, search);
        QFETCH(QString, text);
        QCOMPARE(TDM::SearchEmailMarkup(value, search), text);
    }

    // Nobody known: no window, false, seller and buyer as they were.
    void unknownAddress_data()
    {
        QTest::addColumn<QString>("email");
        QTest::newRow("unknown") << "nobody@q.ru";
        QTest::newRow("other domain") << "alpha@x.rus";
        QTest::newRow("empty") << "";
    }
    void unknownAddress()
    {
        QFETCH(QString, email);
        ScriptedUi ui(ScriptedUi::Strict);
        QVariant seller = 77, buyer = 78;
        QVERIFY(!FindCAByEmail(email, seller, buyer));
        QVERIFY(ui.dialogs().isEmpty());
        QVERIFY(ui.messages().isEmpty());
        QCOMPARE(seller, QVariant(77));
        QCOMPARE(buyer, QVariant(78));
    }

    // One row known: the window opens with its texts, nothing chosen, "Выбрать" disabled.
    void windowOneRow()
    {
        QVariant seller = 77, buyer = 78;
        bool ran = false;
        const bool ok = find(QStringLiteral("solo@z.ru"), seller, buyer, [&](QDialog *d) {
            ran = true;
            auto *w = qobject_cast<TCAByEmail *>(d);
            [&] {
                QVERIFY(w);
                QCOMPARE(w->parentWidget(), m_main.get());
                QCOMPARE(w->windowTitle(), QStringLiteral("Выберите юр. лицо"));
                QCOMPARE(w->size(), QSize(920, 314));
                QCOMPARE(w->minimumSize(), w->maximumSize());
                QCOMPARE(w->Label1->text(), QStringLiteral("Адрес: solo@z.ru"));
                QCOMPARE(w->GroupBox1->title(), QStringLiteral(" Кто это "));
                QCOMPARE(w->GroupBox2->title(), QStringLiteral(" Продавец "));
                QCOMPARE(w->GroupBox3->title(), QStringLiteral(" Покупатель "));
                QCOMPARE(w->btnCancel->text(), QStringLiteral("Потом поставлю"));
                QCOMPARE(w->btnOk->text(), QStringLiteral("Выбрать"));
                QCOMPARE(w->Button1->text(), QStringLiteral("X"));
                QCOMPARE(w->Button2->text(), QStringLiteral("X"));
                QVERIFY(w->btnOk->isDefault());
                QCOMPARE(visibleTitles(w->DBAdvGrid1),
                         (QStringList{QStringLiteral("Юр. лицо"), QStringLiteral("Принадлежность"),
                                      QStringLiteral("e-mail")}));
                QCOMPARE(w->DBAdvGrid1->model()->rowCount(), 1);
                QVERIFY(!w->btnOk->isEnabled());
                QVERIFY(!w->FSeller.isValid());
                QVERIFY(!w->FBuyer.isValid());
                QVERIFY(w->lbSeller->text().isEmpty());
                QVERIFY(w->lbBayer->text().isEmpty());
                // Texts from mails and the server are never rich text.
                for (QLabel *label : {w->Label1, w->lbSeller, w->lbBayer})
                    QCOMPARE(label->textFormat(), Qt::PlainText);
                // Enter does nothing while nothing is chosen.
                QTest::keyClick(w, Qt::Key_Return);
                QVERIFY(w->isVisible());
            }();
            return int(ui::mrCancel);
        });
        QVERIFY(ran);
        QVERIFY(!ok);
        QCOMPARE(seller, QVariant(77));
        QCOMPARE(buyer, QVariant(78));
        QCOMPARE(m_dm->SearchEmail, QStringLiteral("solo@z.ru")); // kept after the window
    }

    // The address column shows the handler's text for the address searched, bold marked.
    void addressColumn()
    {
        QVariant seller, buyer;
        QStringList shown;
        find(QStringLiteral("alpha@x.ru"), seller, buyer, [&](QDialog *d) {
            auto *w = static_cast<TCAByEmail *>(d);
            const int column = columnOf(w->DBAdvGrid1, QStringLiteral("EmailFrom"));
            for (const QString name : {"ООО Альфа", "ООО Бета", "ООО Домен"})
                shown << w->DBAdvGrid1->model()->index(rowOf(w->DBAdvGrid1, name), column).data().toString();
            return int(ui::mrCancel);
        });
        QCOMPARE(shown, (QStringList{QStringLiteral("<b>alpha@x.ru</b>"), QStringLiteral("info@y.ru; <b>alpha@x.ru</b>"),
                                     QStringLiteral("<b>x.ru</b>")}));
        QCOMPARE(m_dm->cdsFindCAByEmail->RecordCount(), 3); // the rows stay after the window
    }

    // A long address list shows whole in its column.
    void addressColumnFitsLongAddresses()
    {
        const QString emails = QStringLiteral("sales.department.moscow@northern-trade-house.ru; gamma@q.ru");
        counterparty(QStringLiteral("ООО Гамма"), emails, m_alpha);
        QVariant seller, buyer;
        int width = 0, need = 0;
        find(QStringLiteral("gamma@q.ru"), seller, buyer, [&](QDialog *d) {
            auto *w = static_cast<TCAByEmail *>(d);
            w->show();
            [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(w);
            width = w->DBAdvGrid1->columnWidth(columnOf(w->DBAdvGrid1, QStringLiteral("EmailFrom")));
            QFont bold = w->DBAdvGrid1->font();
            bold.setBold(true); // the searched address is bold
            need = QFontMetrics(bold).horizontalAdvance(emails) + 4;
            return int(ui::mrCancel);
        });
        QVERIFY2(width >= need, qPrintable(QStringLiteral("%1 < %2").arg(width).arg(need)));
    }

    // The choices, each row dropped through the window's own drop handlers; "S1" drops the
    // grid's row of the first named counterparty on the seller box, "B2" the second's on the
    // buyer box, "X1"/"X2" clear, "OK" presses "Выбрать", "ESC", "CANCEL", "CLOSE" leave.
    void choices_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("seller"); // "" Null, "1"/"2" the counterparty, "-" untouched
        QTest::addColumn<QString>("buyer");
        QTest::addColumn<bool>("sameBox"); // "Выбрать" pressed once with the same on both sides
        QTest::newRow("buyer only") << QStringList{"B1", "OK"} << true << "" << "1" << false;
        QTest::newRow("seller only") << QStringList{"S2", "OK"} << true << "2" << "" << false;
        QTest::newRow("both") << QStringList{"S1", "B2", "OK"} << true << "1" << "2" << false;
        QTest::newRow("second seller replaces the first")
            << QStringList{"S1", "S2", "OK"} << true << "2" << "" << false;
        QTest::newRow("same on both, X, OK") << QStringList{"S1", "B1", "OK", "X1", "OK"} << true << "" << "1" << true;
        QTest::newRow("buyer cleared") << QStringList{"S1", "B2", "X2", "OK"} << true << "1" << "" << false;
        QTest::newRow("cleared then chosen again") << QStringList{"S1", "X1", "B2", "OK"} << true << "" << "2" << false;
        QTest::newRow("Esc after choosing both") << QStringList{"S1", "B2", "ESC"} << false << "-" << "-" << false;
        QTest::newRow("Потом поставлю") << QStringList{"S1", "CANCEL"} << false << "-" << "-" << false;
        QTest::newRow("close box") << QStringList{"B1", "CLOSE"} << false << "-" << "-" << false;
    }
    void choices()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, result);
        QFETCH(QString, seller);
        QFETCH(QString, buyer);
        QFETCH(bool, sameBox);
        const QList<int> ids{m_alpha, m_beta};
        const QStringList names{QStringLiteral("ООО Альфа"), QStringLiteral("ООО Бета")};
        QVariant gotSeller = 77, gotBuyer = 78;
        ScriptedUi ui(ScriptedUi::Strict);
        if (sameBox)
            ui.answer(ui::mrOk, kSame);
        ui.onDialog(QStringLiteral("TCAByEmail"), [&](QDialog *d) {
            auto *w = static_cast<TCAByEmail *>(d);
            [&] {
                for (const QString &step : steps) {
                    const QChar kind = step.at(0);
                    if ((kind == u'S' || kind == u'B') && step.size() == 2) {
                        const int i = step.mid(1).toInt() - 1;
                        w->DBAdvGrid1->selectRow(rowOf(w->DBAdvGrid1, names.at(i)));
                        if (kind == u'S') {
                            w->GroupBox2DragDrop();
                            QCOMPARE(w->lbSeller->text(), names.at(i));
                        } else {
                            w->GroupBox3DragDrop();
                            QCOMPARE(w->lbBayer->text(), names.at(i));
                        }
                        QVERIFY(w->btnOk->isEnabled());
                    } else if (step == QLatin1String("X1")) {
                        w->Button1->click();
                    } else if (step == QLatin1String("X2")) {
                        w->Button2->click();
                    } else if (step == QLatin1String("OK")) {
                        w->btnOk->click();
                    } else if (step == QLatin1String("ESC")) {
                        QTest::keyClick(w, Qt::Key_Escape);
                    } else if (step == QLatin1String("CANCEL")) {
                        w->btnCancel->click();
                    } else if (step == QLatin1String("CLOSE")) {
                        w->close();
                    }
                }
            }();
            if (w->isVisible()) // a check above failed
                w->reject();
            return ScriptedUi::FromDialog;
        });
        QCOMPARE(FindCAByEmail(QStringLiteral("alpha@x.ru"), gotSeller, gotBuyer), result);
        const auto expected = [&](const QString &code, const QVariant &untouched) {
            if (code == QLatin1String("-"))
                return untouched;
            return code.isEmpty() ? QVariant() : QVariant(ids.at(code.toInt() - 1));
        };
        QCOMPARE(gotSeller, expected(seller, 77));
        QCOMPARE(gotBuyer, expected(buyer, 78));
        QVERIFY(ui.errors().isEmpty());
    }

    // The same counterparty on both sides: the box, and the window stays with both choices.
    void sameOnBothSides()
    {
        ScriptedUi ui(ScriptedUi::Strict);
        ui.answer(ui::mrOk, kSame);
        QVariant seller, buyer;
        ui.onDialog(QStringLiteral("TCAByEmail"), [&](QDialog *d) {
            auto *w = static_cast<TCAByEmail *>(d);
            w->GroupBox2DragDrop();
            w->GroupBox3DragDrop();
            w->btnOk->click();
            [&] {
                QCOMPARE(ui.messages().size(), 1);
                const ui::MessageRequest &box = ui.messages().first();
                QCOMPARE(box.text, kSame);
                QCOMPARE(box.caption, QStringLiteral("Ошибка"));
                QCOMPARE(box.icon, ui::Icon::Error);
                QCOMPARE(box.buttons, ui::Buttons::Ok);
                QCOMPARE(box.owner, w);
                QVERIFY(w->isVisible());
                QCOMPARE(w->result(), 0);
                QCOMPARE(w->lbSeller->text(), QStringLiteral("ООО <i>Соло</i>"));
                QCOMPARE(w->lbBayer->text(), QStringLiteral("ООО <i>Соло</i>"));
                QCOMPARE(w->FSeller, QVariant(m_solo));
                QCOMPARE(w->FBuyer, QVariant(m_solo));
            }();
            return int(ui::mrCancel);
        });
        QVERIFY(!FindCAByEmail(QStringLiteral("solo@z.ru"), seller, buyer));
    }

    // A drag starts once the mouse moved 5 px with the left button down, and only then; the
    // press makes the row under the mouse current.
    void dragThreshold_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QPoint>("move");
        QTest::addColumn<int>("drags");
        QTest::newRow("4 px both ways") << int(Qt::LeftButton) << QPoint(4, -4) << 0;
        QTest::newRow("no move") << int(Qt::LeftButton) << QPoint(0, 0) << 0;
        QTest::newRow("5 px right") << int(Qt::LeftButton) << QPoint(5, 0) << 1;
        QTest::newRow("5 px up") << int(Qt::LeftButton) << QPoint(0, -5) << 1;
        QTest::newRow("right button") << int(Qt::RightButton) << QPoint(20, 0) << 0;
    }
    void dragThreshold()
    {
        QFETCH(int, button);
        QFETCH(QPoint, move);
        QFETCH(int, drags);
        openSearch(QStringLiteral("alpha@x.ru"));
        TClientDataSet *ds = m_dm->cdsFindCAByEmail;
        DragKeepingWindow w(m_main.get());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QWidget *vp = w.DBAdvGrid1->viewport();
        const auto b = Qt::MouseButton(button);
        const int row = 2; // not the current one
        QCOMPARE(ds->RecNo(), 1);
        const QPoint at = cellCentre(w.DBAdvGrid1, row);
        mouse(vp, QEvent::MouseButtonPress, at, b, b);
        if (b == Qt::LeftButton)
            QCOMPARE(ds->RecNo(), row + 1);
        for (int step = 1; step <= 2; ++step) // on the way and at the end
            mouse(vp, QEvent::MouseMove, at + move * step / 2, Qt::NoButton, b);
        mouse(vp, QEvent::MouseButtonRelease, at + move, b, Qt::NoButton);
        mouse(vp, QEvent::MouseMove, at + move * 3, Qt::NoButton, Qt::NoButton); // after the release
        QCOMPARE(w.drags.size(), drags);
        if (drags)
            QCOMPARE(w.drags.first(), row + 1);
    }

    // A row dragged from the grid onto a box chooses that side; a second one replaces it;
    // a drop elsewhere chooses nothing.
    void dragOntoBoxes()
    {
        openSearch(QStringLiteral("alpha@x.ru"));
        DragKeepingWindow w(m_main.get());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const auto drag = [&](const QString &name, QWidget *box) {
            pressAndMove(&w, rowOf(w.DBAdvGrid1, name));
            return w.data ? deliver(box, w.data.get()) : QList<bool>();
        };
        const QList<bool> taken{true, true, true};
        QCOMPARE(drag(QStringLiteral("ООО Бета"), w.GroupBox2), taken);
        QCOMPARE(w.FSeller, QVariant(m_beta));
        QCOMPARE(w.lbSeller->text(), QStringLiteral("ООО Бета"));
        QVERIFY(!w.FBuyer.isValid());
        QVERIFY(w.btnOk->isEnabled());
        QCOMPARE(drag(QStringLiteral("ООО Домен"), w.GroupBox3), taken);
        QCOMPARE(drag(QStringLiteral("ООО Альфа"), w.GroupBox2), taken);
        QCOMPARE(w.lbSeller->text(), QStringLiteral("ООО Альфа"));
        QCOMPARE(w.lbBayer->text(), QStringLiteral("ООО Домен"));
        QCOMPARE(drag(QStringLiteral("ООО Бета"), w.GroupBox1), (QList<bool>{false, false, false}));
        QCOMPARE(w.drags.size(), 4);
        w.btnOk->click();
        QCOMPARE(w.result(), int(QDialog::Accepted));
        QCOMPARE(w.FSeller, QVariant(m_alpha));
        QCOMPARE(w.FBuyer, QVariant(m_domain));
    }

    // The boxes take only this window's grid drag: other formats, the format without the
    // window's token and another window's drag are refused.
    void boxesRefuseOtherDrags_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("text") << "text";
        QTest::newRow("the grid's format, another content") << "forged";
        QTest::newRow("another window's grid") << "other window";
    }
    void boxesRefuseOtherDrags()
    {
        QFETCH(QString, kind);
        openSearch(QStringLiteral("alpha@x.ru"));
        DragKeepingWindow w(m_main.get()), other(m_main.get());
        w.show();
        other.show();
        pressAndMove(&other, 1);
        QVERIFY(other.data);
        QMimeData forged;
        if (kind == QLatin1String("text"))
            forged.setText(QStringLiteral("1"));
        else
            forged.setData(kRowMime, "1");
        const QMimeData *data = kind == QLatin1String("other window") ? other.data.get() : &forged;
        for (QGroupBox *box : {w.GroupBox2, w.GroupBox3})
            QCOMPARE(deliver(box, data), (QList<bool>{false, false, false}));
        QVERIFY(!w.FSeller.isValid());
        QVERIFY(!w.FBuyer.isValid());
        QVERIFY(w.lbSeller->text().isEmpty());
        QVERIFY(w.lbBayer->text().isEmpty());
        QVERIFY(!w.btnOk->isEnabled());
    }

    // A failed read reaches the caller; no window.
    void readFails()
    {
        ScriptedUi ui(ScriptedUi::Strict);
        m_server->probe(QStringLiteral("dsFindCAByEmail")).refuse(QStringLiteral("Нет связи с базой"));
        QVariant seller = 1, buyer = 2;
        bool raised = false;
        try {
            FindCAByEmail(QStringLiteral("alpha@x.ru"), seller, buyer);
        } catch (const Exception &e) {
            raised = e.Message().contains(QStringLiteral("Нет связи с базой"));
        }
        m_server->probe(QStringLiteral("dsFindCAByEmail")).serve();
        QVERIFY(raised);
        QVERIFY(ui.dialogs().isEmpty());
        QCOMPARE(seller, QVariant(1));
        QCOMPARE(buyer, QVariant(2));
    }
};

QTEST_MAIN(TestCoreCAByEmail)
#include "tst_core_cabyemail.moc"
