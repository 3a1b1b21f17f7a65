#include "TSocketConnection.h"

#include "base/Exception.h"
#include "ui/SystemErrors.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#endif

namespace {

const QString kTransactionLost =
    QStringLiteral("Связь с сервером прервалась во время сохранения, изменения не сохранены");

// How long one slice of a wait is while a wait hook is set: the user's cancel is seen
// within it.
constexpr int kHookSliceMs = 50;

// A frame body still missing this much is read straight from the socket into the frame.
constexpr qint64 kDirectBodyBytes = 256 * 1024;

int slice(int ms)
{
    return ms < 0 ? kHookSliceMs : qMin(ms, kHookSliceMs);
}

bool sameName(const QString &a, QStringView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Why the server's certificate was not accepted, in the user's words.
QString certificateErrorText(const QSslError &error, const QString &host)
{
    switch (error.error()) {
    case QSslError::HostNameMismatch:
        return QStringLiteral("сертификат выдан не на имя «%1»").arg(host);
    case QSslError::CertificateExpired:
        return QStringLiteral("срок действия сертификата истёк");
    case QSslError::CertificateNotYetValid:
        return QStringLiteral("срок действия сертификата ещё не начался");
    case QSslError::CertificateRevoked:
        return QStringLiteral("сертификат отозван");
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
    case QSslError::CertificateRejected:
        return QStringLiteral("сертификат выдан неизвестным центром сертификации");
    case QSslError::NoPeerCertificate:
        return QStringLiteral("сервер не предъявил сертификата");
    default:
        return QStringLiteral("сертификат недействителен");
    }
}

} // namespace

TSocketConnection::TSocketConnection(QObject *parent)
    : TCustomRemoteServer(parent), m_serverName(QString::fromLatin1(wire::kServerName)),
      m_reader(wire::kDefaultFrameLimit)
{
}

TSocketConnection::~TSocketConnection()
{
    dropSocket();
    m_token.fill('\0');
}

bool TSocketConnection::Connected() const
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    // Between calls the server says nothing unless it closes the connection (a login
    // deadline, an idle logged-in connection): a look at the socket tells, without waiting.
    m_socket->waitForReadyRead(0);
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    // While an answer is owed, bytes waiting are that answer, no sign of a close.
    return m_posted > 0 || (m_socket->bytesAvailable() == 0 && m_reader.buffered() == 0);
}

void TSocketConnection::SetConnected(bool on)
{
    if (on)
        Open();
    else
        Close();
}

void TSocketConnection::dropSocket()
{
    if (!m_socket)
        return;
    m_socket->abort();
    delete m_socket;
    m_socket = nullptr;
    m_reader = wire::FrameReader(wire::kDefaultFrameLimit);
    m_posted = 0;
    if (m_inTransaction) {
        m_inTransaction = false;
        m_transactionLost = true;
    }
}

void TSocketConnection::Close()
{
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState) {
        m_socket->disconnectFromHost();
        if (m_socket->state() != QAbstractSocket::UnconnectedState)
            m_socket->waitForDisconnected(1000);
    }
    dropSocket();
}

void TSocketConnection::failConnection(const QString &text, const QString &detail)
{
    dropSocket();
    throw EConnectionError(text, detail);
}

bool TSocketConnection::IsSessionEnd(const QString &text)
{
    return text == wire::sessionEndedText();
}

void TSocketConnection::callHook(WaitPhase phase)
{
    if (!m_waitHook)
        return;
    ++m_inHook;
    try {
        m_waitHook(phase);
    } catch (...) {
        --m_inHook;
        if (phase != WaitPhase::OpenEnded) {
            dropSocket(); // a cancel: what was under way is given up
            throw;
        }
        return;
    }
    --m_inHook;
}

void TSocketConnection::waitForRead(int ms)
{
    if (!m_waitHook) {
        m_socket->waitForReadyRead(ms);
        return;
    }
    m_socket->waitForReadyRead(slice(ms));
    callHook(m_opening ? WaitPhase::Connecting : WaitPhase::Answer);
}

