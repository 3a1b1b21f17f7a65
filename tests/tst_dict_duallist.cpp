// The two-list chooser: the available side in the shared Russian collation without regard to
// case ("ё" in its place), the chosen side in arrival order, the owner's AddSource and
// MoveToDest, the four buttons' enabling, the moves by buttons and double clicks with their
// notification, and Ctrl+Up/Down only in the unsorted list.

#include "dictionaries/frDualList.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

namespace {

QStringList texts(const QListWidget *list)
{
    QStringList out;
    for (int row = 0; row < list->count(); ++row)
        out << list->item(row)->text();
    return out;
}

QList<int> ids(const QListWidget *list)
{
    QList<int> out;
    for (int row = 0; row < list->count(); ++row)
        out << TfDualList::ItemId(list, row);
    return out;
}

void select(QListWidget *list, const QList<int> &rows)
{
    list->clearSelection();
    for (const int row : rows)
        list->item(row)->setSelected(true);
}

QList<bool> buttons(const TfDualList &f)
{
    return {f.IncBtn->isEnabled(), f.IncAllBtn->isEnabled(), f.ExclBtn->isEnabled(), f.ExclAllBtn->isEnabled()};
}

void doubleClick(QListWidget *list, int row)
{
    const QRect r = list->visualItemRect(list->item(row));
    // A double click as the window system delivers it: a click, then the second press.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
}

} // namespace

class TestDictDualList : public QObject
{
    Q_OBJECT

private slots:
    void captionsAndDesign()
    {
        TfDualList f;
        QCOMPARE(f.SrcLabel->text(), QStringLiteral("Список 1"));
        QCOMPARE(f.DstLabel->text(), QStringLiteral("Список 2"));
        QCOMPARE(f.IncBtn->text(), QStringLiteral(">"));
        QCOMPARE(f.IncAllBtn->text(), QStringLiteral(">>"));
        QCOMPARE(f.ExclBtn->text(), QStringLiteral("<"));
        QCOMPARE(f.ExclAllBtn->text(), QStringLiteral("<<"));
        QVERIFY(TfDualList::IsSorted(f.SrcList));
        QVERIFY(!TfDualList::IsSorted(f.DstList));
        f.SetCaptions(QStringLiteral("Доступные бизнесы"), QStringLiteral("Выбранные бизнесы"));
        QCOMPARE(f.SrcLabel->text(), QStringLiteral("Доступные бизнесы"));
        QCOMPARE(f.DstLabel->text(), QStringLiteral("Выбранные бизнесы"));
        QCOMPARE(buttons(f), (QList<bool>{false, false, false, false}));
    }

    // The shared collation: case does not count and "Ё" comes right after "Е" (code-point
    // order would put it before "А"); equal texts keep their arrival order.
    void sourceOrderAndDuplicates()
    {
        TfDualList f;
        f.AddSource(1, QStringLiteral("Жук"));
        f.AddSource(2, QStringLiteral("ёлка"));
        f.AddSource(3, QStringLiteral("Елена"));
        f.AddSource(4, QStringLiteral("абрикос"));
        f.AddSource(5, QStringLiteral("Zeta"));
        f.AddSource(6, QStringLiteral("ЖУК"));
        f.AddSource(2, QStringLiteral("Другой текст")); // the id is there: nothing happens
        QCOMPARE(texts(f.SrcList), (QStringList{QStringLiteral("Zeta"), QStringLiteral("абрикос"),
                                                QStringLiteral("Елена"), QStringLiteral("ёлка"), QStringLiteral("Жук"),
                                                QStringLiteral("ЖУК")}));
        QCOMPARE(ids(f.SrcList), (QList<int>{5, 4, 3, 2, 1, 6}));
    }

    void moveToDest()
    {
        TfDualList f;
        f.AddSource(1, QStringLiteral("Альфа"));
        f.AddSource(2, QStringLiteral("Бета"));
        f.AddSource(3, QStringLiteral("Гамма"));
        f.MoveToDest(3, QStringLiteral("Гамма"));
        f.MoveToDest(9, QStringLiteral("Чужой")); // not offered: still chosen
        f.MoveToDest(1, QStringLiteral("Альфа"));
        QCOMPARE(texts(f.SrcList), QStringList{QStringLiteral("Бета")});
        QCOMPARE(texts(f.DstList),
                 (QStringList{QStringLiteral("Гамма"), QStringLiteral("Чужой"), QStringLiteral("Альфа")}));
        // Chosen already: only leaves the available side.
        f.AddSource(9, QStringLiteral("Чужой"));
        f.MoveToDest(9, QStringLiteral("Чужой"));
        QCOMPARE(texts(f.SrcList), QStringList{QStringLiteral("Бета")});
        QCOMPARE(f.DestCount(), 3);
        QCOMPARE((QList<int>{f.DestObject(0), f.DestObject(1), f.DestObject(2)}), (QList<int>{3, 9, 1}));
    }

