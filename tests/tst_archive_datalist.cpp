// The archive search window against a real server on 127.0.0.1: its design and the registry
// values it keeps, the counterparty ids the file list is restricted to, the undetermined mode,
// the commands of a row, hiding the filters, a saved card's message, a new search, and opening
// it (once; a failure leaves nothing). The server's reads of the two lists are counted, and the
// file list's parameters recorded, by wrapping the providers before the server starts.

#include "support/ClientSandbox.h"
#include "support/ScriptedUi.h"
#include "support/StandInMainWindow.h"
#include "support/TestServer.h"

#include "ProviderFields.h"
#include "core/FileListQuery.h"
#include "archive/frFLT.h"
#include "archive/frFiles.h"
#include "archive/uDataList.h"
#include "dictionaries/uObjProp.h"
#include "core/AppPaths.h"
#include "core/foMyFunc.h"
#include "core/uDM.h"
#include "grids/GridFilterText.h"
#include "core/uImageList.h"

#include "dataset/TClientDataSet.h"
#include "dataset/TParam.h"
#include "grid/TDBGridEh.h"
#include "remote/TSocketConnection.h"
#include "ui/Registry.h"
#include "ui/WindowMessages.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <memory>

namespace {

// Credentials of the one test user. initTestCase registers this user on both businesses and uses
// the same pair to log the data module in.
const QString kLogin = QStringLiteral("vera");
const QString kPassword = QStringLiteral("пароль-7");
// Text the counterparty provider is made to refuse with in failureWhileBuilding. That test then
// expects this text inside the single log line.
const QString kCARefused = QStringLiteral("Список юрлиц недоступен");

// Sends the pending deferred deletions first, then processes the remaining queued events. Windows
// closed or removed with deleteLater are then really destroyed before windowCount looks for them;
// without this, a closed window could still be counted.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Counts every live widget of the application that casts to TDataList. cleanup requires zero, so
// no test can hand a leftover window to the next one.
int windowCount()
{
    int n = 0;
    for (QWidget *w : QApplication::allWidgets())
        n += qobject_cast<TDataList *>(w) != nullptr;
    return n;
}

// The counterparty names of the list, in its view order.
QStringList names(TDataList *w)
{
    // The tests compare this result with the names expected after filtering. It is therefore read
    // as the rows the list currently holds in view, taken by index.
    QStringList out;
    TClientDataSet *ds = w->cdsCAList;
    // The column index of ObjName is resolved once, outside the loop, and then used for every row.
    const int field = ds->FieldByName(QStringLiteral("ObjName"))->Index();
    for (int row = 0; row < ds->RecordCount(); ++row)
        out << ds->ValueAt(row, field).toString();
    return out;
}

// Scans only the top-level nodes for the one whose UserRole data equals FLT_NODE_BUFFER. It
// returns null when there is none, and callers pass the result straight to setCurrentItem.
QTreeWidgetItem *bufferNode(TDataList *w)
{
    for (int i = 0; i < w->fltTree->topLevelItemCount(); ++i)
        if (w->fltTree->topLevelItem(i)->data(0, Qt::UserRole).toInt() == FLT_NODE_BUFFER)
            return w->fltTree->topLevelItem(i);
    return nullptr;
}

// Only direct children of type TfFlt are returned, so widgets nested inside a frame never add to
// the count that newSearch checks.
QList<TfFlt *> frames(TDataList *w)
{
    return w->pnFltControls->findChildren<TfFlt *>(Qt::FindDirectChildrenOnly);
}

QString labelFor(QWidget *buddy)
{
    for (QLabel *l : buddy->window()->findChildren<QLabel *>())
        if (l->buddy() == buddy)
            return l->text();
    return QStringLiteral("<none>");
}

} // namespace

class TestArchiveDataList : public QObject
{
    Q_OBJECT

    std::unique_ptr<ClientSandbox> m_sandbox;
    std::unique_ptr<TestServer> m_server;
    // Both point into m_server and stay valid only while it lives. Their counts accumulate over
    // the whole case, so every test compares a count with the value it took before acting.
    TestServer::Probe *m_files = nullptr, *m_ca = nullptr; // dsFileList, dsCAList
    std::unique_ptr<TDM> m_dm;
    std::unique_ptr<StandInMainWindow> m_main;
    std::unique_ptr<ScriptedUi> m_ui;
    int m_ns = 0, m_ns2 = 0;
    // Ids of the first business's counterparties, filled in initTestCase and mapped from display
    // names by idOf.
    int m_alpha = 0, m_beta = 0, m_gamma = 0, m_gone = 0;

    // Maps a displayed counterparty name to its id. A name outside the table gets 0 from
    // QHash::value, so the later id comparison fails rather than the lookup itself.
    int idOf(const QString &name) const
    {
        const QHash<QString, int> ids{{QStringLiteral("ООО Альфа"), m_alpha},
                                      {QStringLiteral("Бета"), m_beta},
                                      {QStringLiteral("Гамма"), m_gamma},
                                      {QStringLiteral("Удалённый"), m_gone}};
        return ids.value(name);
    }

