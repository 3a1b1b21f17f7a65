#pragma once
// The clipboard: plain text, and lists of files the way file managers exchange them.
// Without a GUI application every call does nothing (reads give empty results).

#include <QString>
#include <QStringList>

namespace ui {

void SetClipboardText(const QString &text);
QString ClipboardText();

// Local files as "text/uri-list" (with the paths as text too) and as the desktop's
// "copy" list, so a file manager can paste them.
void SetClipboardFiles(const QStringList &paths);
// Local files on the clipboard, from the URL list or the desktop's copy list; empty when none.
QStringList ClipboardFiles();

} // namespace ui
