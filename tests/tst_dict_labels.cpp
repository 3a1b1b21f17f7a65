// Texts and panes of the dictionary windows that must stay readable: the extra parameter's
// "Название" beside its edit, the title of the user card's "Бизнесы" box at the font in force,
// and the counterparty list above a details panel stored taller than a small window allows.

#include "core/AppPaths.h"
#include "core/foMyFunc.h"
#include "dictionaries/frExtData.h"
#include "dictionaries/frUnDict.h"
#include "dictionaries/uUserProp.h"
#include "grid/TDBGridEh.h"
#include "ui/Registry.h"

#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSplitter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QStyleOptionGroupBox>
#include <QtTest>

class TestDictLabels : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        app::SetProgramDirForTests(m_dir.path());
        m_font = QApplication::font();
    }
    void cleanup() { QApplication::setFont(m_font); }

    void captionsShowWhole_data()
    {
        QTest::addColumn<int>("pointSize");
        QTest::newRow("default font") << 0;
        QTest::newRow("12 pt") << 12;
        QTest::newRow("14 pt") << 14;
    }

    void captionsShowWhole()
    {
        QFETCH(int, pointSize);
        if (pointSize > 0) {
            QFont f = m_font;
            f.setPointSize(pointSize);
            QApplication::setFont(f);
        }

        // The label keeps its text whole and clear of its edit.
        TExtDataEditor editor;
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        const QLabel *label = editor.Label1;
        const int textWidth = label->fontMetrics().horizontalAdvance(label->text());
        QVERIFY2(label->contentsRect().width() >= textWidth,
                 qPrintable(QStringLiteral("%1 < %2").arg(label->contentsRect().width()).arg(textWidth)));
        QVERIFY2(label->geometry().right() < editor.Edit1->geometry().left(),
                 qPrintable(QStringLiteral("label ends at %1, edit starts at %2")
                                .arg(label->geometry().right())
                                .arg(editor.Edit1->geometry().left())));
        QVERIFY(editor.rect().contains(editor.Edit1->geometry()));

        // The box's title lies inside the box and the window, wide enough for its text.
        TUserProp card;
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        QGroupBox *box = card.GroupBox1;
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.text = box->title();
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        option.textAlignment = box->alignment();
        const QRect title = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
        const int titleWidth = box->fontMetrics().horizontalAdvance(box->title());
        QVERIFY2(title.width() >= titleWidth, qPrintable(QStringLiteral("%1 < %2").arg(title.width()).arg(titleWidth)));
        QVERIFY2(box->rect().contains(title), qPrintable(QStringLiteral("title %1,%2 %3x%4")
                                                              .arg(title.x()).arg(title.y())
                                                              .arg(title.width()).arg(title.height())));
        const QRect inCard(box->mapTo(&card, title.topLeft()), title.size());
        QVERIFY(card.rect().contains(inCard));
        // The title keeps clear of the fields above it.
        QVERIFY2(inCard.top() > card.Panel1->geometry().bottom(),
                 qPrintable(QStringLiteral("title at %1, fields end at %2").arg(inCard.top()).arg(card.Panel1->geometry().bottom())));
        QVERIFY2(inCard.left() >= 4, qPrintable(QString::number(inCard.left()))); // off the window's edge
    }

    // A details panel stored tall gives way in a small window: the list keeps four rows.
    void listKeepsRowsBesideTallDetails()
    {
        const QString key = QStringLiteral("Software\\doriplan-test\\DictSplitter");
        ui::RegWrite(key, QStringLiteral("sSplitter1_Val2"), 600);
        QWidget window;
        auto *frame = new TfUnDict(&window);
        frame->sPanel1->show();
        window.resize(700, 800);
        frame->resize(window.size());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        LoadSplitterPos(frame->sSplitter1, key);
        ui::RegDeleteKey(key);
        QTRY_VERIFY(frame->sPanel1->height() >= 500); // the stored height holds where there is room

        // Tiled small: the panel yields, the list shows at least four rows.
        window.resize(700, 330);
        frame->resize(window.size());
        QTest::qWait(50);
        const TDBGridEh *list = frame->DBGridEh1;
        const int rows = list->viewport()->height() / list->verticalHeader()->defaultSectionSize();
        QVERIFY2(rows >= 4, qPrintable(QStringLiteral("%1 rows (list %2 high, panel %3)")
                                           .arg(rows).arg(list->height()).arg(frame->sPanel1->height())));
        QVERIFY(frame->sSplitter1->geometry().bottom() <= frame->height());
    }

private:
    QTemporaryDir m_dir;
    QFont m_font;
};

QTEST_MAIN(TestDictLabels)
#include "tst_dict_labels.moc"
