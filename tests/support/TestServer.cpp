/*
 * Builds the fixture server inside the test process. The constructor makes a migrated SQLite file
 * in a temporary folder, opens the test thread's own connection to it, and builds the registry;
 * start() then creates srv::Server from the settings and registry as they stand. Fixture helpers
 * write through that connection, while probes wrap registry entries so that the server's threads
 * report each call to a Probe this class owns. Changes to the registry or settings belong before
 * start(), and the destructor stops the server before closing the connection.
 */
#include "TestServer.h"

#include "Database.h"
#include "Passwords.h"
#include "Store.h"

#include <QLoggingCategory>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlRecord>
#include <QSqlQuery>

#include <stdexcept>
#include <utility>

TestServer::TestServer()
{
    if (!m_dir.isValid())
        throw std::runtime_error("no temporary folder");
    // Connection lines would bury the test output; warnings stay.
    QLoggingCategory::setFilterRules(QStringLiteral("doriplan.server.info=false"));
    // addUser hashes passwords with srv::hashPassword, so the crypto library is started up front.
    if (!srv::initCrypto())
        throw std::runtime_error("libsodium does not start");
    m_settings.dbPath = m_dir.filePath(QStringLiteral("archive.db"));
    m_settings.listen = QHostAddress(QHostAddress::LocalHost);
    m_settings.port = 0;
    m_settings.loginDelayMs = 10; // tests that look at the slowdown set their own
    m_settings.maxLoginDelayMs = 100;
    m_settings.loginAddressDelayMaxMs = 100; // every test logs in from 127.0.0.1
    srv::DbOptions options;
    options.create = true;
    // Qt SQL connections are keyed by name, so a unique name keeps this one apart from the
    // server's own connections in the same process.
    m_db = srv::openDatabase(m_settings.dbPath, srv::uniqueConnectionName(QStringLiteral("test-fixture")), options);
    // Migrated here, so fixtures can insert rows before start().
    srv::schema::migrate(m_db);
    m_registry = srv::buildRegistry();
}

TestServer::~TestServer()
{
    stop();
    srv::closeDatabase(m_db);
}

void TestServer::start()
{
    // Each start() makes a new Server from the current settings and registry.
    m_server = std::make_unique<srv::Server>(m_settings, m_registry);
    QString error;
    if (!m_server->start(&error))
        throw std::runtime_error("test server does not start: " + error.toStdString());
}

void TestServer::stop()
{
    if (m_server)
        m_server->stop();
}

quint16 TestServer::port() const
{
    // Answers 0 before start(), so a connection made then has no usable port.
    return m_server ? m_server->port() : 0;
}

void TestServer::addTestRows()
{
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("CREATE TABLE TestRows (v INTEGER NOT NULL)")))
        throw std::runtime_error("TestRows not created");
    // TestInsert binds its one argument into a NOT NULL column, so a Null argument makes the
    // insert fail, and the caller gets a ServerError.
    m_registry.addMethod({QStringLiteral("TestInsert"), false, {},
                          [](srv::CallContext &ctx, QVariantList &args) {
                              QSqlQuery ins(ctx.db);
                              ins.prepare(QStringLiteral("INSERT INTO TestRows (v) VALUES (?)"));
                              ins.addBindValue(args.at(0));
                              if (!ins.exec())
                                  throw srv::ServerError(QStringLiteral("Запись не добавлена"));
                              return QVariant();
                          },
                          1});
    m_registry.addMethod({QStringLiteral("TestCount"), false, {},
                          [](srv::CallContext &ctx, QVariantList &) {
                              QSqlQuery count(ctx.db);
                              count.exec(QStringLiteral("SELECT COUNT(*) FROM TestRows"));
                              // COUNT(*) always yields one row, so an invalid QVariant comes back
                              // only when the query itself fails.
                              return count.next() ? count.value(0) : QVariant();
                          },
                          0});
}

int TestServer::addBusiness(const QString &name)
{
    return srv::createBusiness(m_db, name, QString());
}

int TestServer::addUser(const QString &login, const QString &password, bool isAdmin, const QList<int> &nsIds,
                        const QString &fio)
{
    // An empty password stores an empty hash instead of hashing the empty string.
    const QString hash = password.isEmpty() ? QString() : srv::hashPassword(password);
    // Without a full name, the login plus a fixed suffix is used, so login "clerk" gets "clerk"
    // followed by that suffix.
    return srv::createUser(m_db, login, fio.isEmpty() ? login + QStringLiteral(" Тестовый") : fio, isAdmin, hash,
                           nsIds);
}

void TestServer::grant(int userId, int nsId)
{
    srv::grantBusiness(m_db, userId, nsId);
}

int TestServer::addFile(int nsId)
{
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("INSERT INTO Files (id_NS, DateCreate) VALUES (?, '2026-01-01T00:00:00')"));
    q.addBindValue(nsId);
    if (!q.exec())
        throw std::runtime_error("fixture file not inserted");
    return q.lastInsertId().toInt();
}

int TestServer::addEntry(const QVariant &nsId, const QString &name, int ext)
{
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("INSERT INTO Obj (ExtID, ObjName, id_NS) VALUES (?, ?, ?)"));
    q.addBindValue(ext);
    q.addBindValue(name);
    q.addBindValue(nsId);
    if (!q.exec())
        throw std::runtime_error("fixture entry not inserted");
    return q.lastInsertId().toInt();
}

