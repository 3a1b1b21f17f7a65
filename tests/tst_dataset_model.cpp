// The table model over a dataset, checked by Qt's model tester (fatal mode) while the
// dataset opens, sorts, filters, edits, inserts, deletes and closes.

#include "dataset_fixture.h"

#include "dataset/TDataSetTableModel.h"

#include "base/Exception.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

class TstDataSetModel : public QObject
{
    Q_OBJECT

private:
    // Every cell as the model shows it, row by row.
    static QStringList cells(const QAbstractItemModel &m)
    {
        // Each row becomes one string of its display-role texts joined by '|'.
        QStringList out;
        for (int r = 0; r < m.rowCount(); ++r) {
            QStringList row;
            for (int c = 0; c < m.columnCount(); ++c)
                row << m.data(m.index(r, c)).toString();
            out << row.join(u'|');
        }
        return out;
    }

private slots:
    void followsTheDataSet()
    {
        TRxMemoryData ds;
        ds.AddField("id", ftInteger);
        ds.AddField("name", ftString, 50)->SetDisplayLabel("Название");
        ds.AddField("summ", ftBCD)->SetDisplayFormat("#,##0.00");
        ds.AddField("secret", ftString, 10)->SetVisible(false);

        TDataSetTableModel model(&ds);
        // In Fatal mode the tester aborts on any inconsistency in the model's signals or answers,
        // so every dataset step below is also checked against the model rules.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        // While the dataset is closed, the model has neither rows nor columns.
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.columnCount(), 0);

        ds.Open();
        // The summ values are given as text and shown through the "#,##0.00" mask.
        const QList<QVariantList> rows = {{1, "Вера", "1500"}, {2, "Анна", "20.5"}, {3, "Борис", "-3"}, {4, "Ёж", "0"}};
        for (const QVariantList &row : rows) {
            ds.Append();
            for (int i = 0; i < row.size(); ++i)
                ds.Fields(i)->SetValue(row[i]);
            ds.Post();
        }
        QCOMPARE(model.columnCount(), 3); // the hidden field is no column
        QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QString("Название"));
        // A field without a display label is headed by its name.
        QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), QString("summ"));
        QCOMPARE(cells(model), QStringList({"1|Вера|1 500,00", "2|Анна|20,50", "3|Борис|-3,00", "4|Ёж|0,00"}));
        // EditRole gives the raw Decimal: 20.5 is 205000 at four decimal places.
        QCOMPARE(model.data(model.index(1, 2), Qt::EditRole).value<Decimal>(), Decimal::fromScaled(205000));

        ds.SetIndexFieldNames("name");
        // Sorting by name reorders the model's rows, and Ёж stays last.
        QCOMPARE(cells(model).join(u' '), QString("2|Анна|20,50 3|Борис|-3,00 1|Вера|1 500,00 4|Ёж|0,00"));

        ds.SetFilter("summ >= 0");
        ds.SetFiltered(true);
        // The filter drops Борис's -3.
        QCOMPARE(model.rowCount(), 3);

        // An edit that moves the record, one that keeps its place, an insert and a delete.
        QVERIFY(ds.Locate("id", 1));
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        ds.Edit();
        ds.FieldByName("name")->SetAsString("Алла");
        QVERIFY(changed.count() >= 1);
        // Before Post, the edited name already shows in row 1, which is the old place of Вера in
        // the sorted, filtered view.
        QCOMPARE(model.data(model.index(1, 1)).toString(), QString("Алла")); // the edit shows at once
        ds.Post();
        // After Post, Алла sorts before Анна and moves to row 0.
        QCOMPARE(cells(model).first(), QString("1|Алла|1 500,00"));
        ds.Edit();
        ds.FieldByName("summ")->SetValue(7);
        ds.Post();
        // Changing only summ keeps the record in row 0.
        QCOMPARE(cells(model).first(), QString("1|Алла|7,00"));
        ds.Append();
        ds.FieldByName("id")->SetValue(5);
        ds.FieldByName("name")->SetAsString("Богдан");
        ds.FieldByName("summ")->SetValue(1);
        ds.Post();
        QCOMPARE(model.rowCount(), 4);
        QCOMPARE(model.data(model.index(2, 1)).toString(), QString("Богдан"));
        // Богдан sorts third, and the model's current row follows the appended record.
        QCOMPARE(model.currentRow(), 2);
        ds.Edit();
        ds.FieldByName("summ")->SetValue(-1); // filtered away
        ds.Post();
        // Setting summ to -1 fails the filter, so the record's row disappears.
        QCOMPARE(model.rowCount(), 3);
        ds.First();
        ds.Delete();
        // First moves to Алла, whose record is the one deleted.
        QCOMPARE(cells(model).join(u' '), QString("2|Анна|20,50 4|Ёж|0,00"));

        // A batch under DisableControls is one reset.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        ds.DisableControls();
        ds.SetFiltered(false);
        ds.Append();
        ds.FieldByName("id")->SetValue(6);
        ds.Post();
        ds.First();
        ds.Delete();
        ds.EnableControls();
        // All changes made between DisableControls and EnableControls reach the model as exactly
        // one reset.
        QCOMPARE(resets.count(), 1);
        QCOMPARE(model.rowCount(), ds.RecordCount());

        ds.FieldByName("secret")->SetVisible(true);
        QCOMPARE(model.columnCount(), 4);
        ds.EmptyTable();
        QCOMPARE(model.rowCount(), 0);
        ds.Close();
        // Closing the dataset removes all columns.
        QCOMPARE(model.columnCount(), 0);
    }

    void failingHandlersLeaveAConsistentView()
    {
        TRxMemoryData ds;
        fillDataSet(ds, {{"id", ftInteger}, {"name", ftString}}, {{1, "a"}, {2, "b"}, {3, "c"}});
        TDataSetTableModel model(&ds);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        bool fail = true;
        ds.OnFilterRecord = [&fail](TDataSet *d, bool &accept) {
            if (fail)
                throw EDatabaseError("filter failed");
            accept = d->FieldByName("id")->AsInteger() != 2;
        };
        // The handler's exception reaches the caller, Filtered stays off, and all three rows
        // remain.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds.SetFiltered(true));
        QVERIFY(!ds.Filtered());
        QCOMPARE(model.rowCount(), 3);
        fail = false;
        ds.SetFiltered(true);
        // With the handler working, id 2 is rejected.
        QCOMPARE(model.rowCount(), 2);

        // The record is kept and shown; the handler's error still reaches the caller.
        fail = true;
        ds.Append();
        ds.FieldByName("id")->SetAsInteger(4);
        // Post still throws from the filter handler, yet the record is stored, the state returns
        // to browse, and the view counts it among 3 rows.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds.Post());
        QCOMPARE(ds.State(), dsBrowse);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(ds.FieldByName("id")->AsInteger(), 4);

        ds.FieldByName("name")->OnGetText = [](TField *, QString &, bool) { throw EDatabaseError("text failed"); };
        // A throwing OnGetText gives an empty QVariant instead of reaching the model's caller.
        QCOMPARE(model.data(model.index(0, 1)), QVariant());
    }

    void survivesTheDataSet()
    {
        auto *ds = new TRxMemoryData;
        ds->AddField("a", ftInteger);
        ds->Open();
        ds->Append();
        ds->Post();
        TDataSetTableModel model(ds);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        QCOMPARE(model.rowCount(), 1);
        delete ds;
        // The model outlives the dataset: once the dataset is deleted, it reports no rows and the
        // tester stays satisfied.
        QCOMPARE(model.rowCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TstDataSetModel)
#include "tst_dataset_model.moc"