bool TSocketConnection::waitForWritten(int ms)
{
    if (!m_waitHook)
        return m_socket->waitForBytesWritten(ms);
    const bool written = m_socket->waitForBytesWritten(slice(ms));
    callHook(m_opening ? WaitPhase::Connecting : WaitPhase::Answer);
    return written;
}

void TSocketConnection::waitForState(const std::function<bool()> &done, int ms)
{
    // The socket's blocking waits give up the connection when their time is out, so the
    // slices run the socket's own events instead.
    QDeadlineTimer deadline(ms > 0 ? ms : -1);
    while (!done() && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(m_socket, &QAbstractSocket::stateChanged, &loop, &QEventLoop::quit);
        if (auto *tls = qobject_cast<QSslSocket *>(m_socket))
            connect(tls, &QSslSocket::encrypted, &loop, &QEventLoop::quit);
        timer.start(slice(int(deadline.remainingTime())));
        if (!done())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        callHook(WaitPhase::Connecting);
    }
}

void TSocketConnection::refuseInsideHook() const
{
    if (m_inHook > 0)
        throw EConnectionError(QStringLiteral("Соединение с сервером занято другим запросом"));
}

void TSocketConnection::Open()
{
    if (Connected())
        return;
    refuseInsideHook();
    struct Opening
    {
        TSocketConnection *conn;
        explicit Opening(TSocketConnection *c) : conn(c) { conn->m_opening = true; }
        ~Opening()
        {
            conn->m_opening = false;
            conn->callHook(WaitPhase::OpenEnded);
        }
    } opening(this);
    openOnce();
}

void TSocketConnection::openOnce()
{
    dropSocket();
    if (m_host.trimmed().isEmpty())
        throw EConnectionError(QStringLiteral("Не задан адрес сервера"));
    if (m_port <= 0 || m_port > 65535)
        throw EConnectionError(QStringLiteral("Неверный порт сервера: %1").arg(m_port));

    if (m_tls) {
        connectTls();
    } else {
        m_socket = new QTcpSocket(this);
        m_socket->connectToHost(m_host.trimmed(), quint16(m_port));
    }
    bool connected = false;
    if (m_waitHook) {
        waitForState([this] {
            const auto state = m_socket->state();
            return state == QAbstractSocket::ConnectedState || state == QAbstractSocket::UnconnectedState;
        }, m_connectTimeout);
        connected = m_socket->state() == QAbstractSocket::ConnectedState;
    } else {
        connected = m_socket->waitForConnected(m_connectTimeout);
    }
    if (!connected) {
        // waitForConnected gives up without a socket error of its own when the time is out
        const QAbstractSocket::SocketError error = m_socket->state() != QAbstractSocket::UnconnectedState
                                                           || m_socket->error() == QAbstractSocket::UnknownSocketError
                                                       ? QAbstractSocket::SocketTimeoutError
                                                       : m_socket->error();
        failConnection(QStringLiteral("Не удалось соединиться с сервером %1:%2. %3")
                           .arg(m_host.trimmed())
                           .arg(m_port)
                           .arg(ui::SocketErrorText(error)),
                       m_socket->errorString());
    }
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (m_tls) {
        auto *tls = static_cast<QSslSocket *>(m_socket);
        if (m_waitHook)
            waitForState([tls] { return tls->isEncrypted() || tls->state() == QAbstractSocket::UnconnectedState; },
                         m_connectTimeout);
        else
            tls->waitForEncrypted(m_connectTimeout);
        if (!tls->isEncrypted()) {
            const QList<QSslError> errors = tls->sslHandshakeErrors();
            QStringList details;
            for (const QSslError &e : errors)
                details << e.errorString();
            if (!errors.isEmpty())
                failConnection(QStringLiteral("Сертификат сервера не прошёл проверку: ")
                                   + certificateErrorText(errors.first(), m_host.trimmed()),
                               details.join(QStringLiteral("; ")));
            const QAbstractSocket::SocketError error =
                tls->state() != QAbstractSocket::UnconnectedState && tls->error() == QAbstractSocket::UnknownSocketError
                    ? QAbstractSocket::SocketTimeoutError
                    : tls->error();
            failConnection(QStringLiteral("Не удалось установить защищённое соединение с сервером %1:%2. %3")
                               .arg(m_host.trimmed())
                               .arg(m_port)
                               .arg(error == QAbstractSocket::SslHandshakeFailedError
                                        ? QStringLiteral("Возможно, сервер работает без TLS.")
                                    // a full TLS server closes at once, without a word
                                    : error == QAbstractSocket::RemoteHostClosedError
                                        ? QStringLiteral("Сервер закрыл соединение, возможно, он перегружен.")
                                        : ui::SocketErrorText(error)),
                           tls->errorString());
        }
    }

    wire::Request hello;
    hello.kind = wire::Request::Hello;
    hello.name = m_serverName;
    hello.version = wire::kProtocolVersion;
    hello.resume = m_token;
    send(hello);
    const wire::Reply reply = receive(0, nullptr, -1, m_firstAnswerTimeout);
    if (reply.kind == wire::Reply::Error) {
        // A refused resume token is of no further use; the next Open starts afresh. A full
        // server refuses the connection, not the session: it resumes on a later attempt.
        if (reply.error != wire::serverFullText())
            m_token.clear();
        failConnection(reply.error);
    }
    if (reply.kind != wire::Reply::Hello)
        failConnection(QStringLiteral("Сервер ответил не по протоколу"));
    if (reply.version != wire::kProtocolVersion)
        failConnection(QStringLiteral("Версия протокола сервера %1 не поддерживается (нужна %2)")
                           .arg(reply.version)
                           .arg(wire::kProtocolVersion));
}

