#pragma once
// The server's log lines (category "doriplan.server"), caught while a test looks at them:
// from the catcher's construction to its end, in any thread.

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

#include <utility>

class ServerLogCatcher
{
public:
    ServerLogCatcher()
    {
        take();
        s_previous = qInstallMessageHandler(&ServerLogCatcher::handle);
    }
    ~ServerLogCatcher() { qInstallMessageHandler(s_previous); }
    ServerLogCatcher(const ServerLogCatcher &) = delete;
    ServerLogCatcher &operator=(const ServerLogCatcher &) = delete;

    // The lines caught so far; the catcher starts afresh.
    static QStringList take()
    {
        QMutexLocker lock(&s_mutex);
        return std::exchange(s_lines, {});
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (context.category && QByteArrayView(context.category) == "doriplan.server") {
            QMutexLocker lock(&s_mutex);
            s_lines << text;
        }
        if (s_previous)
            s_previous(type, context, text);
    }

    static inline QMutex s_mutex;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};
