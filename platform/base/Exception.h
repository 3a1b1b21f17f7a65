#pragma once
// The exception family of the client. Every failure that reaches a window is an
// Exception with a user-facing message; EAbort cancels an operation silently.

#include <QByteArray>
#include <QString>

#include <exception>

class Exception : public std::exception
{
public:
    explicit Exception(QString message, QString detail = QString())
        : m_message(std::move(message)), m_detail(std::move(detail)), m_utf8(m_message.toUtf8())
    {
    }
    const QString &Message() const { return m_message; }
    // The operating system's own text behind the failure: it goes to the error log only,
    // since it is not in the user's language.
    const QString &Detail() const { return m_detail; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QString m_detail;
    QByteArray m_utf8;
};

// Cancels the running operation without a log line or a message.
class EAbort : public Exception
{
public:
    EAbort() : Exception(QStringLiteral("Operation aborted")) {}
};

// Misuse of a dataset: unknown field, malformed filter, editing a closed dataset...
class EDatabaseError : public Exception
{
public:
    using Exception::Exception;
};

// The connection could not be opened, broke, or a call timed out.
class EConnectionError : public Exception
{
public:
    using Exception::Exception;
};

// The server answered a call or a provider read with an error; the text is the server's.
class EServerError : public Exception
{
public:
    using Exception::Exception;
};
