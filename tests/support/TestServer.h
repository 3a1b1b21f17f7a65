#pragma once
// An application server inside the test process: 127.0.0.1, a free port, a fresh migrated
// SQLite file in a temporary folder, and small fixture builders. Tests may add methods
// and providers to registry() and tune settings() before start().

#include "Registry.h"
#include "Server.h"
#include "ServerSettings.h"
#include "remote/TSocketConnection.h"

#include <QSqlDatabase>
#include <QTemporaryDir>

#include <memory>

class TestServer
{
public:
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

    // Host and port set, not opened.
    std::unique_ptr<TSocketConnection> connection() const;
    // Opened and logged in; throws std::runtime_error when the login is refused.
    std::unique_ptr<TSocketConnection> login(const QString &login, const QString &password) const;

private:
    QTemporaryDir m_dir;
    srv::ServerSettings m_settings;
    srv::Registry m_registry;
    std::unique_ptr<srv::Server> m_server;
    QSqlDatabase m_db;
};
