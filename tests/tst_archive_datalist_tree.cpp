// The search window's filter tree and filter frames against a real server on 127.0.0.1: the
// tree's nodes and their lazy children, the conditions of a chosen node (the buffer marker
// among them), the frames with "X", their names, the "Буфер" node's text, a fresh "@SysKey"
// for every counterparty query, and failures that are dropped without a box but logged.

#include "support/ClientSandbox.h"
#include "support/ScriptedUi.h"
#include "support/StandInMainWindow.h"
#include "support/TestServer.h"

#include "archive/frFLT.h"
#include "archive/uDataList.h"
#include "core/AppPaths.h"
#include "core/uDM.h"
#include "core/uImageList.h"

#include "base/Exception.h"
#include "dataset/TClientDataSet.h"
#include "dataset/TParam.h"
#include "remote/TSocketConnection.h"

#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

namespace {

const QString kLogin = QStringLiteral("lida");
const QString kPassword = QStringLiteral("пароль-15");

// One read of a provider as the server received it.
struct Read
{
    QString provider;
    srv::Params params;
    QVariant value(const char *name) const { return params.value(QString::fromLatin1(name)); }
};

// What a watched provider answers while a test makes it fail.
const QString kFailure = QStringLiteral("Сбой для проверки");

const char *const kFilterParams[] = {"@ObjName",  "@CAName",       "@isBayerStr", "@isSellerStr",
                                     "@WorkType", "@RealWorkType", "@isUsedStr"};

QStringList childTexts(const QTreeWidgetItem *node)
{
    QStringList out;
    for (int i = 0; i < node->childCount(); ++i)
        out << node->child(i)->text(0);
    return out;
}

QStringList rootTexts(const QTreeWidget *tree)
{
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        out << tree->topLevelItem(i)->text(0);
    return out;
}

int imageOf(const QTreeWidgetItem *node)
{
    return node->data(0, Qt::UserRole).toInt();
}

QTreeWidgetItem *childNamed(QTreeWidgetItem *node, const QString &text)
{
    for (int i = 0; i < node->childCount(); ++i)
        if (node->child(i)->text(0) == text)
            return node->child(i);
    return nullptr;
}

QTreeWidgetItem *rootNamed(QTreeWidget *tree, const QString &text)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0) == text)
            return tree->topLevelItem(i);
    return nullptr;
}