    // ShowDataList builds the single window or brings the existing one up, and DataList keeps a
    // guarded reference to it. The result is null when building failed or was cancelled.
    TDataList *open()
    {
        ShowDataList();
        return DataList.data();
    }

private slots:
    void initTestCase()
    {
        // Test mode makes QStandardPaths hand out test-specific directories, so the real user
        // locations are never written.
        QStandardPaths::setTestModeEnabled(true);
        m_sandbox = std::make_unique<ClientSandbox>();
        QVERIFY(m_sandbox->isValid());
        m_server = std::make_unique<TestServer>();
        m_ns = m_server->addBusiness(QStringLiteral("Ромашка"));
        m_ns2 = m_server->addBusiness(QStringLiteral("Лютик"));
        // The user belongs to both businesses, which newSearch needs in order to switch to the
        // second one.
        m_server->addUser(kLogin, kPassword, false, {m_ns, m_ns2});

        // Four counterparties of the business (one under an affiliation, one deleted), one of
        // the other business; two files between them and one without counterparties.
        const int holding = m_server->addEntry(m_ns, QStringLiteral("Холдинг Север"), 250);
        m_alpha = m_server->addEntry(m_ns, QStringLiteral("ООО Альфа"));
        m_beta = m_server->addEntry(m_ns, QStringLiteral("Бета"));
        m_gamma = m_server->addEntry(m_ns, QStringLiteral("Гамма"));
        m_gone = m_server->addEntry(m_ns, QStringLiteral("Удалённый"));
        m_server->addEntry(m_ns2, QStringLiteral("Чужой"));
        // Gives ООО Альфа a parent (the holding) and sets its isBayer flag. It is the only
        // counterparty with an affiliation: the "север" quick-filter case and the aEditCA check in
        // commands depend on this.
        m_server->exec(QStringLiteral("UPDATE Obj SET PID = ?, isBayer = 1 WHERE id_Obj = ?"), {holding, m_alpha});
        // The unfiltered list in design still shows this entry, while every "=Да" case of the
        // "Активен" column expects it to be gone.
        m_server->exec(QStringLiteral("UPDATE Obj SET Deleted = 1 WHERE id_Obj = ?"), {m_gone});
        // Two files tie the counterparties together: Альфа sells to Бета, and Гамма sells to
        // Альфа.
        for (auto [seller, buyer] : {std::pair{m_alpha, m_beta}, std::pair{m_gamma, m_alpha}}) {
            const int file = m_server->addFile(m_ns);
            m_server->exec(QStringLiteral("UPDATE Files SET id_Seller = ?, id_Bayer = ? WHERE id_File = ?"),
                           {seller, buyer, file});
        }
        // A third file of the same business with no seller or buyer set.
        m_server->addFile(m_ns);

        // Probes are looked up by provider name. The server hands out references, kept here as
        // pointers for the tests' counts and recorded parameters.
        m_files = &m_server->probe(QStringLiteral("dsFileList"));
        m_ca = &m_server->probe(QStringLiteral("dsCAList"));
        m_server->start();

        m_dm = std::make_unique<TDM>();
        // The image list is prepared before any window exists. The window's icons and the ImageAt
        // comparisons in design both take their images from it.
        EnsureImageList();
        // Every provider read of the window goes through this connection, so the log-in must
        // succeed before any test can run.
        QVERIFY(ClientSandbox::logIn(*m_dm, m_server->port(), kLogin, kPassword));
        m_main = std::make_unique<StandInMainWindow>();
        m_dm->SetMainForm(m_main.get(), m_main.get());
    }

    void cleanupTestCase()
    {
        // The main form is detached first and the connection closed while the server is still
        // running. Only then are the data module, the window, the server and the sandbox released,
        // in that order.
        m_dm->SetMainForm(nullptr, nullptr);
        m_dm->rsCA->Close();
        m_dm.reset();
        m_main.reset();
        m_server.reset();
        m_sandbox.reset();
    }

    void init()
    {
        // The business returns to the first one, since newSearch and failureWhileBuilding set it
        // to Null or to the second.
        m_main->ns = m_ns;
        // The counterparty provider serves again after failureWhileBuilding made it refuse.
        m_ca->serve();
        // The log file is removed so that ClientSandbox::logLines sees only the lines written
        // during this test.
        QFile::remove(app::LogFileName());
        // The whole root key goes, so no page, grid layout or splitter size saved by an earlier
        // window changes the next window's layout.
        ui::RegDeleteKey(REG_ROOT_KEY);
        m_ui = std::make_unique<ScriptedUi>();
    }

    void cleanup()
    {
        // Deleting through a null guarded pointer does nothing, so tests that closed the window
        // themselves, or never got one, pass through here as well.
        delete DataList.data();
        flushDeletes();
        QCOMPARE(windowCount(), 0);
        // The test fails if any message was shown through the scripted UI during it.
        QVERIFY(m_ui->messages().isEmpty());
        m_ui.reset();
    }

