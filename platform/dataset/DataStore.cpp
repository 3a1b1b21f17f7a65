/*
 * Implements the column store: each push appends to the one value vector the column's kind
 * selects, and grow() then extends the null bitmap and the row count, so it must come last in
 * every push. Texts are copied into an arena of malloc'd blocks and addressed by 32-bit offsets;
 * placeBlock maps each 256 KiB slot of that offset range to an address, newBlock claims slots at
 * the frontier, and append fills the current block. While loading, pushText reuses the bytes of a
 * recently seen short text. squeeze afterwards trims spare capacity and drops that cache.
 */
#include "DataStore.h"

#include "base/Exception.h"

#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace dsimpl {

// Types not listed fall to Int, the date-times and the exact decimal included, so get and set must
// switch on the exact type to tell apart what this kind holds.
Kind kindOf(TFieldType t)
{
    switch (t) {
    case ftFloat:
        return Kind::Float;
    case ftBoolean:
        return Kind::Bool;
    case ftString:
    case ftMemo:
    case ftBlob:
    case ftUnknown:
        return Kind::Text;
    default:
        return Kind::Int;
    }
}

Column::Column(TFieldType t) : m_type(t), m_kind(kindOf(t)) {}

// Null bits live 64 to a word: a new zeroed word is pushed when the row index is a multiple of 64,
// so row 70 lands in word 1, bit 6. Only null rows set a bit. The value vector must already have
// grown, since this bumps m_rows.
void Column::grow(bool null)
{
    const size_t r = size_t(m_rows);
    if ((r & 63) == 0)
        m_nulls.push_back(0);
    if (null)
        m_nulls[r >> 6] |= uint64_t(1) << (r & 63);
    ++m_rows;
}

// Stores a placeholder so the value vector keeps step with the row count; a text's zero offset and
// length read back as an empty view through text().
void Column::pushNull()
{
    switch (m_kind) {
    case Kind::Int: m_ints.push_back(0); break;
    case Kind::Float: m_floats.push_back(0); break;
    case Kind::Bool: m_bools.push_back(0); break;
    case Kind::Text:
        m_off.push_back(0);
        m_len.push_back(0);
        break;
    }
    grow(true);
}

// The caller picks the push that matches the column's kind: only that vector grows alongside
// m_rows.
void Column::pushInt(int64_t v)
{
    m_ints.push_back(v);
    grow(false);
}

void Column::pushFloat(double v)
{
    m_floats.push_back(v);
    grow(false);
}

void Column::pushBool(bool v)
{
    m_bools.push_back(v ? 1 : 0);
    grow(false);
}

namespace {
// A power of two so that masking the hash with kRecentSlots - 1 picks a slot.
constexpr size_t kRecentSlots = 4096; // a power of two
constexpr qsizetype kRecentMaxLength = 256;

// Eight bytes a step: byte by byte, the hash was two fifths of storing a loaded text. It only
// picks a slot; a match is still checked byte for byte.
uint32_t textHash(QByteArrayView t)
{
    // The seed takes in the length, because the tail is zero-padded: without it "ab" and "ab"
    // followed by a zero byte would hash alike.
    constexpr uint64_t kMul = 0xff51afd7ed558ccdull;
    const char *p = t.data();
    size_t n = size_t(t.size());
    uint64_t h = 0x9e3779b97f4a7c15ull ^ n;
    uint64_t w;
    for (; n >= 8; p += 8, n -= 8) {
        std::memcpy(&w, p, 8);
        h = (h ^ w) * kMul;
        h ^= h >> 32;
    }
    // The last one to seven bytes go into a zeroed word.
    if (n > 0) {
        w = 0;
        std::memcpy(&w, p, n);
        h = (h ^ w) * kMul;
    }
    h *= 0xc4ceb9fe1a85ec53ull;
    return uint32_t(h >> 32);
}
} // namespace

namespace {
constexpr size_t kFirstBlock = 4096;  // blocks double from here up to one slot
constexpr size_t kOwnBlock = 64 * 1024; // a text this long gets a block of its own
} // namespace