QStringList listTexts(const QListWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

QStringList comboTexts(const QComboBox *combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

QStringList names(TClientDataSet *ds)
{
    QStringList out;
    if (!ds->Active())
        return out;
    const int field = ds->FieldByName(QStringLiteral("ObjName"))->Index();
    for (int row = 0; row < ds->RecordCount(); ++row)
        out << ds->ValueAt(row, field).toString();
    return out;
}

// The frames of the panel in their place in the column, top to bottom.
QList<TfFlt *> framesInColumn(QWidget *panel)
{
    QList<TfFlt *> out;
    QLayout *layout = panel->layout();
    for (int i = 0; layout && i < layout->count(); ++i)
        if (auto *f = qobject_cast<TfFlt *>(layout->itemAt(i)->widget()))
            out << f;
    return out;
}

// The user's choice of a value in a frame.
void choose(TfFlt *frame, const QString &value)
{
    const int i = frame->cbVal->findText(value);
    QVERIFY2(i >= 0, qPrintable(value));
    frame->cbVal->setCurrentIndex(i);
    emit frame->cbVal->activated(i);
}

// A double click on that caption of the field list.
void doubleClick(TDataList &w, const QString &caption)
{
    const QList<QListWidgetItem *> items = w.lbFlt->findItems(caption, Qt::MatchExactly);
    QCOMPARE(items.size(), 1);
    w.lbFlt->setCurrentItem(items.first());
    w.lbFltDblClick();
}

} // namespace

class TestArchiveDataListTree : public QObject
{
    Q_OBJECT

    std::unique_ptr<ClientSandbox> m_sandbox;
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TDM> m_dm;
    std::unique_ptr<StandInMainWindow> m_main;
    int m_ns = 0, m_user = 0;
    QList<int> m_files;
    // The watched providers: every read is kept; the first two fail when told.
    TestServer::Probe *m_caReads = nullptr, *m_valReads = nullptr, *m_fileReads = nullptr;

    // isBayer is the card's "Продавец", isSeller its "Покупатель".
    int obj(int ext, const QString &name, int ns, const QVariant &pid = {}, bool isBayer = false, bool isSeller = false)
    {
        return m_server->exec(QStringLiteral("INSERT INTO Obj (ExtID, ObjName, id_NS, PID, isBayer, isSeller, Deleted) "
                                             "VALUES (?, ?, ?, ?, ?, ?, 0)"),
                              {ext, name, ns, pid, int(isBayer), int(isSeller)});
    }
    // The reads of that provider (of every watched one when none is named) since the last call,
    // which forgets them all; provider by provider, each in its order.
    QList<Read> takeReads(const QString &provider = QString())
    {
        QList<Read> out;
        for (const auto &[name, probe] : {std::pair{QStringLiteral("dsCAList"), m_caReads},
                                          std::pair{QStringLiteral("dsValList"), m_valReads},
                                          std::pair{QStringLiteral("dsFileList"), m_fileReads}}) {
            for (const srv::Params &params : probe->take())
                if (provider.isEmpty() || name == provider)
                    out << Read{name, params};
        }
        return out;
    }
    void setBuffer(int count)
    {
        m_server->exec(QStringLiteral("DELETE FROM VX_Buff"));
        for (int i = 0; i < count; ++i)
            m_server->exec(QStringLiteral("INSERT INTO VX_Buff (id_File, id_User) VALUES (?, ?)"),
                           {m_files.at(i), m_user});
    }
    // A window with its tree built, the reads of the building forgotten.
    std::unique_ptr<TDataList> window()
    {
        auto w = std::make_unique<TDataList>();
        w->BuildFilterTree();
        takeReads();
        return w;
    }
    // Expands the nodes of the path from the root, each by its text, and gives the last one.
    static QTreeWidgetItem *path(TDataList &w, const QStringList &texts)
    {
        QTreeWidgetItem *node = rootNamed(w.fltTree, texts.first());
        for (int i = 1; node && i < texts.size(); ++i) {
            w.fltTreeExpanding(node);
            node = childNamed(node, texts.at(i));
        }
        return node;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_sandbox = std::make_unique<ClientSandbox>();
        QVERIFY(m_sandbox->isValid());
        m_server = std::make_unique<TestServer>();
        m_ns = m_server->addBusiness(QStringLiteral("Ромашка"));
        const int other = m_server->addBusiness(QStringLiteral("Лютик"));
        m_user = m_server->addUser(kLogin, kPassword, false, {m_ns, other});

        // Two sellers (one of a holding, with two kinds of activity), a buyer, a counterparty
        // named like the buffer marker, and a seller of another business.
        const int holding = obj(250, QStringLiteral("Холдинг"), m_ns);
        const int audit = obj(200, QStringLiteral("Аудит"), m_ns);
        const int taxes = obj(200, QStringLiteral("Налоги"), m_ns);
        const int alfa = obj(300, QStringLiteral("ООО Альфа"), m_ns, holding, true, false);
        obj(300, QStringLiteral("ООО Бета"), m_ns, {}, true, true);
        obj(300, QStringLiteral("ИП Гамма"), m_ns, {}, false, true);
        obj(300, QStringLiteral("-777"), m_ns);
        obj(300, QStringLiteral("ООО Чужое"), other, {}, true, false);
        for (int kind : {audit, taxes})
            m_server->exec(QStringLiteral("INSERT INTO ObjWorkType (id_Obj, id_WorkType) VALUES (?, ?)"), {alfa, kind});
        for (int i = 0; i < 3; ++i)
            m_files << m_server->addFile(m_ns);

        m_caReads = &m_server->probe(QStringLiteral("dsCAList"));
        m_valReads = &m_server->probe(QStringLiteral("dsValList"));
        m_fileReads = &m_server->probe(QStringLiteral("dsFileList"));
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

    void init()
    {
        m_caReads->serve();
        m_valReads->serve();
        setBuffer(0);
        takeReads();
    }

    // The roots in the field list's order, then "Буфер"; the field list itself; the
    // unconditioned counterparty list of the business.
    void tree()
    {
        ScriptedUi ui(ScriptedUi::Strict);
        auto w = std::make_unique<TDataList>();
        w->BuildFilterTree();
        const QStringList fields{QStringLiteral("Вид деятельности"), QStringLiteral("Действующий"),
                                 QStringLiteral("Наименование"),     QStringLiteral("Покупатель"),
                                 QStringLiteral("Принадлежность"),   QStringLiteral("Продавец"),
                                 QStringLiteral("Тематика")};
        QCOMPARE(listTexts(w->lbFlt), fields);
        QCOMPARE(rootTexts(w->fltTree), fields + QStringList{QStringLiteral("Буфер")});
        for (int i = 0; i < w->fltTree->topLevelItemCount(); ++i) {
            QTreeWidgetItem *root = w->fltTree->topLevelItem(i);
            const bool buffer = i == fields.size();
            QCOMPARE(imageOf(root), buffer ? FLT_NODE_BUFFER : FLT_NODE_FIELD);
            QCOMPARE(root->childIndicatorPolicy(),
                     buffer ? QTreeWidgetItem::DontShowIndicator : QTreeWidgetItem::ShowIndicator);
            QCOMPARE(root->childCount(), 0); // children come on expansion
            QVERIFY(!root->icon(0).isNull());
        }
        QCOMPARE(names(w->cdsCAList),
                 (QStringList{QStringLiteral("-777"), QStringLiteral("ИП Гамма"), QStringLiteral("ООО Альфа"),
                              QStringLiteral("ООО Бета")}));
        const QList<Read> reads = takeReads(QStringLiteral("dsCAList"));
        QVERIFY(!reads.isEmpty());
        for (const char *p : kFilterParams)
            QVERIFY2(reads.first().value(p).isNull(), p);
        QCOMPARE(reads.first().value("@ID_NS").toInt(), m_ns);
        QVERIFY(w->fltTree->updatesEnabled());
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    // Field nodes list the field's values among the path's counterparties; value nodes list
    // the fields not yet on their path, in the table's order. Both only once.
    void children_data()
    {
        QTest::addColumn<QStringList>("path");
        QTest::addColumn<QStringList>("children");
        QTest::addColumn<int>("image");
        QTest::newRow("field") << QStringList{QStringLiteral("Продавец")}
                               << QStringList{QStringLiteral("Да"), QStringLiteral("Нет")} << FLT_NODE_VALUE;
        QTest::newRow("value") << QStringList{QStringLiteral("Продавец"), QStringLiteral("Да")}
                               << QStringList{QStringLiteral("Наименование"), QStringLiteral("Принадлежность"),
                                              QStringLiteral("Покупатель"), QStringLiteral("Действующий"),
                                              QStringLiteral("Вид деятельности"), QStringLiteral("Тематика")}
                               << FLT_NODE_FIELD;
        QTest::newRow("field under a value")
            << QStringList{QStringLiteral("Продавец"), QStringLiteral("Да"), QStringLiteral("Наименование")}
            << QStringList{QStringLiteral("ООО Альфа"), QStringLiteral("ООО Бета")} << FLT_NODE_VALUE;
        QTest::newRow("two fields on the path")
            << QStringList{QStringLiteral("Продавец"), QStringLiteral("Да"), QStringLiteral("Наименование"),
                           QStringLiteral("ООО Альфа")}
            << QStringList{QStringLiteral("Принадлежность"), QStringLiteral("Покупатель"),
                           QStringLiteral("Действующий"), QStringLiteral("Вид деятельности"),
                           QStringLiteral("Тематика")}
            << FLT_NODE_FIELD;
        QTest::newRow("members of a multi-value field")
            << QStringList{QStringLiteral("Вид деятельности")}
            << QStringList{QStringLiteral("Аудит"), QStringLiteral("Налоги")} << FLT_NODE_VALUE;
        QTest::newRow("affiliation") << QStringList{QStringLiteral("Принадлежность")}
                                     << QStringList{QStringLiteral("Холдинг")} << FLT_NODE_VALUE;
    }
    void children()
    {
        QFETCH(QStringList, path);
        QFETCH(QStringList, children);
        QFETCH(int, image);
        ScriptedUi ui(ScriptedUi::Strict);
        auto w = window();
        QTreeWidgetItem *node = this->path(*w, path);
        QVERIFY(node);
        takeReads();
        // Through the tree's own expansion, as the user opens a node.
        node->setExpanded(true);
        QCOMPARE(childTexts(node), children);
        for (int i = 0; i < node->childCount(); ++i) {
            QCOMPARE(imageOf(node->child(i)), image);
            QCOMPARE(node->child(i)->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
        }
        const QList<Read> reads = takeReads(QStringLiteral("dsValList"));
        if (imageOf(node) == FLT_NODE_FIELD) {
            QCOMPARE(reads.size(), 1);
            QCOMPARE(reads.first().value("@FlDName").toString(), FilterFieldName(node->text(0)));
            // The value nodes above it are the conditions, nothing else.
            QVariantHash expected;
            for (QTreeWidgetItem *n = node; n; n = n->parent())
                if (imageOf(n) == FLT_NODE_VALUE)
                    expected.insert(QLatin1Char('@') + FilterFieldName(n->parent()->text(0)), n->text(0));
            for (const char *p : kFilterParams)
                QCOMPARE(reads.first().value(p), expected.value(QString::fromLatin1(p)));
        } else {
            QVERIFY(reads.isEmpty()); // a value node asks nothing
        }
        // Nothing happens to a node that has its children.
        node->setExpanded(false);
        w->fltTreeExpanding(node);
        QCOMPARE(childTexts(node), children);
        QVERIFY(takeReads().isEmpty());
    }

    // The path Продавец, Да, Наименование, ООО Альфа: its text from the root down and its
    // two conditions; the file list is not read again.
    void choosePath()
    {
        ScriptedUi ui(ScriptedUi::Strict);
        auto w = window();
        QTreeWidgetItem *node = path(*w, {QStringLiteral("Продавец"), QStringLiteral("Да"),
                                          QStringLiteral("Наименование"), QStringLiteral("ООО Альфа")});
        QVERIFY(node);
        takeReads();
        w->fltTree->setCurrentItem(node);
        QCOMPARE(w->TreeConditionText, QStringLiteral("Продавец: Да, Наименование: ООО Альфа"));
        const QList<Read> reads = takeReads();
        QCOMPARE(reads.size(), 1);
        QCOMPARE(reads.first().provider, QStringLiteral("dsCAList"));
        QCOMPARE(reads.first().value("@isBayerStr"), QVariant(QStringLiteral("Да")));
        QCOMPARE(reads.first().value("@ObjName"), QVariant(QStringLiteral("ООО Альфа")));
        for (const char *p : {"@CAName", "@isSellerStr", "@WorkType", "@RealWorkType", "@isUsedStr"})
            QVERIFY2(reads.first().value(p).isNull(), p);
        QCOMPARE(names(w->cdsCAList), QStringList{QStringLiteral("ООО Альфа")});
        // Choosing a field node: only the value nodes above it count.
        w->fltTreeChange(node->parent());
        QCOMPARE(w->TreeConditionText, QStringLiteral("Продавец: Да"));
        QCOMPARE(names(w->cdsCAList), (QStringList{QStringLiteral("ООО Альфа"), QStringLiteral("ООО Бета")}));
        // A root field node: no condition at all.
        w->fltTreeChange(rootNamed(w->fltTree, QStringLiteral("Продавец")));
        QCOMPARE(w->TreeConditionText, QString());
        QCOMPARE(names(w->cdsCAList).size(), 4);
    }

    // "Буфер" sends the integer marker and brings the buffer row; the text "-777" is a name.
    void bufferMarker()
    {
        ScriptedUi ui(ScriptedUi::Strict);
        auto w = window();
        QTreeWidgetItem *buffer = rootNamed(w->fltTree, QStringLiteral("Буфер"));
        QVERIFY(buffer);
        w->fltTreeChange(buffer);
        QCOMPARE(w->TreeConditionText, QString());
        const TParam *objName = w->cdsCAList->Params().ParamByName(QStringLiteral("@ObjName"));
        QCOMPARE(objName->Value().typeId(), int(QMetaType::Int));
        QCOMPARE(objName->Value().toInt(), -777);
        QCOMPARE(objName->DataType(), ftString); // still declared as text
        QList<Read> reads = takeReads(QStringLiteral("dsCAList"));
        QCOMPARE(reads.size(), 1);
        const QVariant sent = reads.first().value("@ObjName");
        QVERIFY2(sent.typeId() != QMetaType::QString, sent.typeName());
        QCOMPARE(sent.toLongLong(), -777LL);
        QCOMPARE(names(w->cdsCAList), QStringList{QStringLiteral("Буфер")});
        QCOMPARE(w->cdsCAList->FieldByName(QStringLiteral("id_Obj"))->AsInteger(), -777);

        // The value "-777" of "Наименование" is sent as text and finds the counterparty.
        QTreeWidgetItem *name = path(*w, {QStringLiteral("Наименование"), QStringLiteral("-777")});
        QVERIFY(name);
        takeReads();
        w->fltTreeChange(name);
        reads = takeReads(QStringLiteral("dsCAList"));
        QCOMPARE(reads.size(), 1);
        QCOMPARE(reads.first().value("@ObjName"), QVariant(QStringLiteral("-777")));
        QCOMPARE(names(w->cdsCAList), QStringList{QStringLiteral("-777")});
        QVERIFY(w->cdsCAList->FieldByName(QStringLiteral("id_Obj"))->AsInteger() > 0);
        QCOMPARE(w->TreeConditionText, QStringLiteral("Наименование: -777"));
    }

    // A frame: made from a double click with the field's values and none chosen, so it adds
    // no condition; the caption leaves the field list; a chosen value narrows the list.
    void frameValue()
    {
        ScriptedUi ui(ScriptedUi::Strict);
        auto w = window();
        doubleClick(*w, QStringLiteral("Продавец"));
        QList<TfFlt *> frames = framesInColumn(w->pnFltControls);
        QCOMPARE(frames.size(), 1);
        TfFlt *frame = frames.first();
        QCOMPARE(frame->parentWidget(), w->pnFltControls);
        QVERIFY(!frame->isHidden());
        QCOMPARE(frame->Label1->text(), QStringLiteral("Продавец"));
        QCOMPARE(frame->sButton1->text(), QStringLiteral("X"));
        QCOMPARE(comboTexts(frame->cbVal), (QStringList{QStringLiteral("Да"), QStringLiteral("Нет")}));
        QCOMPARE(frame->cbVal->currentIndex(), -1);
        QVERIFY(frame->objectName().startsWith(QStringLiteral("fFlt")));
        QList<Read> reads = takeReads();
        QCOMPARE(reads.size(), 1);
        QCOMPARE(reads.first().provider, QStringLiteral("dsValList"));
        QCOMPARE(reads.first().value("@FlDName"), QVariant(QStringLiteral("isBayerStr")));
        // The caption left the list; the item now at its place is chosen.
        QVERIFY(w->lbFlt->findItems(QStringLiteral("Продавец"), Qt::MatchExactly).isEmpty());
        QCOMPARE(w->lbFlt->currentItem()->text(), QStringLiteral("Тематика"));

        // No value chosen: no condition.
        w->FilterValueChanged();
        reads = takeReads(QStringLiteral("dsCAList"));
        QCOMPARE(reads.size(), 1);
        QVERIFY(reads.first().value("@isBayerStr").isNull());
        QCOMPARE(names(w->cdsCAList).size(), 4);

        // The user's choice runs the window's handler.
        choose(frame, QStringLiteral("Да"));
        reads = takeReads(QStringLiteral("dsCAList"));
        QCOMPARE(reads.size(), 1);
        QCOMPARE(reads.first().value("@isBayerStr"), QVariant(QStringLiteral("Да")));
        QCOMPARE(names(w->cdsCAList), (QStringList{QStringLiteral("ООО Альфа"), QStringLiteral("ООО Бета")}));

        // The tree's conditions do not reach the frames, nor the frames' the tree.
        w->fltTreeChange(rootNamed(w->fltTree, QStringLiteral("Продавец")));
        QVERIFY(takeReads(QStringLiteral("dsCAList")).first().value("@isBayerStr").isNull());

        // The last caption deleted: the one before it is chosen.
        const QString last = w->lbFlt->item(w->lbFlt->count() - 1)->text();
        const QString before = w->lbFlt->item(w->lbFlt->count() - 2)->text();
        doubleClick(*w, last);
        QCOMPARE(w->lbFlt->currentItem()->text(), before);
        QCOMPARE(framesInColumn(w->pnFltControls).last()->Caption(), last);
    }

    // "X" and a new double click: the same frame, at the bottom, with fresh values and none
    // chosen; meanwhile the list is queried without its condition.
    void frameClosedAndBack()
    {
        ScriptedUi ui(ScriptedUi::Strict);
        auto w = window();
        doubleClick(*w, QStringLiteral("Наименование"));
        TfFlt *names_ = framesInColumn(w->pnFltControls).first();
        doubleClick(*w, QStringLiteral("Продавец"));
        TfFlt *seller = framesInColumn(w->pnFltControls).last();
        choose(seller, QStringLiteral("Да"));
        // A third frame, left without a value.
        doubleClick(*w, QStringLiteral("Действующий"));
        choose(names_, QStringLiteral("ООО Бета"));
        QCOMPARE(names(w->cdsCAList), QStringList{QStringLiteral("ООО Бета")});
        takeReads();

        const QString frameName = names_->objectName();
        names_->sButton1->click();
        QVERIFY(names_->isHidden());
        QCOMPARE(listTexts(w->lbFlt).count(QStringLiteral("Наименование")), 1);
        QCOMPARE(listTexts(w->lbFlt), (QStringList{QStringLiteral("Вид деятельности"),
                                                   QStringLiteral("Наименование"), QStringLiteral("Покупатель"),
                                                   QStringLiteral("Принадлежность"), QStringLiteral("Тематика")}));
        QList<Read> reads = takeReads(QStringLiteral("dsCAList"));
        QCOMPARE(reads.size(), 1);
        QVERIFY(reads.first().value("@ObjName").isNull());
        QCOMPARE(reads.first().value("@isBayerStr"), QVariant(QStringLiteral("Да")));
        QCOMPARE(names(w->cdsCAList), (QStringList{QStringLiteral("ООО Альфа"), QStringLiteral("ООО Бета")}));

        choose(seller, QStringLiteral("Нет"));
        takeReads();
        doubleClick(*w, QStringLiteral("Наименование"));
        QList<TfFlt *> frames = framesInColumn(w->pnFltControls);
        QCOMPARE(frames.size(), 3);
        QCOMPARE(frames.last(), names_);
        QCOMPARE(names_->objectName(), frameName);
        QVERIFY(!names_->isHidden());
        QCOMPARE(names_->cbVal->currentIndex(), -1);
        QCOMPARE(comboTexts(names_->cbVal), (QStringList{QStringLiteral("-777"), QStringLiteral("ИП Гамма")}));
        reads = takeReads(QStringLiteral("dsValList"));
        QCOMPARE(reads.size(), 1);
        // The hidden frame's old value was not sent, the other frames' were.
        QVERIFY(reads.first().value("@ObjName").isNull());
        QCOMPARE(reads.first().value("@isBayerStr"), QVariant(QStringLiteral("Нет")));
        QVERIFY(reads.first().value("@isUsedStr").isNull());
    }

    // Nothing chosen in the field list: the double click does nothing.
    void doubleClickWithoutChoice()
    {
        ScriptedUi ui(ScriptedUi::Strict);
        auto w = window();
        w->lbFlt->setCurrentRow(-1);
        w->lbFltDblClick();
        QVERIFY(framesInColumn(w->pnFltControls).isEmpty());
        QCOMPARE(w->lbFlt->count(), 7);
        QVERIFY(takeReads().isEmpty());
        // All seven in frames: nothing left to choose.
        while (w->lbFlt->count() > 0) {
            w->lbFlt->setCurrentRow(0);
            w->lbFltDblClick();
        }
        w->lbFltDblClick();
        QCOMPARE(framesInColumn(w->pnFltControls).size(), 7);
    }

    // Frames made within one tick still get names of their own.
    void frameNames()
    {
        ScriptedUi ui(ScriptedUi::Strict);
        auto w = window();
        TfFlt::SetTickSource([] { return quint32(4242); });
        doubleClick(*w, QStringLiteral("Продавец"));
        doubleClick(*w, QStringLiteral("Покупатель"));
        doubleClick(*w, QStringLiteral("Тематика"));
        TfFlt::SetTickSource(nullptr);
        QStringList got;
        for (TfFlt *f : framesInColumn(w->pnFltControls))
            got << f->objectName();
        QCOMPARE(got, (QStringList{QStringLiteral("fFlt4242"), QStringLiteral("fFlt4242_2"),
                                   QStringLiteral("fFlt4242_3")}));
    }

    // The "Буфер" node follows the buffer count.
    void bufferNodeText()
    {
        QCOMPARE(TDataList::BufferNodeText(0), QStringLiteral("Буфер"));
        QCOMPARE(TDataList::BufferNodeText(3), QStringLiteral("Буфер (3 файлов)"));
        QCOMPARE(TDataList::BufferNodeText(1), QStringLiteral("Буфер (1 файлов)"));

        ScriptedUi ui(ScriptedUi::Strict);
        setBuffer(3);
        auto w = window(); // the building refreshes the count
        QCOMPARE(w->fltTree->topLevelItem(7)->text(0), QStringLiteral("Буфер (3 файлов)"));
        setBuffer(0);
        m_dm->RefreshBuffCount();
        QCOMPARE(w->fltTree->topLevelItem(7)->text(0), QStringLiteral("Буфер"));
        // Only the buffer's nodes change.
        w->SetBufferNodesText(5);
        QCOMPARE(rootTexts(w->fltTree).mid(0, 7).count(QStringLiteral("Буфер (5 файлов)")), 0);
        QCOMPARE(w->fltTree->topLevelItem(7)->text(0), QStringLiteral("Буфер (5 файлов)"));
    }

    // Every counterparty query takes a fresh key; the value lists carry the latest one.
    void sysKey_data()
    {
        QTest::addColumn<int>("step");
        QTest::newRow("tree built") << 0;
        QTest::newRow("node chosen") << 1;
        QTest::newRow("frame value") << 2;
    }
    void sysKey()
    {
        QFETCH(int, step);
        ScriptedUi ui(ScriptedUi::Strict);
        auto w = window();
        doubleClick(*w, QStringLiteral("Продавец"));
        constexpr quint32 stale = 12345;
        m_dm->SysKeyTick = stale;
        takeReads();
        switch (step) {
        case 0:
            w->BuildFilterTree();
            break;
        case 1:
            w->fltTreeChange(rootNamed(w->fltTree, QStringLiteral("Продавец")));
            break;
        default:
            w->FilterValueChanged();
        }
        const QList<Read> ca = takeReads(QStringLiteral("dsCAList"));
        QVERIFY(!ca.isEmpty());
        const qint64 key = ca.last().value("@SysKey").toLongLong();
        for (const Read &r : ca)
            QVERIFY(r.value("@SysKey").toLongLong() != qint64(stale));
        QCOMPARE(qint64(m_dm->SysKeyTick), key);
        // The value lists that follow: the same key, not a new one.
        w->fltTreeExpanding(rootNamed(w->fltTree, QStringLiteral("Наименование")));
        doubleClick(*w, QStringLiteral("Покупатель"));
        const QList<Read> val = takeReads(QStringLiteral("dsValList"));
        QCOMPARE(val.size(), 2);
        for (const Read &r : val)
            QCOMPARE(r.value("@SysKey").toLongLong(), key);
    }

    // Expanding, choosing a node, a frame's value and "X" drop their failures without a box;
    // the cursor is back and the reason is in "Error.log".
    void silentFailures_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("logged");
        QTest::newRow("expand") << 0 << QStringLiteral("Узел дерева фильтра не раскрыт: Сбой для проверки");
        QTest::newRow("choose") << 1 << QStringLiteral("Условие дерева фильтра не применено: Сбой для проверки");
        QTest::newRow("frame value") << 2 << QStringLiteral("Фильтр не применён: Сбой для проверки");
        QTest::newRow("X") << 3 << QStringLiteral("Фильтр не применён: Сбой для проверки");
    }
    void silentFailures()
    {
        QFETCH(int, step);
        QFETCH(QString, logged);
        ScriptedUi ui(ScriptedUi::Strict);
        auto w = window();
        doubleClick(*w, QStringLiteral("Продавец"));
        TfFlt *frame = framesInColumn(w->pnFltControls).first();
        QFile::remove(app::LogFileName());
        m_caReads->refuse(kFailure);
        m_valReads->refuse(kFailure);
        QTreeWidgetItem *root = rootNamed(w->fltTree, QStringLiteral("Продавец"));
        switch (step) {
        case 0:
            root->setExpanded(true);
            QCOMPARE(root->childCount(), 0);
            break;
        case 1:
            w->fltTree->setCurrentItem(root);
            break;
        case 2:
            choose(frame, QStringLiteral("Да"));
            break;
        default:
            frame->sButton1->click();
            QVERIFY(frame->isHidden());
            QVERIFY(!w->lbFlt->findItems(QStringLiteral("Продавец"), Qt::MatchExactly).isEmpty());
        }
        QVERIFY(ui.messages().isEmpty());
        QVERIFY(!QGuiApplication::overrideCursor());
        const QStringList lines = ClientSandbox::logLines();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(logged), qPrintable(lines.first()));
    }

    // A tree that cannot be built: the failure reaches the caller, and the cursor, the
    // tree's painting and the buffer count are restored all the same.
    void buildFailure()
    {
        ScriptedUi ui(ScriptedUi::Strict);
        auto w = window();
        setBuffer(3);
        m_main->links.clear();
        m_caReads->refuse(kFailure);
        QVERIFY_THROWS_EXCEPTION(Exception, w->BuildFilterTree());
        QVERIFY(w->fltTree->updatesEnabled());
        QVERIFY(!QGuiApplication::overrideCursor());
        QCOMPARE(m_main->links.size(), 1);
        QVERIFY(m_main->links.first().contains(QStringLiteral("Буфер: 3 файлов")));
        QVERIFY(ui.messages().isEmpty());
    }

    // The filter routines on their own.
    void routines()
    {
        QCOMPARE(FilterFieldName(QStringLiteral("Продавец")), QStringLiteral("isBayerStr"));
        QCOMPARE(FilterFieldName(QStringLiteral("Покупатель")), QStringLiteral("isSellerStr"));
        QCOMPARE(FilterFieldName(QStringLiteral("Действующий")), QStringLiteral("isUsedStr"));
        QCOMPARE(FilterFieldName(QStringLiteral("покупатель")), QString()); // exact comparison
        QStringList all;
        FillFilterFields(all);
        QCOMPARE(all.size(), 7);
        QCOMPARE(all.first(), QStringLiteral("Наименование"));
        QCOMPARE(all.last(), QStringLiteral("Тематика"));
        QStringList some;
        const QStringList exclude{QStringLiteral("Наименование"), QStringLiteral("Тематика")};
        FillFilterFields(some, &exclude);
        QCOMPARE(some, all.mid(1, 5));

        ScriptedUi ui(ScriptedUi::Strict);
        auto w = window();
        TClientDataSet *ds = w->cdsValList;
        SetFilterParam(QStringLiteral("Наименование"), QStringLiteral("ООО Альфа"), ds);
        QCOMPARE(ds->Params().ParamByName(QStringLiteral("@ObjName"))->Value(), QVariant(QStringLiteral("ООО Альфа")));
        SetFilterParam(QStringLiteral("Наименование"), QString(), ds);
        QVERIFY(ds->Params().ParamByName(QStringLiteral("@ObjName"))->IsNull());
        QVERIFY_THROWS_EXCEPTION(Exception, SetFilterParam(QStringLiteral("Нечто"), QStringLiteral("x"), ds));
    }
};

QTEST_MAIN(TestArchiveDataListTree)
#include "tst_archive_datalist_tree.moc"