    // Every component as designed: texts, images, the grid's columns, the commands, the
    // period menu, both providers' parameters and the counterparty record.
    void design()
    {
        TDataList *w = open();
        QVERIFY(w);
        QCOMPARE(w->windowTitle(), QStringLiteral("Архив"));
        // The designed sizes checked here are the defaults a window gets when the registry root is
        // empty, which init ensures.
        QCOMPARE(w->pnHide->height(), 53);
        QCOMPARE(w->sButton1->text(), QStringLiteral("Новый поиск"));
        QCOMPARE(w->sbHideFlt->text(), QStringLiteral("Скрыть фильтры"));
        QCOMPARE(w->sbHideFlt->icon().cacheKey(), ImageAt(IMG_HIDE_FILTERS).cacheKey());
        QCOMPARE(w->sLabel1->text(), QStringLiteral("Условия фильтрации"));
        QVERIFY(w->edFltFull->isReadOnly());
        QCOMPARE(w->edFltFull->text(), QStringLiteral("Нет"));

        // The panels and their splitters.
        QCOMPARE(w->spFlt->orientation(), Qt::Horizontal);
        QCOMPARE(w->spFlt->widget(0), w->pnFlt);
        QCOMPARE(w->spFlt->widget(1), w->pnCA);
        QCOMPARE(w->spCond->orientation(), Qt::Vertical);
        QCOMPARE(w->spCond->widget(0), static_cast<QWidget *>(w->pcFlt2));
        QCOMPARE(w->spCond->widget(1), static_cast<QWidget *>(w->pnFileProp));
        QVERIFY(w->pnFlt->isAncestorOf(w->spCond));
        QCOMPARE(w->spCA->orientation(), Qt::Vertical);
        QCOMPARE(w->spCA->widget(0), static_cast<QWidget *>(w->dbgCA));
        QCOMPARE(w->spCA->widget(1), static_cast<QWidget *>(w->fFiles1));
        QVERIFY(w->pnCA->isAncestorOf(w->sPanel2));
        QVERIFY(w->pnCA->isAncestorOf(w->spCA));
        // A shown filter panel is 432 pixels wide; hideFilters relies on this width coming back
        // after showing again.
        QCOMPARE(w->spFlt->sizes().value(0), 432);
        QCOMPARE(w->spCond->sizes().value(0), 200);
        QCOMPARE(w->pcFlt2->minimumHeight(), 100);
        QCOMPARE(w->spCA->sizes().value(0), 274);

        // The pages.
        QCOMPARE(w->pcFlt2->count(), 2);
        QCOMPARE(w->pcFlt2->widget(0), w->tsTree);
        // The tab captions keep their trailing spaces, so the comparison is exact.
        QCOMPARE(w->pcFlt2->tabText(0), QStringLiteral("Дерево       "));
        QCOMPARE(w->pcFlt2->tabIcon(0).cacheKey(), ImageAt(IMG_TREE).cacheKey());
        QCOMPARE(w->pcFlt2->widget(1), w->tsCB);
        QCOMPARE(w->pcFlt2->tabText(1), QStringLiteral("Фильтр       "));
        QCOMPARE(w->pcFlt2->tabIcon(1).cacheKey(), ImageAt(IMG_FILTER).cacheKey());
        QVERIFY(w->tsTree->isAncestorOf(w->fltTree));
        QCOMPARE(w->gbFields->title(), QStringLiteral("Поля"));
        QVERIFY(w->gbFields->isAncestorOf(w->lbFlt));
        QVERIFY(w->tsCB->isAncestorOf(w->pnFltControls));
        QVERIFY(w->lbFlt->isSortingEnabled());
        QVERIFY(w->lbFlt->count() > 0);
        QCOMPARE(w->lbFlt->visualItemRect(w->lbFlt->item(0)).height(), 16);

        // The file properties.
        QCOMPARE(w->pnFileProp->title(), QStringLiteral(" Свойства файла "));
        for (QWidget *c : std::initializer_list<QWidget *>{w->cbNeopr, w->sSpeedButton1, w->dtFrom, w->dtTo,
                                                           w->edMegaText, w->sButton2})
            QVERIFY(w->pnFileProp->isAncestorOf(c));
        QCOMPARE(w->cbNeopr->text(), QStringLiteral("Неопределенные"));
        QVERIFY(!w->cbNeopr->isChecked());
        QCOMPARE(w->sSpeedButton1->text(), QStringLiteral("Дата"));
        QCOMPARE(w->sSpeedButton1->menu(), w->pmSetDate);
        QCOMPARE(labelFor(w->dtFrom), QStringLiteral("с"));
        QCOMPARE(labelFor(w->dtTo), QStringLiteral("по"));
        QCOMPARE(labelFor(w->edMegaText), QStringLiteral("Мегапоиск"));
        QCOMPARE(w->sButton2->text(), QStringLiteral("Перечитать"));
        QStringList menu;
        for (QAction *a : w->pmSetDate->actions())
            menu << (a->isSeparator() ? QStringLiteral("-") : a->objectName() + u'=' + a->text());
        QCOMPARE(menu, (QStringList{"miAllDates=Все время", "-", "miToday=Сегодня", "miYesterday=Вчера", "-",
                                    "miThisWeek=С начала недели", "miThisMounth=С начала месяца",
                                    "miThisQuart=С начала квартала", "miThisYear=С начала года", "-",
                                    "miPrevWeek=Прошлая неделя", "miPrevMounth=Прошлый месяц",
                                    "miPrevQ=Прошлый квартал"}));
        // Each preset must also exist as a member of the window and be one of the menu's own
        // actions, not a copy of one.
        const QList<QAction *> presets{w->miAllDates, w->miToday,    w->miYesterday,  w->miThisWeek, w->miThisMounth,
                                       w->miThisQuart, w->miThisYear, w->miPrevWeek, w->miPrevMounth, w->miPrevQ};
        for (QAction *a : presets)
            QVERIFY(a && w->pmSetDate->actions().contains(a));

        // The quick filter.
        QCOMPARE(w->sLabel4->text(), QStringLiteral("Фильтр"));
        QCOMPARE(w->btnName->text(), QStringLiteral("<="));
        QVERIFY(w->sPanel2->isAncestorOf(w->FilterEdit));

        // The counterparty grid.
        struct Col
        {
            const char *field, *title;
            int width, tag;
        };
        const Col cols[] = {
            {"ObjName", "Юрлицо", 140, 0},
            {"CAName", "Принадлежность", 90, 0},
            {"isBayerStr", "Роли|Продавец", 76, 0},
            {"isSellerStr", "Роли|Покупатель", 82, 0},
            {"isUsedStr", "Активен", 72, 0},
            {"WorkType", "Вид деятельности|Виды деятельности", 197, MULTI_VALUE_TAG},
            {"RealWorkType", "Вид деятельности|Тематика", 176, MULTI_VALUE_TAG},
        };
        // The grid must hold exactly the seven designed columns, in this order.
        QCOMPARE(w->dbgCA->Columns().Count(), int(std::size(cols)));
        for (int i = 0; i < int(std::size(cols)); ++i) {
            TColumnEh *c = w->dbgCA->Columns().Items(i);
            QCOMPARE(c->FieldName(), QString::fromLatin1(cols[i].field));
            QCOMPARE(c->Title().Caption(), QString::fromUtf8(cols[i].title));
            QVERIFY(c->Width() >= cols[i].width); // widened where the title needs it
            QCOMPARE(c->Tag(), cols[i].tag);
            QVERIFY(c->Title().TitleButton());
        }
        // Single-row choice; the grid set-up adds its own options to the designed ones.
        const TDBGridOptions designed(dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs
                                      | dgConfirmDelete | dgCancelOnExit);
        // This only requires that the designed options are all present; options the grid set-up
        // adds are allowed.
        QCOMPARE(w->dbgCA->Options() & designed, designed);
        // Row selection, multiple selection and in-place editing must all stay off.
        QVERIFY(!(w->dbgCA->Options() & (dgRowSelect | dgMultiSelect | dgEditing)));
        QVERIFY(w->dbgCA->UseMultiTitle());
        QVERIFY(w->dbgCA->STFilter().Visible);
        QCOMPARE(w->dbgCA->DataSet(), static_cast<TDataSet *>(w->cdsCAList));
        QCOMPARE(w->dbgCA->PopupMenu(), w->pmCA);

        // The commands: the entry card's two disabled, "Очистить буфер" hidden off the buffer row.
        QCOMPARE(w->pmCA->actions().mid(0, 3), (QList<QAction *>{w->aEditRepr, w->aEditCA, w->aBuffClear}));
        QCOMPARE(w->aEditRepr->text(), QStringLiteral("Редактировать юрлицо"));
        QCOMPARE(w->aEditRepr->icon().cacheKey(), ImageAt(IMG_COUNTERPARTY).cacheKey());
        QCOMPARE(w->aEditCA->text(), QStringLiteral("Редактировать принадлежность"));
        QCOMPARE(w->aEditCA->icon().cacheKey(), ImageAt(IMG_OBJTYPE).cacheKey());
        QCOMPARE(w->aBuffClear->text(), QStringLiteral("Очистить буфер"));

        // Both providers: the unread result, then 41 inputs; the list's record of 48 fields.
        QStringList params{"@RETURN_VALUE", "@id_User", "@SysKey", "@ID_NS", "@ObjName", "@CAName", "@isBayerStr",
                           "@isSellerStr", "@WorkType", "@RealWorkType", "@isUsedStr"};
        // Four integers (result, user, key, business), then seven strings (one per grid column),
        // then ten BCD, ten string and ten date parameters. A last string comes after them:
        // 4+7+30+1 = 42, the result plus 41 inputs.
        QList<TFieldType> types{ftInteger, ftInteger, ftInteger, ftInteger};
        types << QList<TFieldType>(7, ftString);
        for (const char *kind : {"Digit", "Str", "Date"})
            for (int i = 1; i <= 10; ++i)
                params << QStringLiteral("@Obj_%1%2").arg(QLatin1String(kind)).arg(i);
        types << QList<TFieldType>(10, ftBCD) << QList<TFieldType>(10, ftString) << QList<TFieldType>(10, ftDateTime);
        params << QStringLiteral("@FlDName");
        types << ftString;
        // Both datasets must use the data module's remote server and declare the identical
        // parameter list.
        for (TClientDataSet *ds : {w->cdsCAList, w->cdsValList}) {
            QCOMPARE(ds->RemoteServer(), static_cast<TCustomRemoteServer *>(m_dm->rsCA));
            QStringList names;
            QList<TFieldType> declared;
            for (int i = 0; i < ds->Params().Count(); ++i) {
                names << ds->Params().Items(i)->Name();
                declared << ds->Params().Items(i)->DataType();
            }
            QCOMPARE(names, params);
            QCOMPARE(declared, types);
            // Only the first parameter is checked for its kind; it must be the result.
            QCOMPARE(ds->Params().Items(0)->ParamType(), ptResult);
        }
        QCOMPARE(w->cdsCAList->ProviderName(), QStringLiteral("dsCAList"));
        QCOMPARE(w->cdsValList->ProviderName(), QStringLiteral("dsValList"));
        // Sixteen fixed fields, thirty numbered ones and the two activity fields give 16+30+2 =
        // 48, the field count of the record.
        QStringList fields{"CAName", "isBayerStr", "isSellerStr", "isUsedStr", "id_Obj", "id_NS", "PID", "id_ObjType",
                           "ObjName", "FileName", "Deleted", "DateStart", "DateStop", "isBayer", "isSeller", "isDef"};
        QList<TFieldType> fieldTypes{ftString,  ftString,  ftString,   ftString,   ftInteger,  ftInteger,
                                     ftInteger, ftInteger, ftString,   ftString,   ftBoolean,  ftDateTime,
                                     ftDateTime, ftBoolean, ftBoolean, ftBoolean};
        for (const char *kind : {"Digit", "Str", "Date"})
            for (int i = 1; i <= 10; ++i)
                fields << QStringLiteral("Obj_%1%2").arg(QLatin1String(kind)).arg(i);
        fieldTypes << QList<TFieldType>(10, ftBCD) << QList<TFieldType>(10, ftString)
                   << QList<TFieldType>(10, ftDateTime);
        fields << QStringLiteral("WorkType") << QStringLiteral("RealWorkType");
        fieldTypes << ftString << ftString;
        QStringList got;
        QList<TFieldType> gotTypes;
        for (int i = 0; i < w->cdsCAList->FieldCount(); ++i) {
            got << w->cdsCAList->Fields(i)->FieldName();
            gotTypes << w->cdsCAList->Fields(i)->DataType();
        }
        QCOMPARE(got, fields);
        QCOMPARE(gotTypes, fieldTypes);
        // The list's activity field holds 1000 characters, while the value list's single field
        // holds 255.
        QCOMPARE(w->cdsCAList->FieldByName(QStringLiteral("WorkType"))->Size(), 1000);
        QCOMPARE(w->cdsValList->FieldCount(), 1);
        QCOMPARE(w->cdsValList->Fields(0)->FieldName(), QStringLiteral("Val"));
        QCOMPARE(w->cdsValList->Fields(0)->Size(), 255);

        // Opened on the business's counterparties, deleted ones too.
        QCOMPARE(names(w), (QStringList{"Бета", "Гамма", "ООО Альфа", "Удалённый"}));
    }