void TSocketConnection::connectTls()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    if (!QSslSocket::supportsSsl())
        throw EConnectionError(QStringLiteral("Защищённое соединение (TLS) недоступно: не найдена библиотека OpenSSL"),
                               QSslSocket::sslLibraryBuildVersionString());
    const QString caFile = m_tlsCaFile.trimmed();
    if (!caFile.isEmpty()) {
        QFile file(caFile);
        if (!file.open(QIODevice::ReadOnly))
            throw EConnectionError(QStringLiteral("Не удалось прочитать файл сертификата ") + caFile + QStringLiteral(". ")
                                       + ui::FileErrorText(caFile, false),
                                   file.errorString());
        const QList<QSslCertificate> cas = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
        if (cas.isEmpty() || cas.first().isNull())
            throw EConnectionError(QStringLiteral("В файле ") + caFile
                                   + QStringLiteral(" нет сертификата в формате PEM"));
        // Only this file is trusted: a private CA, not every authority the system knows.
        config.setCaCertificates(cas);
    }
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    config.setProtocol(QSsl::TlsV1_2OrLater);
    auto *socket = new QSslSocket(this);
    socket->setSslConfiguration(config);
    m_socket = socket;
    // The host name (or address) typed in the settings is what the certificate must name.
    socket->connectToHostEncrypted(m_host.trimmed(), quint16(m_port));
}

void TSocketConnection::ensureOpen()
{
    if (m_socket && !Connected()) {
        // The server closed the connection since the last call. Quietly reopened only when
        // it went without a word and a session resumes (an idle logged-in connection);
        // otherwise the caller hears why. A bracket open on it is lost either way.
        QString words;
        m_reader.readFrom(*m_socket);
        QByteArray body;
        wire::Reply parting;
        if (m_reader.next(body) == wire::FrameReader::Ready
            && wire::decodeReply(body, wire::Limits::afterLogin(), parting, nullptr, nullptr)
            && parting.kind == wire::Reply::Error && parting.id == 0)
            words = parting.error;
        const bool quiet = words.isEmpty() && !m_token.isEmpty();
        dropSocket();
        if (!m_transactionLost && !quiet)
            throw EConnectionError(words.isEmpty() ? QStringLiteral("Сервер закрыл соединение") : words);
    }
    if (m_transactionLost)
        throw EConnectionError(kTransactionLost);
    Open();
}

