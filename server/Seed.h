#pragma once
// The demo archive, built in code: businesses, users, dictionaries, counterparties and
// files with small generated contents.

#include <QSqlDatabase>

namespace srv {

struct SeedOptions
{
    int files = 300;           // a large archive for benchmarks: 100000
    int counterparties = 50;
    unsigned randomSeed = 20261213;
};

// Fills a migrated, empty database; throws ServerError when it already holds data.
void seedDemo(QSqlDatabase &db, const SeedOptions &options);

} // namespace srv
