/*
 * Reduces a file name to the form the archive keeps: only its file-name part, with control
 * characters, format characters and unpaired surrogate halves each turned into "_". When nothing
 * usable is left it falls back to a name built from the id, and it caps the length. A surrogate
 * pair is judged as one code point, and shortening keeps a short extension without splitting a
 * pair.
 */
#include "StoredName.h"

#include "FileNames.h"

namespace base {

namespace {
// Longer suffixes are no file type: keeping them would leave too little of the name.
constexpr int kMaxExtension = 32;

bool unsafe(QChar c)
{
    const QChar::Category cat = c.category();
    return cat == QChar::Other_Control || cat == QChar::Other_Format;
}

// The first n units of s, not ending inside a surrogate pair.
QString leftWhole(const QString &s, qsizetype n)
{
    // For n = 3 with a high surrogate at unit 2, two units are kept rather than half a pair.
    if (n > 0 && n < s.size() && s.at(n - 1).isHighSurrogate())
        --n;
    return s.left(qMax<qsizetype>(0, n));
}
} // namespace

QString storedFileName(const QString &name, qint64 id)
{
    // An empty but non-null name goes on through the cleaning and ends as "Файл_<id>".
    if (name.isNull())
        return QString();
    const QString part = FileNamePart(name);
    QString out;
    out.reserve(qMin<qsizetype>(part.size(), kStoredNameLimit + 2));
    for (qsizetype i = 0; i < part.size(); ++i) {
        const QChar c = part.at(i);
        if (c.isHighSurrogate() && i + 1 < part.size() && part.at(i + 1).isLowSurrogate()) {
            const char32_t ucs = QChar::surrogateToUcs4(c, part.at(i + 1));
            const QChar::Category cat = QChar::category(ucs);
            if (cat == QChar::Other_Control || cat == QChar::Other_Format) {
                out += u'_';
            } else {
                out += c;
                out += part.at(i + 1);
            }
            ++i;
        } else if (c.isSurrogate() || unsafe(c)) {
            out += u'_';
        } else {
            out += c;
        }
    }
    if (out.isEmpty() || out == u"." || out == u"..")
        return QStringLiteral("Файл_%1").arg(id);
    if (out.size() <= kStoredNameLimit)
        return out;
    const qsizetype dot = out.lastIndexOf(u'.');
    const qsizetype extLen = dot < 0 ? -1 : out.size() - dot - 1;
    // A 300-unit name ending in ".pdf" keeps 251 units of its base, the dot and "pdf": 255 in all.
    // A name with no dot, with its only dot first, or with an extension over 32 units is cut
    // plainly at 255.
    if (dot > 0 && extLen > 0 && extLen <= kMaxExtension)
        return leftWhole(out.left(dot), kStoredNameLimit - extLen - 1) + out.mid(dot);
    return leftWhole(out, kStoredNameLimit);
}

} // namespace base
