#pragma once
// The local time zone named once for the process.

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

namespace base {

// With TZ unset the C library looks at /etc/localtime again for every local date-time;
// naming it once keeps large lists and exports from paying that per value. The client does
// this first thing, and so do the benchmarks that measure it.
inline void nameLocalTimeZone()
{
    if (!qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", QByteArrayLiteral(":/etc/localtime"));
        tzset();
    }
}

} // namespace base