// Points each slot the block covers at its part of the block: a 600 KiB block starting at slot 3
// covers (614400 + 262143) >> 18 = 3 slots, which get the block's bytes 0, 262144 and 524288. The
// slot table only grows.
void Column::placeBlock(size_t index)
{
    const Block &b = m_blocks[index];
    const size_t first = size_t(b.start >> kSlotShift);
    const size_t count = (b.size + kSlotMask) >> kSlotShift;
    if (m_slot.size() < first + count)
        m_slot.resize(first + count);
    for (size_t j = 0; j < count; ++j)
        m_slot[first + j] = b.data.get() + (j << kSlotShift);
}

// Throws when even the minimum would pass the 32-bit offset range. Otherwise the size is at least
// atLeast and is clipped to the room left below UINT32_MAX.
size_t Column::newBlock(size_t size, size_t atLeast)
{
    if (m_frontier + atLeast > uint64_t(UINT32_MAX))
        throw EDatabaseError(QStringLiteral("Value too long"));
    size = size_t(qMin<uint64_t>(qMax(size, atLeast), uint64_t(UINT32_MAX) - m_frontier));
    char *p = static_cast<char *>(std::malloc(size));
    if (!p)
        throw std::bad_alloc();
    Block b;
    b.data.reset(p);
    b.size = size;
    b.start = m_frontier;
    m_blocks.push_back(std::move(b));
    placeBlock(m_blocks.size() - 1);
    // The frontier moves past the block, rounded up to a slot boundary, so every block starts a
    // slot: a 4096-byte first block at 0 moves it to 262144.
    m_frontier = (m_frontier + size + kSlotMask) & ~uint64_t(kSlotMask);
    return m_blocks.size() - 1;
}

// Returns the text's offset. An empty text gives 0 and touches no block, which works because
// text() reads nothing for a zero length.
uint32_t Column::append(QByteArrayView bytes)
{
    const size_t n = size_t(bytes.size());
    if (n == 0)
        return 0; // an empty text reads no bytes
    // A text of 64 KiB or more gets its own block and leaves m_cur alone. A shorter one that does
    // not fit opens a new current block, twice the last one and at most one slot: 4096, 8192, and
    // so on up to 262144. The old block's spare room is given up.
    if (n > m_room) {
        if (n >= kOwnBlock) {
            // A long text beside the current block, which keeps its room for the short ones.
            const Block &b = m_blocks[newBlock(n, n)];
            memcpy(b.data.get(), bytes.data(), n);
            return uint32_t(b.start);
        }
        const size_t size = m_cur < 0 ? kFirstBlock : qMin<size_t>(size_t(kSlotMask) + 1, 2 * m_blocks[size_t(m_cur)].size);
        m_cur = qsizetype(newBlock(size, n));
        m_next = m_blocks[size_t(m_cur)].start;
        m_room = m_blocks[size_t(m_cur)].size;
    }
    const uint32_t off = uint32_t(m_next);
    // Fits because n <= m_room here; the slot lookup turns the offset back into an address.
    memcpy(m_slot[off >> kSlotShift] + (off & kSlotMask), bytes.data(), n);
    m_next += n;
    m_room -= n;
    return off;
}

// A slot remembers the last short text that hashed to it. On a hit the row takes the stored offset
// and length, so repeated names share arena bytes; on a miss the new text takes the slot over.
void Column::pushText(QByteArrayView utf8)
{
    Recent *slot = nullptr;
    if (!utf8.isEmpty() && utf8.size() <= kRecentMaxLength) {
        if (m_recent.empty())
            m_recent.resize(kRecentSlots);
        const uint32_t h = textHash(utf8);
        slot = &m_recent[h & (kRecentSlots - 1)];
        // The arena only grows, so the bytes a slot names never change under it.
        if (slot->hash == h && slot->len == uint32_t(utf8.size())
            && memcmp(at(slot->off), utf8.data(), size_t(utf8.size())) == 0) {
            m_off.push_back(slot->off);
            m_len.push_back(slot->len);
            grow(false);
            return;
        }
        slot->hash = h;
    }
    const uint32_t off = append(utf8);
    if (slot) {
        slot->off = off;
        slot->len = uint32_t(utf8.size());
    }
    m_off.push_back(off);
    m_len.push_back(uint32_t(utf8.size()));
    grow(false);
}

// Pushes a null placeholder and overwrites it through set, so conversions live in one place; an
// invalid variant leaves the row null. This path does not consult the recent-text cache.
void Column::push(const QVariant &v)
{
    pushNull();
    if (v.isValid())
        set(m_rows - 1, v);
}

