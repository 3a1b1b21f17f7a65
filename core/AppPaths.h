#pragma once
// Where the program keeps its files: the ini file and "Error.log" live beside the program.
// One routine each, so what is read and what is written are always the same file.

#include <QString>

namespace app {

QString ProgramDir();   // the program's folder, with a trailing '/'
QString IniFileName();  // the program's folder + program name + ".ini"
QString LogFileName();  // the program's folder + "Error.log"

// The application title.
inline constexpr char16_t kApplicationTitle[] = u"Дориплан";

// Tests point the program's folder elsewhere (empty: the real one again).
void SetProgramDirForTests(const QString &dir);

} // namespace app
