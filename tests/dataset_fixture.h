#pragma once
// Small builders shared by the dataset tests: an in-memory dataset from a table of
// rows, the view read back as one column, and a remote server that answers from code.

#include "dataset/TClientDataSet.h"
#include "dataset/TRxMemoryData.h"
#include "remote/TCustomRemoteServer.h"

#include <QStringList>

#include <functional>

struct Col
{
    const char *name;
    TFieldType type;
};

// Fields as given, one appended record per row (values converted by the fields).
inline void fillDataSet(TDataSet &ds, const QList<Col> &cols, const QList<QVariantList> &rows)
{
    for (const Col &c : cols)
        ds.AddField(QString::fromUtf8(c.name), c.type, c.type == ftString ? 100 : 0);
    if (auto *cds = qobject_cast<TClientDataSet *>(&ds))
        cds->CreateDataSet();
    else
        ds.Open();
    for (const QVariantList &row : rows) {
        ds.Append();
        for (int i = 0; i < row.size(); ++i)
            ds.Fields(i)->SetValue(row[i]);
        ds.Post();
    }
    ds.MergeChangeLog();
    ds.First();
}

// One field of every row of the view, in view order, without moving the cursor.
inline QStringList viewColumn(const TDataSet &ds, const QString &field)
{
    QStringList out;
    const int f = ds.FieldByName(field)->Index();
    for (int r = 0; r < ds.RecordCount(); ++r) {
        const QVariant v = ds.ValueAt(r, f);
        out << (v.isValid() ? ValueToText(v) : QStringLiteral("<null>"));
    }
    return out;
}

class FakeRemoteServer : public TCustomRemoteServer
{
public:
    bool connected = false;
    int opens = 0;
    int reads = 0;
    QString lastProvider;
    QList<QPair<QString, QVariant>> lastParams;
    std::function<void(wire::ProviderSink &)> answer;

    bool Connected() const override { return connected; }
    void Open() override
    {
        connected = true;
        ++opens;
    }
    void ReadProvider(const QString &provider, const QList<QPair<QString, QVariant>> &params,
                      wire::ProviderSink &sink) override
    {
        if (!connected)
            Open();
        ++reads;
        lastProvider = provider;
        lastParams = params;
        answer(sink);
    }
};
