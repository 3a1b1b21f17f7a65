#pragma once
// The system name of a file (CalcName): its business's file-name template with the links
// filled in from the record, made safe as a file name on any system. One routine for every
// writer of file records: the file card's save, the mail drop and the demo data.

#include <QDate>
#include <QString>

namespace srv {

// The texts that the template's links stand for: dictionary entries by their file text
// (entryFileText), the number as typed. Empty values expand to nothing.
struct FileNameLinks
{
    QDate docDate;    // "[Дата документа]", dd.MM.yyyy; invalid: none
    QString docNum;   // "[Номер документа]"
    QString docType;  // "[Тип документа]"
    QString workType; // "[Тематика]": the first kind of activity
    QString state;    // "[Статус]"
    QString buyer;    // "[Покупатель]"
    QString seller;   // "[Продавец]"
};

// An entry's text in file names: its file text, or its name when that is blank.
QString entryFileText(const QString &fileText, const QString &name);

// The name part of a Windows or Unix path: the text after the last "/", "\" or ":".
QString fileNamePart(const QString &path);

// The template expanded with the links, characters that file names cannot hold and control
// characters replaced by "_", blanks simplified, the extension of `origName` appended, the
// whole cut to kFileNameLimit keeping the extension. A null template gives a null string, and
// so does a template that expands to nothing.
QString calcFileName(const QString &nameTemplate, const FileNameLinks &links, const QString &origName);

inline constexpr int kFileNameLimit = 255;

} // namespace srv
