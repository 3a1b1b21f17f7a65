// The program's pictures and captions: every image of the shared list drawn and its own, the
// commands that users saw as boxes or as one picture for two states, and a Russian caption
// on every window a user can open (the viewer of "Детализация", an extra dictionary's card
// named as the business named it). Against a real server on 127.0.0.1.

#include "support/ClientSandbox.h"
#include "support/ScriptedUi.h"
#include "support/StandInMainWindow.h"
#include "support/TestServer.h"

#include "archive/frFiles.h"
#include "archive/uDataList.h"
#include "archive/uFileProp.h"
#include "archive/uRep.h"
#include "core/LogInUnit.h"
#include "core/uCAByEmail.h"
#include "core/uDM.h"
#include "core/uLog.h"
#include "core/uNote.h"
#include "core/uOneItemSelector.h"
#include "core/uPrgForm.h"
#include "core/uSettings.h"
#include "dictionaries/frCAInfo.h"
#include "dictionaries/frEForm.h"
#include "dictionaries/frUnDict.h"
#include "dictionaries/uEForm.h"
#include "dictionaries/uExtData.h"
#include "dictionaries/uInputBox.h"
#include "dictionaries/uObjProp.h"
#include "dictionaries/uUnSelector.h"
#include "dictionaries/uUserProp.h"
#include "grids/uArcPropEh.h"
#include "core/uImageList.h"
#include "shell/uMainForm.h"

#include "dataset/TClientDataSet.h"
#include "grid/TDBGridEh.h"
#include "remote/TSocketConnection.h"
#include "ui/Dialogs.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QSet>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <functional>
#include <memory>

namespace {

const QString kLogin = QStringLiteral("vera");
const QString kPassword = QStringLiteral("пароль-22");
constexpr int kCenter = 5, kPartner = 9;

QImage render(const QIcon &icon, int size)
{
    return icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
}

// What a picture is made of: pixels that differ clearly from the tile's own colour (the most
// frequent opaque one).
QList<QPoint> picturePixels(const QImage &image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255)
                ++counts[image.pixel(x, y)];
    QRgb tile = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most)
            most = it.value(), tile = it.key();
    QList<QPoint> out;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            if (qAlpha(c) == 255
                && std::abs(qRed(c) - qRed(tile)) + std::abs(qGreen(c) - qGreen(tile)) + std::abs(qBlue(c) - qBlue(tile)) > 150)
                out << QPoint(x, y);
        }
    return out;
}

// The font's box for a glyph it lacks: a hollow rectangle, nothing inside its frame.
bool isMissingGlyphBox(const QImage &image)
{
    const QList<QPoint> pixels = picturePixels(image);
    if (pixels.isEmpty())
        return false;
    QRect box;
    for (const QPoint &p : pixels)
        box |= QRect(p, QSize(1, 1));
    if (box.width() < 4 || box.height() < 4)
        return false;
    const QRect inside = box.adjusted(2, 2, -2, -2);
    if (inside.width() < 2 || inside.height() < 2)
        return false; // a bar, not a frame
    int onFrame = 0;
    for (const QPoint &p : pixels) {
        if (inside.contains(p))
            return false;
        onFrame += p.x() == box.left() || p.x() == box.right() || p.y() == box.top() || p.y() == box.bottom();
    }
    return onFrame >= box.width() + box.height(); // most of the frame is drawn
}

// A drawn picture: not null, a tile with something on it, not a missing glyph.
QString pictureFault(const QIcon &icon)
{
    if (icon.isNull())
        return QStringLiteral("null");
    const QImage big = render(icon, 32);
    if (picturePixels(big).size() < 20)
        return QStringLiteral("blank");
    if (isMissingGlyphBox(big) || isMissingGlyphBox(render(icon, 16)))
        return QStringLiteral("a missing glyph's box");
    return QString();
}

QAction *actionNamed(QWidget *in, const QString &text)
{
    for (QAction *a : in->findChildren<QAction *>())
        if (a->text() == text)
            return a;
    return nullptr;
}

// A caption a user can read: not empty, not the program file's name, with Russian letters.
QString titleFault(const QString &title)
{
    if (title.trimmed().isEmpty())
        return QStringLiteral("empty");
    if (title == QCoreApplication::applicationName() || title.contains(QStringLiteral("doriplan")))
        return QStringLiteral("the program file's name: ") + title;
    for (const QChar c : title)
        if (c.script() == QChar::Script_Cyrillic)
            return QString();
    return QStringLiteral("no Russian word: ") + title;
}

using WindowOpener = std::function<QString()>; // opens the window, returns its caption

} // namespace

Q_DECLARE_METATYPE(WindowOpener)

class TestShellIcons : public QObject
{
    Q_OBJECT