QList<srv::Params> TestServer::Probe::params() const
{
    QMutexLocker lock(&m_mutex);
    return m_params;
}

srv::Params TestServer::Probe::last() const
{
    QMutexLocker lock(&m_mutex);
    return m_params.isEmpty() ? srv::Params() : m_params.last();
}

QList<srv::Params> TestServer::Probe::take()
{
    QMutexLocker lock(&m_mutex);
    return std::exchange(m_params, {});
}

void TestServer::Probe::refuse(const QString &text)
{
    QMutexLocker lock(&m_mutex);
    m_refusal = text;
}

// Called from server threads. Providers pass their params, which are kept; methods pass nullptr.
// The count rises before a set refusal is thrown, so a refused read still counts.
void TestServer::Probe::hit(const srv::Params *params)
{
    QMutexLocker lock(&m_mutex);
    if (params)
        m_params << *params;
    ++m_count;
    if (!m_refusal.isEmpty())
        throw srv::ServerError(m_refusal);
}

// Probes are keyed by kind and lower-cased name: probe("Orders") and probe("orders") share the key
// "provider orders", so the second call returns the first probe without wrapping again. The probe
// is made before wrap so the wrapper can capture its address, and the unique_ptr keeps that
// address fixed inside the map.
TestServer::Probe &TestServer::addProbe(const QString &key, const std::function<bool(Probe *)> &wrap)
{
    auto it = m_probes.find(key);
    if (it == m_probes.end()) {
        auto probe = std::make_unique<Probe>();
        // When nothing matched, the new probe is dropped and nothing is wrapped.
        if (!wrap(probe.get()))
            throw std::runtime_error("nothing to probe: " + key.toStdString());
        it = m_probes.emplace(key, std::move(probe)).first;
    }
    return *it->second;
}

TestServer::Probe &TestServer::probe(const QString &provider)
{
    return addProbe(QStringLiteral("provider ") + provider.toLower(), [&](Probe *probe) {
        // The registry lookup gives a const entry; its function is replaced in place, with the old
        // one captured as inner. The original still answers after the probe has counted the call
        // and thrown any refusal.
        auto *entry = const_cast<srv::ProviderSpec *>(m_registry.provider(provider));
        if (entry)
            entry->fn = [probe, inner = entry->fn](srv::CallContext &ctx, const srv::Params &params,
                                                 srv::ProviderOutput &out) {
                probe->hit(&params);
                inner(ctx, params, out);
            };
        return entry != nullptr;
    });
}

TestServer::Probe &TestServer::probeMethod(const QString &method)
{
    return addProbe(QStringLiteral("method ") + method.toLower(), [&](Probe *probe) {
        auto *entry = const_cast<srv::MethodSpec *>(m_registry.method(method));
        if (entry)
            entry->fn = [probe, inner = entry->fn](srv::CallContext &ctx, QVariantList &args) {
                // Arguments are not kept, so a method probe's params() stays empty while its count
                // rises.
                probe->hit(nullptr);
                return inner(ctx, args);
            };
        return entry != nullptr;
    });
}

// The row id is meaningful only after an INSERT. A failing statement ends the program through
// qFatal, with the SQL and the driver's error.
int TestServer::exec(const QString &sql, const QVariantList &values)
{
    QSqlQuery q(m_db);
    q.prepare(sql);
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec())
        qFatal("fixture: %s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
    return q.lastInsertId().toInt();
}

QVariant TestServer::value(const QString &sql, const QVariantList &values)
{
    QSqlQuery q(m_db);
    q.prepare(sql);
    for (const QVariant &v : values)
        q.addBindValue(v);
    // A failing query and one without rows both give an invalid QVariant, so callers cannot tell
    // them apart.
    if (!q.exec() || !q.next())
        return {};
    return q.value(0);
}

QString TestServer::rowsText(const QString &sql)
{
    QSqlQuery q(m_db);
    if (!q.exec(sql))
        qFatal("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
    QStringList out;
    while (q.next()) {
        QStringList row;
        // Rows (1, NULL) and (2, 'x') give "1|NULL\n2|x".
        for (int i = 0; i < q.record().count(); ++i)
            row << (q.isNull(i) ? QStringLiteral("NULL") : q.value(i).toString());
        out << row.join(u'|');
    }
    return out.join(u'\n');
}

std::unique_ptr<TSocketConnection> TestServer::connection() const
{
    auto conn = std::make_unique<TSocketConnection>();
    conn->SetHost(QStringLiteral("127.0.0.1"));
    conn->SetPort(port());
    conn->SetCallTimeout(30000);
    return conn;
}

std::unique_ptr<TSocketConnection> TestServer::login(const QString &login, const QString &password) const
{
    auto conn = connection();
    QVariantList args{login, password};
    // The login counts as accepted only when DoLogin answers 1. Any other answer throws, and the
    // connection is destroyed with the unique_ptr.
    if (conn->Call(QStringLiteral("DoLogin"), args).toInt() != 1)
        throw std::runtime_error("login refused for " + login.toStdString());
    return conn;
}
