#pragma once
// A dataset read from a provider of the application server. Open() sends the provider
// read with the input parameters and keeps the answer; nothing is ever posted back.
// Without a provider, CreateDataSet() opens it empty over the fields defined in code.

#include "TDataSet.h"
#include "TParam.h"

#include "remote/TCustomRemoteServer.h"

#include <QPointer>

class TClientDataSet : public TDataSet
{
    Q_OBJECT
public:
    using TDataSet::TDataSet;

    TCustomRemoteServer *RemoteServer() const { return m_server; }
    void SetRemoteServer(TCustomRemoteServer *server) { m_server = server; }
    const QString &ProviderName() const { return m_providerName; }
    void SetProviderName(const QString &name) { m_providerName = name; }
    TParams &Params() { return m_params; }
    const TParams &Params() const { return m_params; }

    void CreateDataSet(); // opens empty, without a provider read
    void EmptyDataSet() { emptyRows(); }

protected:
    dsimpl::LoadState doOpen() override;

private:
    QPointer<TCustomRemoteServer> m_server;
    QString m_providerName;
    TParams m_params;
    bool m_createEmpty = false;
};
