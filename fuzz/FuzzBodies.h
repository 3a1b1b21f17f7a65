#pragma once
// The bodies of the fuzz targets: plain functions over bytes, so that the libFuzzer entry
// points (fuzz_*.cpp, built only with DORIPLAN_FUZZ) and tst_fuzz_replay (the normal build)
// run the same code. A broken invariant prints what broke and aborts: libFuzzer keeps the
// input, and the replay test fails.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace fuzzbodies {

using Body = void (*)(const uint8_t *data, size_t size);

struct Target
{
    const char *name; // also the folder of its stored inputs under tests/fuzz/
    Body body;
};

// Once per process, before any body: a widget application on the offscreen platform (the
// grid's columns live in a widget) unless one exists.
void init();

// Stream of request frames in chunks the input chooses; see FuzzBodies.cpp for the layout.
void wireServer(const uint8_t *data, size_t size);
// One reply body, decoded into the dataset's loading path and into the variant sink.
void wireClient(const uint8_t *data, size_t size);
// A dataset filter text over fields of every type.
void datasetFilter(const uint8_t *data, size_t size);
// First byte picks the column (text, number, date, multi-value); the rest is the cell's text.
void gridFilterRow(const uint8_t *data, size_t size);
// An ini file's bytes.
void iniReader(const uint8_t *data, size_t size);
// The file list's condition text: byte 0 even, the text; odd, a builder's text made from the
// input (see FuzzBodies.cpp).
void extSql(const uint8_t *data, size_t size);
// A .msg file's bytes, opened and walked through the message interface.
void msgReader(const uint8_t *data, size_t size);
// An .eml mail's bytes, opened and walked through the message interface.
void emlReader(const uint8_t *data, size_t size);

const QList<Target> &targets();

// The seed inputs of a target, made from the documented examples: file name -> bytes.
QList<QPair<QString, QByteArray>> seeds(const QString &target);

} // namespace fuzzbodies