    std::unique_ptr<ClientSandbox> m_sandbox;
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TDM> m_dm;
    std::unique_ptr<StandInMainWindow> m_main;
    int m_ns = 0;
    int m_inn = 0;

    void entry(int id, int ext, const QString &name)
    {
        m_server->exec(
            QStringLiteral("INSERT INTO Obj (id_Obj, ExtID, ObjName, id_NS, Deleted) VALUES (?, ?, ?, ?, 0)"),
            {id, ext, name, m_ns});
    }

    // A modeless card opened by ShowObjProp: its caption, then it goes.
    static QString cardCaption(int id, int ext)
    {
        QPointer<TObjProp> card = ShowObjProp(id, ext, nullptr, false);
        if (!card)
            return QString();
        const QString title = card->windowTitle();
        delete card.data();
        return title;
    }

    // A modal dialog run through the scripted answerer: its caption as shown.
    static QString dialogCaption(const QString &className, const std::function<void()> &open)
    {
        QString title = QStringLiteral("<not shown>");
        ScriptedUi ui;
        ui.onDialog(className, [&](QDialog *d) {
            title = d->windowTitle();
            return int(ui::mrCancel);
        });
        open();
        return title;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        ui::SetApplicationTitle(QStringLiteral("Дориплан")); // as the start sets it
        m_sandbox = std::make_unique<ClientSandbox>();
        QVERIFY(m_sandbox->isValid());
        m_server = std::make_unique<TestServer>();
        m_ns = m_server->addBusiness(QStringLiteral("Ромашка"));
        m_server->addUser(kLogin, kPassword, true, {m_ns});
        entry(kCenter, 300, QStringLiteral("ООО Центр"));
        entry(kPartner, 300, QStringLiteral("Ясень"));
        m_server->exec(QStringLiteral("INSERT INTO Files (id_NS, DateCreate, DocDate, id_Seller, id_Bayer) "
                                      "VALUES (?, '2026-01-10T00:00:00', '2026-01-10T00:00:00', ?, ?)"),
                       {m_ns, kCenter, kPartner});
        // The business calls its first extra counterparty dictionary "ИНН".
        m_server->exec(QStringLiteral("UPDATE NameRules SET ParamName = 'ИНН', isVisible = 1 "
                                      "WHERE id_NS = ? AND ColName = 'Obj_Str1'"),
                       {m_ns});
        m_inn = m_server->addEntry(m_ns, QStringLiteral("7701000001"), -101);
        m_server->start();

        m_dm = std::make_unique<TDM>();
        EnsureImageList();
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

    // Every image is drawn, on any machine, and no two commands share a picture; the
    // program's own icon is none of them.
    void imageListDrawn()
    {
        const QList<QIcon> list = CreateImageList();
        QCOMPARE(list.size(), IMAGE_LIST_COUNT);
        QList<QImage> seen;
        for (int i = 0; i < list.size(); ++i) {
            const QString fault = pictureFault(list.at(i));
            QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("image %1: %2").arg(i).arg(fault)));
            const QImage image = render(list.at(i), 16);
            for (int j = 0; j < seen.size(); ++j)
                QVERIFY2(seen.at(j) != image, qPrintable(QStringLiteral("images %1 and %2 look alike").arg(j).arg(i)));
            seen << image;
        }
        const QIcon program = ApplicationIcon();
        QVERIFY(pictureFault(program).isEmpty());
        for (int size : {16, 32, 256})
            QVERIFY(!program.pixmap(size, size).isNull());
        QVERIFY(!seen.contains(render(program, 16)));
    }

    // "Копировать" of a dictionary frame and of the picker shows a picture of its own.
    void copyCommandDrawn()
    {
        TfUnDict frame(nullptr);
        TUnSelector picker;
        for (QWidget *w : {static_cast<QWidget *>(&frame), static_cast<QWidget *>(&picker)}) {
            QAction *copy = actionNamed(w, QStringLiteral("Копировать"));
            QVERIFY(copy);
            QVERIFY2(pictureFault(copy->icon()).isEmpty(), qPrintable(pictureFault(copy->icon())));
            for (const QString &other : {QStringLiteral("Добавить"), QStringLiteral("Редактировать"),
                                         QStringLiteral("Удалить"), QStringLiteral("Обновить")}) {
                QAction *a = actionNamed(w, other);
                QVERIFY2(a, qPrintable(other));
                QVERIFY2(pictureFault(a->icon()).isEmpty(), qPrintable(other));
                QVERIFY2(render(a->icon(), 16) != render(copy->icon(), 16), qPrintable(other));
            }
        }
    }

    // "Скрыть фильтры" and "Показать фильтры" are one button with two pictures.
    void filterButtonPictures()
    {
        TDataList window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QToolButton *button = window.sbHideFlt;
        QCOMPARE(button->text(), QStringLiteral("Скрыть фильтры"));
        const QImage hide = render(button->icon(), 16);
        QCOMPARE(hide, render(ImageAt(IMG_HIDE_FILTERS), 16));
        button->click();
        QCOMPARE(button->text(), QStringLiteral("Показать фильтры"));
        const QImage show = render(button->icon(), 16);
        QCOMPARE(show, render(ImageAt(IMG_SHOW_FILTERS), 16));
        QVERIFY(hide != show);
        button->click();
        QCOMPARE(button->text(), QStringLiteral("Скрыть фильтры"));
        QCOMPARE(render(button->icon(), 16), hide);
    }

    // Every window a user can open carries a Russian caption.
    void windowCaptions_data()
    {
        QTest::addColumn<WindowOpener>("open");
        const auto constructed = [](auto make) {
            return WindowOpener([make] {
                std::unique_ptr<QWidget> w(make());
                return w->windowTitle();
            });
        };
        QTest::newRow("main window") << constructed([] { return new TMainForm(); });
        QTest::newRow("archive window") << constructed([] { return new TDataList(); });
        QTest::newRow("file card") << constructed([] { return new TFileProp(); });
        QTest::newRow("file-list viewer") << constructed([] { return new TRep(); });
        QTest::newRow("dictionaries workspace") << constructed([] { return new TEForm(); });
        QTest::newRow("picker") << constructed([] { return new TUnSelector(); });
        QTest::newRow("settings") << constructed([] { return new TSettings(); });
        QTest::newRow("login") << constructed([] { return new TLogInForm(); });
        QTest::newRow("notepad") << constructed([] { return new TxNote(); });
        QTest::newRow("error log") << constructed([] { return new TLog(); });
        QTest::newRow("column settings") << constructed([] { return new TArcPropEh(); });
        QTest::newRow("progress window") << constructed([] { return new TPrgForm(nullptr); });
        QTest::newRow("one-item selector") << constructed([] { return new TOneItemSelector(); });
        QTest::newRow("counterparty by address") << constructed([] { return new TCAByEmail(); });
        QTest::newRow("extra parameters") << constructed([] { return new TExtData(); });
        QTest::newRow("entry card, new") << WindowOpener([] { return cardCaption(-1, 300); });
        QTest::newRow("entry card, existing") << WindowOpener([] { return cardCaption(kCenter, 300); });
        QTest::newRow("extra entry card, new") << WindowOpener([] { return cardCaption(-1, -101); });
        QTest::newRow("user card, new") << WindowOpener([] {
            return dialogCaption(QStringLiteral("TUserProp"), [] {
                int id = -1;
                ShowUserProp(id);
            });
        });
        QTest::newRow("column settings of a grid") << WindowOpener([] {
            TDBGridEh grid;
            return dialogCaption(QStringLiteral("TArcPropEh"), [&grid] { ShowColumnsSetup(&grid, QString()); });
        });
        QTest::newRow("viewer of Детализация") << WindowOpener([] {
            TfCAInfo info;
            info.LoadInfo(kCenter);
            if (!info.cdsCAInfo->Locate(QStringLiteral("AID"), kPartner))
                return QStringLiteral("<no statistics line>");
            return dialogCaption(QStringLiteral("TRep"), [&info] { info.aDet->trigger(); });
        });
    }
    void windowCaptions()
    {
        QFETCH(WindowOpener, open);
        const QString fault = titleFault(open());
        m_dm->SetMainForm(m_main.get(), m_main.get()); // the real main window named itself and went
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }

    // A new entry of an extra dictionary is captioned with the name the business gave it,
    // the name its tab in the workspace shows.
    void extraDictionaryCardNamedByBusiness()
    {
        TEForm workspace;
        workspace.fEForm1->InitDictionaries(TSelectedObj{}, DICT_KINDS_DICTIONARIES);
        QTabWidget *tabs = workspace.fEForm1->sPageControl2;
        QString tab;
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->widget(i)->objectName() == QStringLiteral("ts11"))
                tab = tabs->tabText(i);
        QCOMPARE(tab, QStringLiteral("ИНН"));
        QCOMPARE(cardCaption(-1, -101), QStringLiteral("Новое значение ИНН"));
        QCOMPARE(cardCaption(m_inn, -101), QStringLiteral("ИНН - 7701000001"));
        // A dictionary of its own name keeps it.
        QCOMPARE(cardCaption(kCenter, 300), QStringLiteral("Юр. лица - ООО Центр"));
    }
};

QTEST_MAIN(TestShellIcons)
#include "tst_shell_icons.moc"