    // The open page, the grid layout and the three splitters are kept under the window's keys;
    // a stored page beyond the pages is ignored.
    void registry()
    {
        TDataList *w = open();
        // The second page and a 300-pixel filter pane give the window values that differ from its
        // defaults when it saves them.
        w->pcFlt2->setCurrentIndex(1);
        // The second pane gets the rest of the current total, so the splitter keeps the first pane
        // at exactly 300.
        w->spFlt->setSizes({300, w->spFlt->sizes().value(0) + w->spFlt->sizes().value(1) - 300});
        // Destroying the window is what writes the stored values checked below.
        delete w;
        QCOMPARE(ui::RegRead(regkey::DataList(), regkey::ActivePageIndex).toInt(), 1);
        QVERIFY(regkey::DataList().endsWith(QStringLiteral("\\TDataList")));
        QVERIFY(ui::RegKeyExists(regkey::DataListGrid()));
        QVERIFY(regkey::DataListGrid().endsWith(QStringLiteral("\\TDataListdbgCA")));
        // A splitter's values live under its own key, named after the splitter plus "_Val2". For
        // spFlt this value holds the first pane's 300 pixels.
        QCOMPARE(ui::RegRead(regkey::DataListSplitter(QStringLiteral("spFlt")), QStringLiteral("spFlt_Val2")).toInt(),
                 300);
        for (const char *name : {"spCA", "spCond"})
            QVERIFY(ui::RegValueExists(regkey::DataListSplitter(QLatin1String(name)), QLatin1String(name) + QStringLiteral("_Val2")));

        w = open();
        QCOMPARE(w->pcFlt2->currentIndex(), 1);
        QCOMPARE(w->spFlt->sizes().value(0), 300);
        delete w;

        // Index 2 lies beyond the two pages, so the next window falls back to the first page.
        ui::RegWrite(regkey::DataList(), regkey::ActivePageIndex, 2);
        w = open();
        QCOMPARE(w->pcFlt2->currentIndex(), 0);
    }

