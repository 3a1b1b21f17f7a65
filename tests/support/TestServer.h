#pragma once
// An application server inside the test process: 127.0.0.1, a free port, a fresh migrated
// SQLite file in a temporary folder, and small fixture builders. Tests may add methods
// and providers to registry() and tune settings() before start().

#include "Registry.h"
#include "Server.h"
#include "ServerSettings.h"
#include "remote/TSocketConnection.h"

#include <QMutex>
#include <QSqlDatabase>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <map>
#include <memory>

class TestServer
{
public:
    // What the server got for one provider or method, kept from the server's threads: how
    // many reads (calls), each read's parameters, and on demand a refusal instead of the answer.
    class Probe
    {
    public:
        int count() const { return m_count; }
        QList<srv::Params> params() const; // oldest first; a method's probe keeps none
        srv::Params last() const;          // empty when none is kept
        QList<srv::Params> take();         // params(), then forgets them (the count stays)
        // Every read fails with this text as the server's error until serve().
        void refuse(const QString &text);
        void serve() { refuse(QString()); }

    private:
        friend class TestServer;
        void hit(const srv::Params *params); // counts, keeps, then refuses when told

        mutable QMutex m_mutex;
        std::atomic<int> m_count{0};
        QList<srv::Params> m_params;
        QString m_refusal;
    };

    TestServer();
    ~TestServer();
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    srv::Registry &registry() { return m_registry; }
    srv::ServerSettings &settings() { return m_settings; }

    void start(); // throws std::runtime_error when the server cannot start
    void stop();
    srv::Server &server() { return *m_server; }
    quint16 port() const;
    QString dbPath() const { return m_settings.dbPath; }

    // A connection of the test thread to the same file, for fixtures and checks.
    QSqlDatabase &db() { return m_db; }

    int addBusiness(const QString &name);
    // An empty password makes a user that cannot log in.
    int addUser(const QString &login, const QString &password, bool isAdmin = false,
                const QList<int> &nsIds = {}, const QString &fio = QString());
    void grant(int userId, int nsId);
    // A bare file of the business, and a dictionary entry (Null: of no business) of the
    // dictionary `ext` (counterparties unless told).
    int addFile(int nsId);
    int addEntry(const QVariant &nsId, const QString &name = QStringLiteral("ООО Тест"), int ext = 300);
    // A table TestRows (v) and the methods TestInsert(v) (refuses Null) and TestCount, for
    // tests of transactions and writers; before start().
    void addTestRows();

    // Wraps the provider (method) in a probe; before start(), which copies the registry. The
    // same name gives the same probe; an unknown one throws std::runtime_error.
    Probe &probe(const QString &provider);
    Probe &probeMethod(const QString &method);

    // Fixture SQL on db(), the values bound in order; a failing statement ends the test
    // program. exec answers an INSERT's row id; value the first column of the first row
    // (invalid when the query fails or finds nothing).
    int exec(const QString &sql, const QVariantList &values = {});
    QVariant value(const QString &sql, const QVariantList &values = {});
    // Every row of a query as text, a line each, values joined by "|", Null as "NULL": a
    // whole table compared before and after a refused write.
    QString rowsText(const QString &sql);

    // Host and port set, not opened.
    std::unique_ptr<TSocketConnection> connection() const;
    // Opened and logged in; throws std::runtime_error when the login is refused.
    std::unique_ptr<TSocketConnection> login(const QString &login, const QString &password) const;

private:
    // The probe kept under key; a new one is handed to wrap, false when there is nothing to wrap.
    Probe &addProbe(const QString &key, const std::function<bool(Probe *)> &wrap);

    QTemporaryDir m_dir;
    std::map<QString, std::unique_ptr<Probe>> m_probes; // outlives the server that calls them
    srv::ServerSettings m_settings;
    srv::Registry m_registry;
    std::unique_ptr<srv::Server> m_server;
    QSqlDatabase m_db;
};
