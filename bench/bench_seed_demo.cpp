// Builds a large demo archive (100,000 files by default) and reports how long it took.
// Run by hand: bench_seed_demo [files] [path]; without a path the archive goes to a
// temporary folder and is removed afterwards, with one it is kept there.
#include "base/TimeZone.h"
#include "Registry.h"
#include "Seed.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char **argv)
{
    base::nameLocalTimeZone(); // as the client does
    QCoreApplication app(argc, argv);
    srv::SeedOptions options;
    options.files = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;

    QTemporaryDir dir;
    const QString path = argc > 2 ? QString::fromLocal8Bit(argv[2]) : dir.filePath(QStringLiteral("bench.sqlite"));
    if (QFileInfo::exists(path)) {
        std::fprintf(stderr, "seed-demo: %s exists already\n", qPrintable(path));
        return 1;
    }
    int rc = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench"));
        db.setDatabaseName(path);
        if (!db.open())
            return 1;
        QSqlQuery(db).exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        QSqlQuery(db).exec(QStringLiteral("PRAGMA foreign_keys=ON"));
        QElapsedTimer t;
        t.start();
        try {
            srv::seedDemo(db, options);
            std::printf("seed-demo: %d files, %d counterparties in %.2f s, database %.1f MiB\n", options.files,
                        options.counterparties, double(t.elapsed()) / 1000.0,
                        double(QFileInfo(path).size()) / (1024.0 * 1024.0));
        } catch (const srv::ServerError &e) {
            std::fprintf(stderr, "seed-demo failed: %s\n", qPrintable(e.text()));
            rc = 1;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));
    return rc;
}