    // The ids of the counterparties the user sees: the quick filter and the grid's column
    // filters together; Null only when nothing hides a row; "" when nothing is seen, and then
    // the file list is emptied without asking the server.
    void filteredObjectIds_data()
    {
        QTest::addColumn<QString>("column"); // the filter cell of "Активен"
        QTest::addColumn<QString>("quick");
        QTest::addColumn<QString>("finalQuick");
        QTest::addColumn<bool>("clearColumn"); // the column's cell emptied again at the end
        QTest::addColumn<QStringList>("seen"); // "<null>" for Null
        // Marker for the cases where FilteredObjectIds must be Null.
        const QStringList null{QStringLiteral("<null>")};
        QTest::newRow("nothing set") << "" << "" << "" << false << null;
        QTest::newRow("quick, by name") << "" << "альф" << "альф" << false << QStringList{"ООО Альфа"};
        // "север" matches only through the affiliation name of the holding, so only Альфа stays in
        // view.
        QTest::newRow("quick, by affiliation") << "" << "север" << "север" << false << QStringList{"ООО Альфа"};
        // Each of the four names contains "а", so the text hides no row and the result is Null,
        // not a list of all four ids.
        QTest::newRow("quick hides none") << "" << "а" << "а" << false << null;
        // Nothing matches, so the expected list is empty: an empty string, not Null.
        QTest::newRow("quick matches none") << "" << "zzz" << "zzz" << false << QStringList();
        // The column filter alone keeps three rows and drops Удалённый.
        QTest::newRow("column") << "=Да" << "" << "" << false << QStringList{"Бета", "Гамма", "ООО Альфа"};
        QTest::newRow("column and quick") << "=Да" << "гам" << "гам" << false << QStringList{"Гамма"};
        // Clearing the quick text leaves the column filter in force, so its three rows remain.
        QTest::newRow("quick cleared, column stays")
            << "=Да" << "гам" << "" << false << QStringList{"Бета", "Гамма", "ООО Альфа"};
        // With both the column cell and the quick text emptied, nothing hides a row and the result
        // is Null again.
        QTest::newRow("column emptied, quick cleared") << "=Да" << "гам" << "" << true << null;
        QTest::newRow("column emptied, quick stays") << "=Да" << "гам" << "гам" << true << QStringList{"Гамма"};
    }
    void filteredObjectIds()
    {
        QFETCH(QString, column);
        QFETCH(QString, quick);
        QFETCH(QString, finalQuick);
        QFETCH(bool, clearColumn);
        QFETCH(QStringList, seen);
        TDataList *w = open();
        TColumnEh *used = w->dbgCA->Columns().FindColumnByName(QStringLiteral("isUsedStr"));
        if (!column.isEmpty()) {
            used->STFilter().SetExpressionStr(column);
            w->dbgCA->ApplyFilter();
        }
        // The quick text is set and then replaced by the final text, so the cases check what
        // remains after a change, not only a first entry.
        w->FilterEdit->setText(quick);
        w->FilterEdit->setText(finalQuick);
        if (clearColumn) {
            used->STFilter().SetExpressionStr(QString());
            w->dbgCA->ApplyFilter();
            // With the column's cell emptied, the list's own filter expression becomes the
            // always-true "1=1".
            QCOMPARE(w->cdsCAList->Filter(), QStringLiteral("1=1"));
        }

        const QVariant ids = w->FilteredObjectIds();
        // The Null case ends here, because an invalid QVariant has nothing to compare with the
        // names.
        if (seen == QStringList{QStringLiteral("<null>")}) {
            QVERIFY(!ids.isValid());
            return;
        }
        QStringList expected;
        for (const QString &name : std::as_const(seen))
            expected << QString::number(idOf(name));
        // The visible names must match in view order, and the ids string must join their ids with
        // commas in that same order. For "column and quick" only Гамма stays, so the string is its
        // id alone, with no comma.
        QCOMPARE(names(w), seen);
        // Every non-null result is a QString, including the empty one of "quick matches none",
        // where the joined empty list is "".
        QCOMPARE(ids.typeId(), int(QMetaType::QString));
        QCOMPARE(ids.toString(), expected.join(u','));
    }