void TSocketConnection::send(const wire::Request &req)
{
    QList<QByteArray> pieces;
    try {
        pieces = wire::encodeRequestFrame(req);
    } catch (const wire::EncodeError &e) {
        // A caller's mistake: nothing was sent, the connection stays as it was.
        throw Exception(QStringLiteral("Значение нельзя передать на сервер"), QString::fromUtf8(e.what()));
    }
    // Nothing, a password least of all, goes over a connection whose server was not verified.
    const auto *tls = qobject_cast<const QSslSocket *>(m_socket);
    if (m_tls && (!tls || !tls->isEncrypted()))
        failConnection(QStringLiteral("Соединение с сервером не защищено, данные не отправлены"));
    // An upload's content goes out as its own piece, straight from the caller's bytes: the
    // socket's buffer shares them, so the content is never copied into a frame.
    for (const QByteArray &piece : pieces) {
        if (m_socket->write(piece) != piece.size())
            lostConnection();
    }
    pieces.clear();
    QDeadlineTimer deadline(m_callTimeout > 0 ? m_callTimeout : -1);
    while (m_socket->bytesToWrite() > 0) {
        const qint64 before = m_socket->bytesToWrite();
        if (!waitForWritten(int(deadline.remainingTime()))) {
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                lostConnection();
            if (deadline.hasExpired())
                failConnection(QStringLiteral("Сервер не принимает данные дольше %1 с").arg(m_callTimeout / 1000.0));
        }
        if (m_socket->bytesToWrite() < before)
            deadline.setRemainingTime(m_callTimeout > 0 ? m_callTimeout : -1); // the timeout counts silence
    }
}

qint64 TSocketConnection::readBodyDirect(int ms)
{
#ifdef Q_OS_UNIX
    // Through the socket's own buffer the body would be copied once more on its way into the
    // frame (a tenth of a download's time); only while that buffer is empty, so the bytes stay
    // in order, and never under TLS, whose bytes on the socket are not the frame's.
    qint64 want = m_reader.pendingFrameSize();
    if (want < kDirectBodyBytes || m_socket->bytesAvailable() > 0 || qobject_cast<QSslSocket *>(m_socket))
        return -1;
    const int fd = int(m_socket->socketDescriptor());
    if (fd < 0)
        return -1;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, m_waitHook ? slice(ms) : ms);
    qint64 got = 0;
    if (ready > 0) {
        char *to = m_reader.bodyRoom(want);
        got = ::recv(fd, to, size_t(want), MSG_DONTWAIT);
        m_reader.commit(got);
        // Closed or broken: the socket finds out how, from the descriptor, for the caller.
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            m_socket->waitForReadyRead(0);
    }
    if (m_waitHook)
        callHook(WaitPhase::Answer);
    return qMax<qint64>(0, got);
#else
    Q_UNUSED(ms);
    return -1;
#endif
}

void TSocketConnection::lostConnection()
{
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError)
        failConnection(QStringLiteral("Сервер закрыл соединение"));
    failConnection(QStringLiteral("Связь с сервером прервалась. ") + ui::SocketErrorText(m_socket->error()),
                   m_socket->errorString());
}

