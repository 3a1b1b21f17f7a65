#pragma once
// Column storage of a dataset (internal): one typed vector per field, a null bitmap, and
// texts as UTF-8 in a per-column arena of blocks. A record is an index into the columns; it keeps
// that index for life (deleted records are left in place), which is what bookmarks use.
// The arena only grows, so cells with the same text may share its bytes: while loading, a
// text seen a few rows before is not stored again (names repeat a lot in a file list).

#include "TField.h"

#include <QByteArrayView>
#include <QVariant>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace dsimpl {

enum class Kind : uint8_t {
    Int,   // integer family, exact decimal (scaled), date-times (wall-clock milliseconds)
    Float, // double
    Bool,
    Text,  // strings, memos, blobs: bytes in the arena
};

Kind kindOf(TFieldType t);

class Column
{
public:
    explicit Column(TFieldType t);

    TFieldType type() const { return m_type; }
    Kind kind() const { return m_kind; }
    int rows() const { return m_rows; }

    bool isNull(int r) const { return (m_nulls[size_t(r) >> 6] >> (r & 63)) & 1; }
    int64_t i(int r) const { return m_ints[size_t(r)]; }
    double f(int r) const { return m_floats[size_t(r)]; }
    bool b(int r) const { return m_bools[size_t(r)] != 0; }
    QByteArrayView text(int r) const
    {
        const uint32_t len = m_len[size_t(r)];
        return len ? QByteArrayView(at(m_off[size_t(r)]), qsizetype(len)) : QByteArrayView("", 0);
    }

    // Loading: one value per row, in row order.
    void pushNull();
    void pushInt(int64_t v);
    void pushFloat(double v);
    void pushBool(bool v);
    void pushText(QByteArrayView utf8);
    void push(const QVariant &canonical); // a value already in the field's type

    QVariant get(int r) const;                  // in the field's type; invalid for Null
    void set(int r, const QVariant &canonical); // replaces one cell
    void clear();
    void squeeze(); // drops spare capacity (and the loading cache) after a load
    size_t bytes() const; // heap held, capacity included

private:
    // Texts live in blocks that never move: a growing column copies no text, so a load's
    // peak is what it holds plus one block's spare room. An offset names a place in a range
    // of 4 GiB cut into slots; a block starts at a slot's beginning and spans one or more.
    static constexpr int kSlotShift = 18; // 256 KiB
    static constexpr uint32_t kSlotMask = (uint32_t(1) << kSlotShift) - 1;
    const char *at(uint32_t off) const { return m_slot[off >> kSlotShift] + (off & kSlotMask); }
    void grow(bool null);
    uint32_t append(QByteArrayView bytes); // throws when the texts would pass 4 GiB
    size_t newBlock(size_t size, size_t atLeast); // at the frontier; its index
    void placeBlock(size_t index);

    TFieldType m_type;
    Kind m_kind;
    int m_rows = 0;
    std::vector<uint64_t> m_nulls;
    std::vector<int64_t> m_ints;
    std::vector<double> m_floats;
    std::vector<uint8_t> m_bools;
    std::vector<uint32_t> m_off; // a column's texts stay within 4 GiB
    std::vector<uint32_t> m_len;
    struct Free
    {
        void operator()(char *p) const { std::free(p); }
    };
    struct Block
    {
        std::unique_ptr<char, Free> data;
        size_t size = 0;
        uint64_t start = 0; // the offset of its first byte
    };
    std::vector<Block> m_blocks;
    std::vector<char *> m_slot; // the address of each slot's first byte
    uint64_t m_frontier = 0;    // the first slot no block has taken
    qsizetype m_cur = -1;       // the block that short texts fill
    uint64_t m_next = 0;        // where the next short text goes in it
    size_t m_room = 0;          // and the bytes left there
    // Loading only: a short text's hash picks a slot naming bytes already in the arena. The
    // slot keeps the hash and the place itself, so a miss rarely reads the arena at all.
    struct Recent
    {
        uint32_t hash = 0;
        uint32_t off = 0;
        uint32_t len = 0; // 0: empty slot (empty texts are not looked up)
    };
    std::vector<Recent> m_recent;
};

// Hands the pages the allocator keeps free back to the system, after a large load has
// freed its decoding buffers and the columns' growth copies.
void releaseFreeMemory();

} // namespace dsimpl