    // The quick text that matches nothing: no file read, an empty file list.
    void nothingSeenReadsNoFiles()
    {
        TDataList *w = open();
        // The window's first load must already have filled the file list, so that its emptying
        // below is visible.
        QVERIFY(w->fFiles1->cdsFileList->RecordCount() > 0);
        const int filesBefore = m_files->count();
        w->FilterEdit->setText(QStringLiteral("zzz"));
        // Matching nothing gives an empty string, not Null.
        QCOMPARE(w->FilteredObjectIds(), QVariant(QString()));
        // No file read reached the server, yet the list is empty.
        QCOMPARE(m_files->count(), filesBefore);
        QVERIFY(w->fFiles1->cdsFileList->IsEmpty());
        w->FilterEdit->setText(QStringLiteral("бет"));
        // Showing one counterparty again costs exactly one read, and the read carries Бета's id as
        // its only entry.
        QCOMPARE(m_files->count(), filesBefore + 1);
        QCOMPARE(m_files->last().value(u"@CAIDList").toString(), QString::number(m_beta));
    }

    // The buffer row is no counterparty: it never counts among the ids.
    void bufferRowNeverCounts()
    {
        TDataList *w = open();
        // Selecting the buffer node replaces the list with the single buffer row.
        w->fltTree->setCurrentItem(bufferNode(w));
        QCOMPARE(names(w), QStringList{"Буфер"});
        // Nothing hides that row, so the result is Null.
        QVERIFY(!w->FilteredObjectIds().isValid());
        w->FilterEdit->setText(QStringLiteral("zzz"));
        // Once the buffer row is hidden, nothing is seen and the result is the empty string.
        QCOMPARE(w->FilteredObjectIds(), QVariant(QString()));

        // A list holding the buffer row beside counterparties (the server never mixes them).
        w->FilterEdit->clear();
        TClientDataSet *ds = w->cdsCAList;
        // With the provider name cleared, CreateDataSet builds an in-memory list with the same
        // fields, which the test then fills by hand.
        ds->Close();
        ds->SetProviderName(QString());
        ds->CreateDataSet();
        for (auto [id, name] : {std::pair{BUFFER_CA_ID, "Буфер"}, std::pair{m_alpha, "ООО Альфа"},
                                std::pair{m_beta, "Бета"}}) {
            ds->Append();
            ds->FieldByName(QStringLiteral("id_Obj"))->SetValue(id);
            ds->FieldByName(QStringLiteral("ObjName"))->SetValue(QString::fromUtf8(name));
            ds->Post();
        }
        ds->AfterOpen(ds); // the rows are counted when a list opens
        w->FilterEdit->setText(QStringLiteral("б")); // "Буфер" and "Бета"
        QCOMPARE(names(w), (QStringList{"Буфер", "Бета"}));
        // Both the buffer row and Бета are in view, but only Бета's id is returned.
        QCOMPARE(w->FilteredObjectIds(), QVariant(QString::number(m_beta)));
        w->FilterEdit->setText(QStringLiteral("буф"));
        // Only the buffer row stays in view; excluding it leaves nothing seen, so the result is
        // the empty string rather than Null.
        QCOMPARE(w->FilteredObjectIds(), QVariant(QString()));
    }

    // "Неопределенные": the conditions and the period are off, the quick filter stays usable
    // and loads the counterparties' files; clearing the box brings everything back.
    void undeterminedMode()
    {
        TDataList *w = open();
        // Ticking the box triggers a file read with @OnlyNAN set to true.
        w->cbNeopr->click();
        QVERIFY(w->cbNeopr->isChecked());
        QCOMPARE(m_files->last().value(u"@OnlyNAN"), QVariant(true));
        for (QWidget *off : std::initializer_list<QWidget *>{w->fltTree, w->lbFlt, w->pnFltControls, w->dbgCA,
                                                             w->sSpeedButton1, w->dtFrom, w->dtTo, w->edMegaText})
            QVERIFY2(!off->isEnabled(), qPrintable(off->objectName()));
        for (QWidget *on : std::initializer_list<QWidget *>{w->pnFileProp, w->cbNeopr, w->sButton2, w->FilterEdit,
                                                            w->btnName, w->fFiles1})
            QVERIFY2(on->isEnabled(), qPrintable(on->objectName()));

        // In this mode the quick text still reads files. The read is by Альфа's id with @OnlyNAN
        // false, and the box stays ticked.
        w->FilterEdit->setText(QStringLiteral("альф"));
        QVERIFY(w->cbNeopr->isChecked());
        QCOMPARE(m_files->last().value(u"@OnlyNAN"), QVariant(false));
        QCOMPARE(m_files->last().value(u"@CAIDList").toString(), QString::number(m_alpha));

        // Clearing the box reads the files again with @OnlyNAN false and re-enables the
        // conditions, the period, the grid and the reread button.
        w->cbNeopr->click();
        QVERIFY(!w->cbNeopr->isChecked());
        QCOMPARE(m_files->last().value(u"@OnlyNAN"), QVariant(false));
        for (QWidget *on : std::initializer_list<QWidget *>{w->fltTree, w->lbFlt, w->pnFltControls, w->dbgCA,
                                                            w->sSpeedButton1, w->dtFrom, w->dtTo, w->edMegaText,
                                                            w->sButton2})
            QVERIFY2(on->isEnabled(), qPrintable(on->objectName()));
    }