wire::Reply TSocketConnection::receive(qint64 id, wire::ProviderSink *sink, int continuationColumns, int timeoutMs)
{
    const int timeout = timeoutMs < 0 ? m_callTimeout : timeoutMs;
    QDeadlineTimer deadline(timeout > 0 ? timeout : -1);
    for (;;) {
        QByteArray body;
        const wire::FrameReader::Status status = m_reader.next(body);
        if (status == wire::FrameReader::TooLarge)
            failConnection(QStringLiteral("Ответ сервера слишком велик"));
        if (status == wire::FrameReader::Ready) {
            wire::Reply reply;
            QString error;
            // The frame is handed over: a downloaded piece stays where it arrived.
            if (!wire::decodeReply(std::move(body), wire::Limits::afterLogin(), reply, sink, &error,
                                   continuationColumns))
                failConnection(QStringLiteral("Неверный ответ сервера"), error);
            // An error with id 0 is the server closing this connection.
            if (reply.kind == wire::Reply::Error && reply.id == 0 && id != 0)
                failConnection(reply.error);
            if (reply.id != id)
                failConnection(QStringLiteral("Сервер ответил не на тот запрос"));
            return reply;
        }
        if (m_socket->bytesAvailable() > 0) {
            m_reader.readFrom(*m_socket);
            deadline.setRemainingTime(timeout > 0 ? timeout : -1); // the timeout counts silence
            continue;
        }
        const qint64 direct = readBodyDirect(int(deadline.remainingTime()));
        if (direct > 0) {
            deadline.setRemainingTime(timeout > 0 ? timeout : -1);
            continue;
        }
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            lostConnection();
        if (deadline.hasExpired()) {
            if (id == 0)
                failConnection(QStringLiteral("Сервер %1:%2 принял соединение, но не ответил за %3 с")
                                   .arg(m_host.trimmed())
                                   .arg(m_port)
                                   .arg(timeout / 1000.0));
            failConnection(QStringLiteral("Сервер не ответил за %1 с").arg(timeout / 1000.0));
        }
        if (direct < 0)
            waitForRead(int(deadline.remainingTime()));
    }
}

void TSocketConnection::noteCall(const QString &method)
{
    if (sameName(method, u"BeginTruns"))
        m_inTransaction = true;
    else if (sameName(method, u"CommitTrans") || sameName(method, u"RollbackTrans"))
        m_inTransaction = false;
}

bool TSocketConnection::mayRelogin(const QString &method) const
{
    return m_sessionLost && !m_inRelogin && !m_inTransaction && !m_transactionLost
           && !sameName(method, u"DoLogin");
}

bool TSocketConnection::sessionGone(const Exception &e) const
{
    if (IsSessionEnd(e.Message()))
        return true;
    // Without a token (refused earlier) the server meets a logged-in user as a stranger.
    return m_loggedIn && dynamic_cast<const EServerError *>(&e) && e.Message() == wire::loginFirstText();
}

bool TSocketConnection::relogin()
{
    m_inRelogin = true;
    bool ok = false;
    try {
        ok = m_sessionLost();
    } catch (...) {
        ok = false;
    }
    m_inRelogin = false;
    return ok;
}

QVariant TSocketConnection::Call(const QString &method, QVariantList &args)
{
    refuseInsideHook();
    // Nothing of a call refused for an ended session was done, so it may run again as sent.
    const bool repeatable = mayRelogin(method);
    const QVariantList sent = repeatable ? args : QVariantList();
    try {
        return callOnce(method, args);
    } catch (const Exception &e) {
        if (!sessionGone(e))
            throw;
        m_token.clear(); // dead: a new login gives a new one
        if (!repeatable || !relogin())
            throw;
    }
    args = sent;
    return callOnce(method, args);
}

QVariant TSocketConnection::callOnce(const QString &method, QVariantList &args)
{
    ensureOpen();
    wire::Request req;
    req.kind = wire::Request::Call;
    req.id = m_nextId++;
    req.name = method;
    req.args = args;
    send(req);
    req.args.clear();
    // A commit that fails on the server has rolled back there as well.
    if (sameName(method, u"CommitTrans"))
        m_inTransaction = false;
    const wire::Reply reply = receive(req.id, nullptr);
    const QVariant result = resultOf(reply, args);
    if (!reply.session.isEmpty()) {
        m_token = reply.session;
        m_loggedIn = true;
    }
    noteCall(method);
    return result;
}

