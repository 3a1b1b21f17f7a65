// The attribute buffer (copies, the hint, the paste into a card) and the recent-object list
// with the value menus it fills.

#include "support/ClientSandbox.h"

#include "core/FileListQuery.h"
#include "core/uDM.h"
#include "dataset/TRxMemoryData.h"

#include <QAction>
#include <QMenu>
#include <QStandardPaths>
#include <QTest>

namespace {

const QString kHead = QStringLiteral("<u>Данные в буфере</u>");
const QString kBr = QStringLiteral("<br>\r\n");

// The ten hint fields of a full record, as a file list row holds them.
QVariantMap fullRecord()
{
    return {
        {QStringLiteral("SellerName"), QStringLiteral("ООО Ромашка")},
        {QStringLiteral("BayerName"), QStringLiteral("ЗАО Лютик")},
        {QStringLiteral("WorkTypeName"), QStringLiteral("Поставка")},
        {QStringLiteral("StateName"), QStringLiteral("Подписан")},
        {QStringLiteral("DocTypeName"), QStringLiteral("Договор")},
        {QStringLiteral("DocNum"), QStringLiteral("12-А")},
        {QStringLiteral("DocDate"), QDateTime(QDate(2026, 3, 31), QTime(14, 5, 37))},
        {QStringLiteral("DocSumm"), QVariant::fromValue(*Decimal::fromString(u"1234.5"))},
        {QStringLiteral("CrnName"), QStringLiteral("руб.")},
        {QStringLiteral("Comment"), QStringLiteral("Годовой")},
    };
}

const QString kFullHint = kHead + kBr + QStringLiteral("Продавец: <b>ООО Ромашка</b>") + kBr
    + QStringLiteral("Покупатель: <b>ЗАО Лютик</b>") + kBr + QStringLiteral("Тематика: <b>Поставка</b>") + kBr
    + QStringLiteral("Статус: Подписан") + kBr + QStringLiteral("Тип документа: <b>Договор</b>") + kBr
    + QStringLiteral("Номер: <b>12-А</b>") + kBr + QStringLiteral("Дата: <b>31.03.2026 14:05:00</b>") + kBr
    + QStringLiteral("Сумма: 1234,5") + kBr + QStringLiteral("Валюта: руб.") + kBr
    + QStringLiteral("Описание: <b>Годовой</b>");

// A file list of the provider's shape: a first row of other values, then the given row
// (current when the list is handed over).
struct FileList
{
    TRxMemoryData ds;
    explicit FileList(const QVariantMap &values)
    {
        DeclareFileListFields(&ds);
        ds.Open();
        ds.Append();
        ds.FieldByName(QStringLiteral("id_File"))->SetValue(1);
        ds.FieldByName(QStringLiteral("DocNum"))->SetValue(QStringLiteral("первая строка"));
        ds.Post();
        ds.Append();
        ds.FieldByName(QStringLiteral("id_File"))->SetValue(2);
        for (auto it = values.begin(); it != values.end(); ++it)
            ds.FieldByName(it.key())->SetValue(it.value());
        ds.Post();
    }
};

// The part of a file card's record the paste touches.
struct Card
{
    TRxMemoryData ds;
    Card()
    {
        ds.AddField(QStringLiteral("id_File"), ftInteger);
        ds.AddField(QStringLiteral("OrigName"), ftString, 255);
        ds.AddField(QStringLiteral("CalcName"), ftString, 255);
        ds.AddField(QStringLiteral("SellerName"), ftString, 255);
        ds.AddField(QStringLiteral("DocNum"), ftString, 255);
        ds.AddField(QStringLiteral("Comment"), ftString, 255);
        ds.AddField(QStringLiteral("id_WorkType2"), ftInteger);
        ds.Open();
        ds.Append();
    }
    QVariant v(const char *name) const { return ds.FieldByName(QString::fromLatin1(name))->Value(); }
    void set(const char *name, const QVariant &value) { ds.FieldByName(QString::fromLatin1(name))->SetValue(value); }
};

// The recent-object list as "ObjType/id_obj/ItemType" per row, first to last.
QStringList clipRows(TDataSet *md)
{
    QStringList out;
    for (int r = 0; r < md->RecordCount(); ++r)
        out << QStringLiteral("%1/%2/%3").arg(md->ValueAt(r, 0).toInt()).arg(md->ValueAt(r, 1).toInt()).arg(md->ValueAt(r, 3).toInt());
    return out;
}

// A menu as "caption=tag" per item, "-=tag" for a separator.
QStringList menuItems(const QMenu &menu)
{
    QStringList out;
    for (const QAction *a : menu.actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->text()) + QLatin1Char('=') + a->data().toString();
    return out;
}

} // namespace