    // The commands follow the row: the two cards on a real counterparty (the affiliation's
    // only when it has one), "Очистить буфер" on the buffer row only.
    void commands()
    {
        TDataList *w = open();
        QVERIFY(!w->cdsCAList->IsEmpty());
        for (int row = 0; row < w->cdsCAList->RecordCount(); ++row) {
            // Record numbers start at 1, hence row + 1.
            w->cdsCAList->SetRecNo(row + 1);
            // A counterparty has an affiliation when its PID is greater than zero; only then may
            // aEditCA be enabled.
            const bool hasAffiliation = w->cdsCAList->FieldByName(QStringLiteral("PID"))->AsInteger() > 0;
            QVERIFY(w->aEditRepr->isEnabled());
            QCOMPARE(w->aEditCA->isEnabled(), hasAffiliation);
            QVERIFY(!w->aBuffClear->isVisible());
        }

        // The cards open modeless, told to this window; the affiliation's is the holding.
        const auto cards = [] { return ClientSandbox::shownWindows<TObjProp>(); };
        QVERIFY(w->cdsCAList->Locate(QStringLiteral("id_Obj"), m_alpha));
        const int holding = w->cdsCAList->FieldByName(QStringLiteral("PID"))->AsInteger();
        // aEditRepr must open Альфа's card, and aEditCA the card of its holding, taken from
        // Альфа's PID.
        for (auto [action, id] : {std::pair{w->aEditRepr, m_alpha}, std::pair{w->aEditCA, holding}}) {
            action->trigger();
            const QList<TObjProp *> open = cards();
            QCOMPARE(open.size(), 1);
            QCOMPARE(open.first()->IdObj(), id);
            QCOMPARE(open.first()->NotifyWnd(), w);
            // The card is closed and its deletion flushed, so the next pass finds only the card
            // that its own action opened.
            open.first()->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        w->fltTree->setCurrentItem(bufferNode(w));
        // The buffer row carries BUFFER_CA_ID, and on it both card commands are disabled.
        QCOMPARE(w->cdsCAList->FieldByName(QStringLiteral("id_Obj"))->AsInteger(), BUFFER_CA_ID);
        QVERIFY(w->aBuffClear->isVisible());
        QVERIFY(!w->aEditRepr->isEnabled());
        QVERIFY(!w->aEditCA->isEnabled());
        // An empty list (a text that matches nothing) shows none.
        w->FilterEdit->setText(QStringLiteral("zzz"));
        QVERIFY(!w->aBuffClear->isVisible());
    }

    // "Скрыть фильтры" narrows the panel to one pixel and "Показать фильтры" gives its width back;
    // moving the splitter of a shown panel sets the caption back.
    void hideFilters()
    {
        TDataList *w = open();
        QCOMPARE(w->spFlt->sizes().value(0), 432);
        w->sbHideFlt->click();
        // Hidden means a first pane of one pixel, not zero.
        QCOMPARE(w->spFlt->sizes().value(0), 1);
        QCOMPARE(w->sbHideFlt->text(), QStringLiteral("Показать фильтры"));
        QCOMPARE(w->sbHideFlt->icon().cacheKey(), ImageAt(IMG_SHOW_FILTERS).cacheKey());
        w->sbHideFlt->click();
        QCOMPARE(w->spFlt->sizes().value(0), 432);
        QCOMPARE(w->sbHideFlt->text(), QStringLiteral("Скрыть фильтры"));
        QCOMPARE(w->sbHideFlt->icon().cacheKey(), ImageAt(IMG_HIDE_FILTERS).cacheKey());

        // Hidden, then dragged open: the button offers to hide again and keeps the new width.
        w->sbHideFlt->click();
        // The total of both panes is kept, so setSizes places exactly 250 pixels on the left.
        const int total = w->spFlt->sizes().value(0) + w->spFlt->sizes().value(1);
        w->spFlt->setSizes({250, total - 250});
        // setSizes itself emits no splitterMoved, so the signal is emitted here by hand, as a drag
        // would.
        Q_EMIT w->spFlt->splitterMoved(250, 1);
        QCOMPARE(w->sbHideFlt->text(), QStringLiteral("Скрыть фильтры"));
        QCOMPARE(w->sbHideFlt->icon().cacheKey(), ImageAt(IMG_HIDE_FILTERS).cacheKey());
        w->sbHideFlt->click();
        QCOMPARE(w->spFlt->sizes().value(0), 1);
        w->sbHideFlt->click();
        // Showing again restores the latest dragged width, 250, not the designed 432.
        QCOMPARE(w->spFlt->sizes().value(0), 250);
    }

    // A saved card's message: in the normal mode the counterparties again on the same row, then
    // the files; in the undetermined mode the files only.
    void recordSaved()
    {
        TDataList *w = open();
        // The current row is placed on Гамма, so the test can check that the same row is current
        // after the re-read.
        QVERIFY(w->cdsCAList->Locate(QStringLiteral("id_Obj"), m_gamma));
        // The rename on the server makes the re-read of the list visible in the row.
        m_server->exec(QStringLiteral("UPDATE Obj SET ObjName = 'Гамма плюс' WHERE id_Obj = ?"), {m_gamma});
        const int caBefore = m_ca->count(), filesBefore = m_files->count();
        // The saved record's id goes as the first message parameter, with 0 as the second.
        ui::SendMessage(w, ui::WM_RECORDSAVED, m_gamma, 0);
        // Exactly one counterparty read and one file read follow, in the normal mode with @OnlyNAN
        // false.
        QCOMPARE(m_ca->count(), caBefore + 1);
        QCOMPARE(m_files->count(), filesBefore + 1);
        QCOMPARE(m_files->last().value(u"@OnlyNAN"), QVariant(false));
        QCOMPARE(w->cdsCAList->FieldByName(QStringLiteral("id_Obj"))->AsInteger(), m_gamma);
        QCOMPARE(w->cdsCAList->FieldByName(QStringLiteral("ObjName"))->AsString(), QStringLiteral("Гамма плюс"));
        // The old name is restored, since the server's data stays for the rest of the test case.
        m_server->exec(QStringLiteral("UPDATE Obj SET ObjName = 'Гамма' WHERE id_Obj = ?"), {m_gamma});

        // In the undetermined mode the same message reads only the files, with @OnlyNAN true.
        w->cbNeopr->click();
        const int caTicked = m_ca->count(), filesTicked = m_files->count();
        ui::SendMessage(w, ui::WM_RECORDSAVED, m_gamma, 0);
        QCOMPARE(m_ca->count(), caTicked);
        QCOMPARE(m_files->count(), filesTicked + 1);
        QCOMPARE(m_files->last().value(u"@OnlyNAN"), QVariant(true));
    }

    // A new search (also the business change): the frames go, "Неопределенные" is cleared with
    // its handling, the tree and the counterparties are read again for the current business.
    void newSearch()
    {
        TDataList *w = open();
        w->pcFlt2->setCurrentWidget(w->tsCB);
        w->lbFlt->setCurrentRow(0);
        // Double-clicking a field adds a frame for it and removes the field from the list, so the
        // count drops from 7 to 6.
        w->lbFltDblClick();
        QCOMPARE(frames(w).size(), 1);
        QCOMPARE(w->lbFlt->count(), 6);
        w->cbNeopr->click();
        QVERIFY(!w->dbgCA->isEnabled());

        // No business chosen: stopped at once, everything stays.
        m_main->ns = QVariant();
        const int caBefore = m_ca->count();
        // Guard's result must be false, while the frame, the ticked box and the counterparty count
        // stay as they were.
        QVERIFY(!Guard(w, [w] { w->NewSearch(); }));
        QCOMPARE(frames(w).size(), 1);
        QVERIFY(w->cbNeopr->isChecked());
        QCOMPARE(m_ca->count(), caBefore);

        // The other business.
        m_main->ns = m_ns2;
        // With the second business the frames go, the box is cleared and the controls are enabled.
        // The field list is back to seven entries, the tree has eight top-level nodes, and only
        // Чужой is listed.
        w->NewSearch();
        QVERIFY(frames(w).isEmpty());
        QVERIFY(!w->cbNeopr->isChecked());
        QVERIFY(w->dbgCA->isEnabled());
        QVERIFY(w->fltTree->isEnabled());
        QCOMPARE(w->lbFlt->count(), 7);
        QCOMPARE(w->fltTree->topLevelItemCount(), 8);
        QCOMPARE(names(w), QStringList{"Чужой"});
        QVERIFY(m_ca->count() > caBefore);
        QCOMPARE(m_files->last().value(u"@OnlyNAN"), QVariant(false));

        // The box already clear: its handling still runs (a load of the counterparties' files).
        const int filesBefore = m_files->count();
        w->NewSearch();
        // Only the file reads made since the count taken above are examined.
        const QList<srv::Params> reads = m_files->params().mid(filesBefore);
        QCOMPARE(reads.size(), 2); // the box's handling, then the tree's "Перечитать"
        for (const srv::Params &r : reads)
            QCOMPARE(r.value(u"@OnlyNAN"), QVariant(false));
    }

    // One window at most: asking again brings it up and reads nothing.
    void showTwice()
    {
        TDataList *w = open();
        QVERIFY(w);
        // The window is shown maximized.
        QVERIFY(w->isMaximized());
        const int caBefore = m_ca->count(), filesBefore = m_files->count();
        // The window is set back to normal first, so the second request must maximize it again.
        w->showNormal();
        ShowDataList();
        // The same window is returned; no second one is built and neither provider is read.
        QCOMPARE(DataList.data(), w);
        QVERIFY(w->isMaximized());
        QCOMPARE(windowCount(), 1);
        QCOMPARE(m_ca->count(), caBefore);
        QCOMPARE(m_files->count(), filesBefore);

        // Closed: the reference goes at once, the next request builds a fresh window.
        QVERIFY(w->close());
        // The guarded reference is null as soon as close returns, while the window itself is
        // destroyed only once the deferred deletion runs.
        QVERIFY(!DataList);
        flushDeletes();
        QCOMPARE(windowCount(), 0);
    }

    // A failure while the window is built shows nothing: a line in "Error.log", no window.
    void failureWhileBuilding()
    {
        // The counterparty provider refuses with a known text, so building the window fails.
        m_ca->refuse(kCARefused);
        ShowDataList();
        QVERIFY(!DataList);
        flushDeletes();
        QCOMPARE(windowCount(), 0);
        const QStringList lines = ClientSandbox::logLines();
        // init removed the log, so the failure must have written exactly one line, holding both
        // the prefix and the refusal text.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(QStringLiteral("Архив не открыт: ")), qPrintable(lines.first()));
        QVERIFY2(lines.first().contains(kCARefused), qPrintable(lines.first()));

        // A cancel (no business chosen) stays silent.
        m_ca->serve();
        // With the provider serving again, a Null business cancels the build: there is still no
        // window and the log still has one line.
        m_main->ns = QVariant();
        ShowDataList();
        QVERIFY(!DataList);
        QCOMPARE(ClientSandbox::logLines().size(), 1);
    }
};

// QTEST_MAIN creates the application object and runs the private slots in order: initTestCase
// first, init and cleanup around each test, and cleanupTestCase last.
QTEST_MAIN(TestArchiveDataList)
#include "tst_archive_datalist.moc"