qint64 TSocketConnection::Post(const QString &method, const QVariantList &args)
{
    refuseInsideHook();
    // A connection reopened under a posted request would never bring its answer; and while
    // an answer is owed, bytes waiting on the socket are that answer, no sign of a close.
    if (m_posted == 0)
        ensureOpen();
    else if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        failConnection(QStringLiteral("Связь с сервером прервалась"));
    wire::Request req;
    req.kind = wire::Request::Call;
    req.id = m_nextId++;
    req.name = method;
    req.args = args;
    send(req);
    ++m_posted;
    return req.id;
}

QVariant TSocketConnection::Take(qint64 id, QVariantList &args)
{
    refuseInsideHook();
    if (!m_socket || m_posted <= 0) // dropped since the Post: its answer is gone
        failConnection(QStringLiteral("Связь с сервером прервалась"));
    const wire::Reply reply = receive(id, nullptr);
    --m_posted;
    return resultOf(reply, args);
}

QVariant TSocketConnection::resultOf(const wire::Reply &reply, QVariantList &args)
{
    if (reply.kind == wire::Reply::Error)
        throw EServerError(reply.error);
    if (reply.kind != wire::Reply::Result)
        failConnection(QStringLiteral("Сервер ответил не по протоколу"));
    const qsizetype n = qMin(args.size(), reply.args.size());
    for (qsizetype i = 0; i < n; ++i)
        args[i] = reply.args.at(i);
    return reply.result;
}

QVariant TSocketConnection::Call(const QString &method, const QVariantList &args)
{
    QVariantList copy = args;
    return Call(method, copy);
}

void TSocketConnection::ReadProvider(const QString &providerName, const QList<QPair<QString, QVariant>> &params,
                                     wire::ProviderSink &sink)
{
    refuseInsideHook();
    // A read refused for an ended session is refused before its first row.
    const bool repeatable = mayRelogin(providerName);
    try {
        readOnce(providerName, params, sink);
        return;
    } catch (const Exception &e) {
        if (!sessionGone(e))
            throw;
        m_token.clear(); // dead: a new login gives a new one
        if (!repeatable || !relogin())
            throw;
    }
    readOnce(providerName, params, sink);
}

void TSocketConnection::readOnce(const QString &providerName, const QList<QPair<QString, QVariant>> &params,
                                 wire::ProviderSink &sink)
{
    ensureOpen();
    wire::Request req;
    req.kind = wire::Request::Open;
    req.id = m_nextId++;
    req.name = providerName;
    req.params = params;
    send(req);
    wire::Reply reply = receive(req.id, &sink);
    for (;;) {
        if (reply.kind == wire::Reply::Error)
            throw EServerError(reply.error); // also after part of the rows: the answer is incomplete
        if (reply.kind != wire::Reply::Rows)
            failConnection(QStringLiteral("Сервер ответил не по протоколу"));
        if (!reply.more)
            return;
        const int columns = reply.columns;
        reply = receive(req.id, &sink, columns);
    }
}

void ServerBeginTrans(TSocketConnection &conn)
{
    conn.Call(QStringLiteral("BeginTruns"));
}

void ServerCommitTrans(TSocketConnection &conn)
{
    conn.Call(QStringLiteral("CommitTrans"));
}

void ServerRollbackTrans(TSocketConnection &conn)
{
    if (conn.m_transactionLost) {
        conn.m_transactionLost = false;
        return;
    }
    if (!conn.m_inTransaction)
        return;
    conn.m_inTransaction = false;
    conn.Call(QStringLiteral("RollbackTrans"));
}

namespace {
TSocketConnection &checked(TSocketConnection *conn)
{
    if (!conn)
        throw EConnectionError(QStringLiteral("Нет соединения с сервером"));
    return *conn;
}
} // namespace

void ServerBeginTrans(TSocketConnection *conn)
{
    ServerBeginTrans(checked(conn));
}

void ServerCommitTrans(TSocketConnection *conn)
{
    ServerCommitTrans(checked(conn));
}

void ServerRollbackTrans(TSocketConnection *conn)
{
    ServerRollbackTrans(checked(conn));
}