class TestCoreOperBuff : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        m_sandbox = std::make_unique<ClientSandbox>();
        QVERIFY(m_sandbox->isValid());
        m_dm = std::make_unique<TDM>();
    }
    void cleanup()
    {
        m_dm.reset();
        m_sandbox.reset();
    }

    void hintFromFileList_data()
    {
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<QString>("hint");

        QTest::newRow("full record") << fullRecord() << kFullHint;

        QVariantMap noNum = fullRecord();
        noNum.remove(QStringLiteral("DocNum"));
        QString noNumHint = kFullHint;
        noNumHint.remove(kBr + QStringLiteral("Номер: <b>12-А</b>"));
        QTest::newRow("no document number") << noNum << noNumHint;

        QTest::newRow("all Null") << QVariantMap() << kHead;

        QTest::newRow("escaped") << QVariantMap{{QStringLiteral("SellerName"), QStringLiteral("<b>Рога & Копыта</b>")},
                                                {QStringLiteral("StateName"), QStringLiteral("a<br>b")}}
                                 << kHead + kBr + QStringLiteral("Продавец: <b>&lt;b&gt;Рога &amp; Копыта&lt;/b&gt;</b>") + kBr
                + QStringLiteral("Статус: a&lt;br&gt;b");
    }

    // The current row only: one record in the buffer, the list stays on its row.
    void hintFromFileList()
    {
        QFETCH(QVariantMap, values);
        QFETCH(QString, hint);
        FileList list(values);
        QCOMPARE(list.ds.RecNo(), 2);

        m_dm->CopyFileListToOperBuff(&list.ds);

        QVERIFY(m_dm->mdOperBuff->Active());
        QCOMPARE(m_dm->mdOperBuff->RecordCount(), 1);
        QCOMPARE(m_dm->mdOperBuff->FieldByName(QStringLiteral("id_File"))->AsInteger(), 2);
        QCOMPARE(list.ds.RecNo(), 2);
        QCOMPARE(m_dm->OperBuffHint, hint);
    }

    // A card's record is posted first, so an unposted change is what the buffer gets; a
    // refused post leaves the buffer and its hint as they were.
    void copyFromCard()
    {
        Card card;
        card.set("SellerName", QStringLiteral("Старый"));
        card.ds.Post();
        m_dm->CopyFilePropToOperBuff(&card.ds);
        QCOMPARE(m_dm->OperBuffHint, kHead + kBr + QStringLiteral("Продавец: <b>Старый</b>"));

        card.ds.Edit();
        card.set("SellerName", QStringLiteral("Новый"));
        m_dm->CopyFilePropToOperBuff(&card.ds);
        QCOMPARE(card.ds.State(), dsBrowse);
        QCOMPARE(m_dm->mdOperBuff->FieldByName(QStringLiteral("SellerName"))->AsString(), QStringLiteral("Новый"));
        QCOMPARE(m_dm->OperBuffHint, kHead + kBr + QStringLiteral("Продавец: <b>Новый</b>"));

        card.ds.BeforePost = [](TDataSet *) { throw Exception(QStringLiteral("Не заполнен тип документа")); };
        card.ds.Edit();
        card.set("SellerName", QStringLiteral("Отвергнутый"));
        QVERIFY_THROWS_EXCEPTION(Exception, m_dm->CopyFilePropToOperBuff(&card.ds));
        QVERIFY(m_dm->mdOperBuff->Active());
        QCOMPARE(m_dm->mdOperBuff->FieldByName(QStringLiteral("SellerName"))->AsString(), QStringLiteral("Новый"));
        QCOMPARE(m_dm->OperBuffHint, kHead + kBr + QStringLiteral("Продавец: <b>Новый</b>"));
    }

    // A new card keeps its id and its chosen file, loses the system name, takes Nulls too,
    // and keeps what a file list does not carry.
    void pasteIntoCard()
    {
        QVariantMap values = fullRecord();
        values.insert(QStringLiteral("OrigName"), QStringLiteral("чужой.pdf"));
        values.insert(QStringLiteral("CalcName"), QStringLiteral("Договор 12-А.pdf"));
        values.remove(QStringLiteral("Comment"));
        FileList list(values);
        m_dm->CopyFileListToOperBuff(&list.ds);

        Card card;
        card.set("id_File", -1);
        card.set("OrigName", QStringLiteral("/home/u/скан.pdf"));
        card.set("CalcName", QStringLiteral("скан.pdf"));
        card.set("Comment", QStringLiteral("набранное"));
        card.set("id_WorkType2", 7);
        card.ds.Post();

        QVERIFY(m_dm->PasteOperBuff(&card.ds));
        QCOMPARE(card.ds.State(), dsBrowse);
        QCOMPARE(card.v("id_File").toInt(), -1);
        QCOMPARE(card.v("OrigName").toString(), QStringLiteral("/home/u/скан.pdf"));
        QVERIFY(!card.v("CalcName").isValid());
        QCOMPARE(card.v("SellerName").toString(), QStringLiteral("ООО Ромашка"));
        QCOMPARE(card.v("DocNum").toString(), QStringLiteral("12-А"));
        QVERIFY(!card.v("Comment").isValid());
        QCOMPARE(card.v("id_WorkType2").toInt(), 7);

        // A change of business closes the buffer: nothing to paste until the next copy.
        m_dm->mdOperBuff->Close();
        card.ds.Edit();
        card.set("SellerName", QStringLiteral("свой"));
        card.ds.Post();
        QVERIFY(!m_dm->PasteOperBuff(&card.ds));
        QCOMPARE(card.v("SellerName").toString(), QStringLiteral("свой"));
    }

    // Three per kind and item type, newest first; other item types and kinds untouched; a
    // repeated pick keeps its place; one entry may appear once per item type.
    void clipBrdKeepsThreeNewest()
    {
        TDM &dm = *m_dm;
        QVERIFY(!dm.mdClipBrd->Active());
        dm.AddToClipBrd(3, 50, QStringLiteral("Отложенный"), 0);
        dm.AddToClipBrd(5, 9, QStringLiteral("Акт"), 1);
        for (int id = 1; id <= 3; ++id)
            dm.AddToClipBrd(3, id, QStringLiteral("Контрагент %1").arg(id), 1);
        QCOMPARE(clipRows(dm.mdClipBrd), (QStringList{"3/3/1", "3/2/1", "3/1/1", "5/9/1", "3/50/0"}));

        dm.AddToClipBrd(3, 4, QStringLiteral("Контрагент 4"), 1);
        QCOMPARE(clipRows(dm.mdClipBrd), (QStringList{"3/4/1", "3/3/1", "3/2/1", "5/9/1", "3/50/0"}));

        dm.AddToClipBrd(3, 2, QStringLiteral("Контрагент 2"), 1);
        QCOMPARE(clipRows(dm.mdClipBrd), (QStringList{"3/4/1", "3/3/1", "3/2/1", "5/9/1", "3/50/0"}));

        dm.AddToClipBrd(3, 4, QStringLiteral("Контрагент 4"), 0);
        QCOMPARE(clipRows(dm.mdClipBrd), (QStringList{"3/4/0", "3/4/1", "3/3/1", "3/2/1", "5/9/1", "3/50/0"}));
    }

    // The first two items stay, the picks come first, the separator is always there, the
    // entries put aside follow; a rebuild replaces the recent items instead of adding them.
    void clipBrdMenu()
    {
        TDM &dm = *m_dm;
        QMenu menu;
        QList<int> clicked;
        const TDM::TClipBrdClick onClick = [&clicked](QAction *a) { clicked << a->data().toInt(); };
        QAction *put = TDM::AddClipBrdMenuItem(&menu, QStringLiteral("Добавить в буфер"), 0, onClick);
        QAction *sep = TDM::AddClipBrdMenuItem(&menu, QStringLiteral("-"), -1, {});
        QVERIFY(sep->isSeparator());
        TDM::AddClipBrdMenuItem(&menu, QStringLiteral("устаревший"), 99, onClick);

        // Nothing recorded yet (the list opens here): the separator alone.
        dm.FillClipBrdMenu(3, &menu, onClick);
        QVERIFY(dm.mdClipBrd->Active());
        QCOMPARE(menuItems(menu), (QStringList{"Добавить в буфер=0", "-=-1", "-=-1"}));

        dm.AddToClipBrd(3, 50, QStringLiteral("Рога & Копыта"), 0);
        dm.AddToClipBrd(3, 1, QStringLiteral("Альфа"), 1);
        dm.AddToClipBrd(3, 2, QStringLiteral("Бета"), 1); // the buyer picker shares kind 3
        dm.AddToClipBrd(3, 3, QStringLiteral("-"), 1);
        dm.AddToClipBrd(5, 8, QStringLiteral("Акт"), 1);
        for (int pass = 0; pass < 2; ++pass) {
            dm.FillClipBrdMenu(3, &menu, onClick);
            QCOMPARE(menuItems(menu), (QStringList{"Добавить в буфер=0", "-=-1", "-=3", "Бета=2", "Альфа=1",
                                                   "-=-1", "Рога && Копыта=50"}));
        }
        const QList<QAction *> items = menu.actions();
        QCOMPARE(items.at(0), put);
        QCOMPARE(items.at(1), sep);
        QVERIFY(!items.at(2)->isSeparator());
        QCOMPARE(TDM::ClipBrdItemName(items.at(2)), QStringLiteral("-"));
        QCOMPARE(TDM::ClipBrdItemName(items.at(6)), QStringLiteral("Рога & Копыта"));

        items.at(3)->trigger();
        items.at(5)->trigger(); // the separator has no click
        items.at(6)->trigger();
        QCOMPARE(clicked, (QList<int>{2, 50}));

        dm.FillClipBrdMenu(5, &menu, onClick);
        QCOMPARE(menuItems(menu), (QStringList{"Добавить в буфер=0", "-=-1", "Акт=8", "-=-1"}));
    }

private:
    std::unique_ptr<ClientSandbox> m_sandbox;
    std::unique_ptr<TDM> m_dm;
};

QTEST_MAIN(TestCoreOperBuff)
#include "tst_core_operbuff.moc"
