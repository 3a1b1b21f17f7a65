#include "ui/SafeFileName.h"

#include "base/FileNames.h"

namespace ui {

namespace {

// An extension longer than this is no extension worth keeping: the name is cut as a whole.
constexpr int kMaxExtensionBytes = 40;

// Characters that would hide or reorder what the user reads: the direction overrides make
// "gpj.exe" look like "exe.jpg".
bool isInvisibleControl(char32_t c)
{
    return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

int utf8Bytes(char32_t c)
{
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// The longest prefix of `text` whose UTF-8 form fits in `budget` bytes, never splitting a
// character.
QString fitBytes(const QString &text, int budget)
{
    qsizetype end = 0;
    int used = 0;
    while (end < text.size()) {
        char32_t c = text.at(end).unicode();
        qsizetype len = 1;
        if (text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(end), text.at(end + 1));
            len = 2;
        }
        const int bytes = utf8Bytes(c);
        if (used + bytes > budget)
            break;
        used += bytes;
        end += len;
    }
    return text.left(end);
}

} // namespace

QString SafeFileName(const QString &name, int fallbackId)
{
    const QString tail = base::FileNamePart(name);

    QString clean;
    clean.reserve(tail.size());
    for (qsizetype i = 0; i < tail.size(); ++i) {
        const QChar ch = tail.at(i);
        if (ch.category() == QChar::Other_Control || isInvisibleControl(ch.unicode()))
            continue;
        clean += ch;
    }
    clean = clean.trimmed();

    bool onlyDots = true;
    for (const QChar ch : std::as_const(clean))
        onlyDots = onlyDots && ch == u'.';
    if (onlyDots) // also the empty name
        return QStringLiteral("Файл_") + QString::number(fallbackId);

    if (clean.toUtf8().size() <= kSafeFileNameMaxBytes)
        return clean;

    const qsizetype dot = clean.lastIndexOf(u'.');
    const QString ext = dot > 0 ? clean.mid(dot) : QString();
    const int extBytes = int(ext.toUtf8().size());
    if (ext.isEmpty() || extBytes > kMaxExtensionBytes)
        return fitBytes(clean, kSafeFileNameMaxBytes);
    return fitBytes(clean.left(dot), kSafeFileNameMaxBytes - extBytes) + ext;
}

} // namespace ui
