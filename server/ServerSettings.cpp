#include "ServerSettings.h"

#include <QStringList>

#include <limits>
#include <variant>

namespace srv {

namespace {

struct Tunable
{
    const char *name;
    std::variant<int ServerSettings::*, qint64 ServerSettings::*> field;
    qint64 min;
    qint64 max;
};

constexpr qint64 kIntMax = std::numeric_limits<int>::max();
constexpr qint64 kBig = std::numeric_limits<qint64>::max() / 4;

const Tunable kTunables[] = {
    {"partialFrameTimeoutMs", &ServerSettings::partialFrameTimeoutMs, 0, kIntMax},
    {"loginTimeoutMs", &ServerSettings::loginTimeoutMs, 0, kIntMax},
    {"sessionIdleMs", &ServerSettings::sessionIdleMs, 1000, kBig},
    {"loginDelayMs", &ServerSettings::loginDelayMs, 0, 600000},
    {"maxLoginDelayMs", &ServerSettings::maxLoginDelayMs, 0, 600000},
    {"maxLoginFailures", &ServerSettings::maxLoginFailures, 1, 1000},
    {"maxConnections", &ServerSettings::maxConnections, 1, 1000000},
    {"maxConnectionsPerUser", &ServerSettings::maxConnectionsPerUser, 1, 1000000},
    {"busyTimeoutMs", &ServerSettings::busyTimeoutMs, 0, 600000},
    {"dbCacheMiB", &ServerSettings::dbCacheMiB, 1, 65536},
    {"dbHeapLimitMiB", &ServerSettings::dbHeapLimitMiB, 0, 1048576},
    {"dbMmapMiB", &ServerSettings::dbMmapMiB, 0, 1048576},
    {"maxPendingOutput", &ServerSettings::maxPendingOutput, 64 * 1024, kBig},
    {"maxAnonymousConnections", &ServerSettings::maxAnonymousConnections, 1, 1000000},
    {"maxAnonymousPerAddress", &ServerSettings::maxAnonymousPerAddress, 1, 1000000},
    {"loginSilenceMs", &ServerSettings::loginSilenceMs, 0, kIntMax},
    {"loggedInIdleMs", &ServerSettings::loggedInIdleMs, 0, kBig},
    {"idleTransactionMs", &ServerSettings::idleTransactionMs, 0, kIntMax},
    {"bracketFrameLimit", &ServerSettings::bracketFrameLimit, 0, kBig},
    {"frameDeadlineFloorMs", &ServerSettings::frameDeadlineFloorMs, 0, kIntMax},
    {"frameMinBytesPerSecond", &ServerSettings::frameMinBytesPerSecond, 1, kBig},
    {"maxRequestValues", &ServerSettings::maxRequestValues, 1, kBig},
    {"maxRequestBytes", &ServerSettings::maxRequestBytes, 1024, kBig},
    {"requestBudgetBytes", &ServerSettings::requestBudgetBytes, 0, kBig},
    {"loginNameFailuresBeforeLock", &ServerSettings::loginNameFailuresBeforeLock, 1, 1000000},
    {"loginNameLockMs", &ServerSettings::loginNameLockMs, 0, kIntMax},
    {"loginAddressDelayMaxMs", &ServerSettings::loginAddressDelayMaxMs, 0, 600000},
    {"loginFailureMemoryMs", &ServerSettings::loginFailureMemoryMs, 0, kIntMax},
    {"loginLogIntervalMs", &ServerSettings::loginLogIntervalMs, 1000, kIntMax},
    {"maxPasswordLength", &ServerSettings::maxPasswordLength, 8, 16384}, // a login frame carries about 21,000
};

} // namespace

bool applyTuning(ServerSettings &settings, const QString &text, QString *error)
{
    ServerSettings tuned = settings;
    QStringList items;
    for (const QString &part : text.split(QLatin1Char(',')))
        if (!part.trimmed().isEmpty())
            items << part.trimmed();
    if (items.isEmpty()) {
        *error = QStringLiteral("не указано ни одной настройки (имя=значение через запятую)");
        return false;
    }
    for (const QString &item : items) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        const QString name = item.left(eq).trimmed();
        const Tunable *found = nullptr;
        for (const Tunable &t : kTunables)
            if (name == QLatin1String(t.name))
                found = &t;
        if (eq < 0 || !found) {
            *error = QStringLiteral("неизвестная настройка «%1»").arg(eq < 0 ? item.trimmed() : name);
            return false;
        }
        bool ok = false;
        const qint64 v = item.mid(eq + 1).trimmed().toLongLong(&ok);
        if (!ok || v < found->min || v > found->max) {
            *error = QStringLiteral("%1: нужно целое число от %2 до %3").arg(name).arg(found->min).arg(found->max);
            return false;
        }
        std::visit([&](auto member) { tuned.*member = decltype(tuned.*member)(v); }, found->field);
    }
    settings = tuned;
    return true;
}

QString tuningText(const ServerSettings &settings)
{
    QStringList out;
    for (const Tunable &t : kTunables)
        std::visit([&](auto member) { out << QStringLiteral("%1=%2").arg(QLatin1String(t.name)).arg(settings.*member); },
                   t.field);
    return out.join(QLatin1Char(','));
}

} // namespace srv