    void buttonTable_data()
    {
        QTest::addColumn<int>("src");
        QTest::addColumn<QList<int>>("srcSelected");
        QTest::addColumn<int>("dst");
        QTest::addColumn<QList<int>>("dstSelected");
        QTest::addColumn<QList<bool>>("enabled"); // > >> < <<
        QTest::newRow("both empty") << 0 << QList<int>{} << 0 << QList<int>{} << QList<bool>{false, false, false, false};
        QTest::newRow("source, none selected") << 2 << QList<int>{} << 0 << QList<int>{}
                                               << QList<bool>{false, true, false, false};
        QTest::newRow("destination, none selected") << 0 << QList<int>{} << 2 << QList<int>{}
                                                    << QList<bool>{false, false, false, true};
        QTest::newRow("both, none selected") << 2 << QList<int>{} << 2 << QList<int>{}
                                             << QList<bool>{false, true, false, true};
        QTest::newRow("source selected") << 2 << QList<int>{1} << 2 << QList<int>{}
                                         << QList<bool>{true, true, false, true};
        QTest::newRow("both selected") << 3 << QList<int>{0, 2} << 1 << QList<int>{0}
                                       << QList<bool>{true, true, true, true};
    }

    void buttonTable()
    {
        QFETCH(int, src);
        QFETCH(QList<int>, srcSelected);
        QFETCH(int, dst);
        QFETCH(QList<int>, dstSelected);
        QFETCH(QList<bool>, enabled);
        TfDualList f;
        for (int i = 0; i < src; ++i)
            f.AddSource(i + 1, QStringLiteral("Источник ") + QString::number(i));
        for (int i = 0; i < dst; ++i)
            f.MoveToDest(100 + i, QStringLiteral("Выбор ") + QString::number(i));
        select(f.SrcList, srcSelected);
        select(f.DstList, dstSelected);
        QCOMPARE(buttons(f), enabled);
    }

    // Each move by the user notifies once, then sets the buttons; the owner's own filling
    // and a keyboard reorder never notify.
    void movesAndNotification()
    {
        TfDualList f;
        int notified = 0;
        TfDualList *sender = nullptr;
        f.SetCaptions(QStringLiteral("А"), QStringLiteral("Б"), [&](TfDualList *s) {
            ++notified;
            sender = s;
            // The buttons are set after the notification.
        });
        for (const auto &[id, text] : QList<QPair<int, QString>>{{1, QStringLiteral("Жук")},
                                                                  {2, QStringLiteral("Ёлка")},
                                                                  {3, QStringLiteral("Елена")},
                                                                  {4, QStringLiteral("Аист")}})
            f.AddSource(id, text);
        f.MoveToDest(4, QStringLiteral("Аист"));
        QCOMPARE(notified, 0);

        // ">": the selected items in their order; the source then selects the item now at
        // the first one's place.
        select(f.SrcList, {0, 2}); // Елена, Жук
        f.IncBtn->click();
        QCOMPARE(notified, 1);
        QCOMPARE(sender, &f);
        QCOMPARE(texts(f.DstList), (QStringList{QStringLiteral("Аист"), QStringLiteral("Елена"), QStringLiteral("Жук")}));
        QCOMPARE(texts(f.SrcList), QStringList{QStringLiteral("Ёлка")});
        QCOMPARE(f.SrcList->selectedItems().size(), 1);
        QCOMPARE(buttons(f), (QList<bool>{true, true, false, true}));

        // "<<": back in their alphabetical places, "Ёлка" between "Елена" and "Жук".
        f.ExclAllBtn->click();
        QCOMPARE(notified, 2);
        QCOMPARE(texts(f.SrcList), (QStringList{QStringLiteral("Аист"), QStringLiteral("Елена"), QStringLiteral("Ёлка"),
                                                QStringLiteral("Жук")}));
        QCOMPARE(f.DestCount(), 0);
        QCOMPARE(f.ExclAllBtn->isEnabled(), false);

        // ">>" keeps the source's order as the arrival order.
        f.IncAllBtn->click();
        QCOMPARE(notified, 3);
        QCOMPARE(ids(f.DstList), (QList<int>{4, 3, 2, 1}));
        QCOMPARE(f.SrcList->count(), 0);
        QCOMPARE(buttons(f), (QList<bool>{false, false, false, true}));

        // "<" of one chosen item.
        select(f.DstList, {2}); // Ёлка
        f.ExclBtn->click();
        QCOMPARE(notified, 4);
        QCOMPARE(texts(f.SrcList), QStringList{QStringLiteral("Ёлка")});
        QCOMPARE(ids(f.DstList), (QList<int>{4, 3, 1}));

        // Double clicks move the clicked item like ">" and "<".
        f.resize(600, 300);
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        doubleClick(f.SrcList, 0);
        QCOMPARE(notified, 5);
        QCOMPARE(ids(f.DstList), (QList<int>{4, 3, 1, 2}));
        doubleClick(f.DstList, 0);
        QCOMPARE(notified, 6);
        QCOMPARE(texts(f.SrcList), QStringList{QStringLiteral("Аист")});

        // Reordering by keyboard never notifies.
        f.DstList->setCurrentRow(0);
        QTest::keyClick(f.DstList, Qt::Key_Down, Qt::ControlModifier);
        QCOMPARE(notified, 6);
    }

