#pragma once
// The parts of a file name as the client reads them, whatever system the name came from.

#include <QString>

namespace base {

// The file-name part: the text after the last "/", "\" or ":".
inline QString FileNamePart(const QString &name)
{
    qsizetype cut = -1;
    for (const QChar sep : {u'/', u'\\', u':'})
        cut = qMax(cut, name.lastIndexOf(sep));
    return name.mid(cut + 1);
}

// The extension of the file-name part with its point, as written; "" when it has none (a
// name that ends with its point has none either: "." would be found in every mask).
inline QString FileExtension(const QString &name)
{
    const QString part = FileNamePart(name);
    const qsizetype dot = part.lastIndexOf(u'.');
    return dot < 0 || dot == part.size() - 1 ? QString() : part.mid(dot);
}

} // namespace base
