#pragma once
// The one routine that turns a file name from elsewhere (the server, a mail, a drop) into a
// bare name that stays inside the folder it is joined to. Every place that writes such a
// name into a folder of ours goes through it.

#include <QString>

namespace ui {

// The longest safe name in UTF-8 bytes: room is left for a stamp or counter within the
// file system's 255.
inline constexpr int kSafeFileNameMaxBytes = 200;

// The part after the last "/", "\" or ":", without control characters and without blanks
// at either end; at most kSafeFileNameMaxBytes bytes in UTF-8, shortened before its
// extension so the extension is kept. A name that is empty or only dots after that (".",
// "..", "...") becomes "Файл_<fallbackId>".
QString SafeFileName(const QString &name, int fallbackId);

} // namespace ui