    void keyboardReorder()
    {
        TfDualList f;
        for (int i = 1; i <= 3; ++i) {
            f.AddSource(i, QStringLiteral("Пункт ") + QString::number(i));
            f.MoveToDest(10 + i, QStringLiteral("Выбор ") + QString::number(i));
        }
        f.DstList->setCurrentRow(0);
        QTest::keyClick(f.DstList, Qt::Key_Down, Qt::ControlModifier);
        QCOMPARE(ids(f.DstList), (QList<int>{12, 11, 13}));
        QCOMPARE(f.DstList->currentRow(), 1);
        QVERIFY(f.DstList->item(1)->isSelected());
        QTest::keyClick(f.DstList, Qt::Key_Down, Qt::ControlModifier);
        QTest::keyClick(f.DstList, Qt::Key_Down, Qt::ControlModifier); // at the end: nothing
        QCOMPARE(ids(f.DstList), (QList<int>{12, 13, 11}));
        QTest::keyClick(f.DstList, Qt::Key_Up, Qt::ControlModifier);
        QCOMPARE(ids(f.DstList), (QList<int>{12, 11, 13}));
        f.DstList->setCurrentRow(0);
        QTest::keyClick(f.DstList, Qt::Key_Up, Qt::ControlModifier); // at the top: nothing
        QCOMPARE(ids(f.DstList), (QList<int>{12, 11, 13}));

        // The sorted list keeps its order: the key acts as usual.
        f.SrcList->setCurrentRow(0);
        QTest::keyClick(f.SrcList, Qt::Key_Down, Qt::ControlModifier);
        QCOMPARE(ids(f.SrcList), (QList<int>{1, 2, 3}));
        QCOMPARE(f.SrcList->currentRow(), 1);
    }

    // An owner's layout: the chosen side sorted too (whatever way an item arrives, and no
    // reorder), even halves, and an own button under the four, next in the tab order.
    void ownerLayout()
    {
        TfDualList f;
        f.SetDestSorted(true);
        f.SetEvenSplit();
        QPushButton *extra = f.AddButton(QStringLiteral("+>"));
        f.resize(600, 300);
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        QCOMPARE(extra->parentWidget(), f.BtnPanel);
        QCOMPARE(extra->x(), f.ExclAllBtn->x());
        QVERIFY(extra->y() > f.ExclAllBtn->geometry().bottom());
        QCOMPARE(f.ExclAllBtn->nextInFocusChain(), extra);
        QVERIFY(qAbs(f.SrcPanel->width() - f.DestPanel->width()) <= 1);

        f.MoveToDest(3, QStringLiteral("Жук"));
        f.MoveToDest(1, QStringLiteral("Ёлка"));
        for (const auto &[id, text] : {std::pair{2, QStringLiteral("Арбуз")}, std::pair{4, QStringLiteral("елена")}})
            f.AddSource(id, text);
        QCOMPARE(texts(f.DstList), (QStringList{QStringLiteral("Ёлка"), QStringLiteral("Жук")}));
        f.IncAllBtnClick();
        QCOMPARE(texts(f.DstList),
                 (QStringList{QStringLiteral("Арбуз"), QStringLiteral("елена"), QStringLiteral("Ёлка"),
                              QStringLiteral("Жук")}));
        f.DstList->setCurrentRow(0);
        QTest::keyClick(f.DstList, Qt::Key_Down, Qt::ControlModifier);
        QCOMPARE(ids(f.DstList), (QList<int>{2, 4, 1, 3}));
    }
};

QTEST_MAIN(TestDictDualList)
#include "tst_dict_duallist.moc"
