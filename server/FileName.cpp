#include "FileName.h"

#include <QStringView>

namespace srv {

namespace {

// Longer suffixes are no file type, and would leave too little room for the name.
constexpr int kMaxExtension = 32;

// The characters file names cannot hold on Windows, and the separators of every system.
bool forbidden(QChar c)
{
    if (QStringView(u"\\/:*?\"<>|").contains(c))
        return true;
    // Control characters, and the invisible format ones (bidirectional marks can make a name
    // read backwards: "...\u202Efdp.exe").
    const QChar::Category cat = c.category();
    return cat == QChar::Other_Control || cat == QChar::Other_Format;
}

// Every forbidden character (and a half of a surrogate pair) as "_", blanks simplified.
QString cleaned(const QString &s)
{
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
            out += c;
            out += s.at(++i);
        } else if (c.isSurrogate() || forbidden(c)) {
            out += u'_';
        } else {
            out += c;
        }
    }
    return out.simplified();
}

// One pass over the template, so that a value holding a link's text is not expanded again.
QString expanded(const QString &tmpl, const FileNameLinks &links)
{
    const QString date = links.docDate.isValid() ? links.docDate.toString(QStringLiteral("dd.MM.yyyy")) : QString();
    const std::pair<QStringView, const QString *> table[] = {
        {u"[Дата документа]", &date},      {u"[Номер документа]", &links.docNum},
        {u"[Тип документа]", &links.docType}, {u"[Тематика]", &links.workType},
        {u"[Статус]", &links.state},       {u"[Покупатель]", &links.buyer},
        {u"[Продавец]", &links.seller},
    };
    QString out;
    const QStringView t(tmpl);
    for (qsizetype i = 0; i < t.size();) {
        bool matched = false;
        if (t.at(i) == u'[') {
            for (const auto &link : table) {
                if (t.mid(i).startsWith(link.first)) {
                    out += *link.second;
                    i += link.first.size();
                    matched = true;
                    break;
                }
            }
        }
        if (!matched)
            out += t.at(i++);
    }
    return out;
}

QString extensionOf(const QString &origName)
{
    const QString name = fileNamePart(origName);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return QString();
    const QString ext = cleaned(name.mid(dot + 1));
    return ext.size() <= kMaxExtension ? ext : QString();
}

} // namespace

QString entryFileText(const QString &fileText, const QString &name)
{
    return fileText.trimmed().isEmpty() ? name : fileText;
}

QString fileNamePart(const QString &path)
{
    qsizetype cut = -1;
    for (QChar sep : {u'/', u'\\', u':'})
        cut = std::max(cut, path.lastIndexOf(sep));
    return path.mid(cut + 1);
}

QString calcFileName(const QString &nameTemplate, const FileNameLinks &links, const QString &origName)
{
    if (nameTemplate.isNull())
        return QString();
    QString base = cleaned(expanded(nameTemplate, links));
    const QString ext = extensionOf(origName);
    const qsizetype room = kFileNameLimit - (ext.isEmpty() ? 0 : ext.size() + 1);
    if (base.size() > room) {
        base.truncate(room);
        if (base.back().isHighSurrogate())
            base.chop(1);
        base = base.trimmed();
    }
    if (base.isEmpty())
        return QString(); // nothing to name the file by: the lists show its own name
    // "." and ".." name folders, and a name of dots alone is none on any system.
    if (base.count(u'.') == base.size())
        base = QStringLiteral("_");
    return ext.isEmpty() ? base : base + u'.' + ext;
}

} // namespace srv
