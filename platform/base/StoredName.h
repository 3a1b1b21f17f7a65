#pragma once
// The one form of a file's original name as the archive keeps and shows it. The server
// cleans every name it stores with it; the client shows names stored before that rule with
// it too, so a list never carries a path, a control or a direction character.

#include <QString>

namespace base {

inline constexpr int kStoredNameLimit = 255;

// The part after the last "/", "\" or ":"; control (Cc) and format (Cf) characters and
// halves of surrogate pairs replaced by "_"; "." and ".." and an empty result become
// "Файл_<id>"; at most kStoredNameLimit characters, shortened before the extension so that
// the extension stays. A null name stays null (no name was given).
QString storedFileName(const QString &name, qint64 id);

} // namespace base
