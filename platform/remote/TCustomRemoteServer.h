#pragma once
// What a client dataset needs of its RemoteServer: the provider read. TSocketConnection
// is the real one; tests may put a fake in its place.

#include "remote/Wire.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariant>

class TCustomRemoteServer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~TCustomRemoteServer() override = default;

    virtual bool Connected() const = 0;
    virtual void Open() = 0; // throws EConnectionError
    // Opens the connection first when it is closed. Throws EConnectionError or
    // EServerError; on error the sink may have received part of the answer.
    virtual void ReadProvider(const QString &providerName,
                              const QList<QPair<QString, QVariant>> &params,
                              wire::ProviderSink &sink) = 0;
};