// Switches on the exact type: the Int kind holds integers, scaled decimals and wall-clock
// milliseconds, each turned back into its own variant type. Smallint, integer, word and
// auto-increment values come back as int.
QVariant Column::get(int r) const
{
    if (isNull(r))
        return QVariant();
    switch (m_type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
        return int(i(r));
    case ftLargeint:
        return qint64(i(r));
    case ftBoolean:
        return b(r);
    case ftFloat:
        return f(r);
    case ftBCD:
        return QVariant::fromValue(Decimal::fromScaled(i(r)));
    case ftDate:
    case ftTime:
    case ftDateTime:
        return wire::fromWallMsecs(i(r));
    case ftBlob:
        return text(r).toByteArray();
    case ftString:
    case ftMemo:
    case ftUnknown:
        return QString::fromUtf8(text(r));
    }
    return QVariant();
}

// A null only sets the bit and leaves the old value behind it. A text is appended anew (a byte
// array as it is, anything else as UTF-8) and the row points at the new bytes.
void Column::set(int r, const QVariant &v)
{
    const size_t k = size_t(r);
    const uint64_t bit = uint64_t(1) << (r & 63);
    if (!v.isValid()) {
        m_nulls[k >> 6] |= bit;
        return;
    }
    if (m_kind == Kind::Text) {
        // The old bytes stay in the arena: edits are few, and a reload starts afresh.
        const QByteArray bytes = v.typeId() == QMetaType::QByteArray ? v.toByteArray() : v.toString().toUtf8();
        m_off[k] = append(bytes);
        m_len[k] = uint32_t(bytes.size());
        m_nulls[k >> 6] &= ~bit;
        return;
    }
    m_nulls[k >> 6] &= ~bit;
    switch (m_type) {
    case ftBoolean:
        m_bools[k] = v.toBool() ? 1 : 0;
        break;
    case ftFloat:
        m_floats[k] = v.toDouble();
        break;
    case ftBCD:
        m_ints[k] = v.value<Decimal>().scaled;
        break;
    case ftDate:
    case ftTime:
    case ftDateTime:
        m_ints[k] = wire::wallMsecs(v.toDateTime());
        break;
    default:
        m_ints[k] = v.toLongLong();
        break;
    }
}

// A fresh column of the same type frees every block through its deleter and drops the cache.
void Column::clear()
{
    *this = Column(m_type);
}

// Vectors count by capacity and the arena by block sizes, so the spare room in blocks is counted
// too.
size_t Column::bytes() const
{
    size_t arena = m_blocks.capacity() * sizeof(Block) + m_slot.capacity() * sizeof(char *);
    for (const Block &b : m_blocks)
        arena += b.size;
    return m_nulls.capacity() * sizeof(uint64_t) + m_ints.capacity() * sizeof(int64_t)
           + m_floats.capacity() * sizeof(double) + m_bools.capacity() + m_off.capacity() * sizeof(uint32_t)
           + m_len.capacity() * sizeof(uint32_t) + arena + m_recent.capacity() * sizeof(Recent);
}

// malloc_trim exists only in glibc; elsewhere this does nothing.
void releaseFreeMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void Column::squeeze()
{
    // Shrinks only when capacity passes size by more than an eighth: a vector of 800 holding 901
    // or more.
    auto fit = [](auto &vec) {
        if (vec.capacity() > vec.size() + vec.size() / 8)
            vec.shrink_to_fit();
    };
    fit(m_nulls);
    fit(m_ints);
    fit(m_floats);
    fit(m_bools);
    fit(m_off);
    fit(m_len);
    if (m_room > 0 && m_cur >= 0) {
        // The current block gives back its spare room (in place, as a rule); it always
        // holds a text, since a block is made for one.
        Block &b = m_blocks[size_t(m_cur)];
        const size_t used = b.size - m_room;
        // realloc may move the block, so its slots are placed again; when it fails, the block
        // stays as it was. m_room becomes 0 either way, so the next short text opens a new block.
        if (char *p = static_cast<char *>(std::realloc(b.data.get(), used))) {
            (void)b.data.release();
            b.data.reset(p);
            b.size = used;
            placeBlock(size_t(m_cur));
        }
        m_room = 0;
    }
    fit(m_blocks);
    std::vector<Recent>().swap(m_recent); // "= {}" would empty it and keep its slots
}

} // namespace dsimpl
