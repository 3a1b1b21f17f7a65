#include "Log.h"

Q_LOGGING_CATEGORY(lcServer, "doriplan.server")

namespace srv {

QString printable(QStringView text, int maxLength)
{
    QString out;
    out.reserve(qMin<qsizetype>(text.size(), maxLength) + 1);
    for (QChar c : text) {
        if (out.size() >= maxLength) {
            out += QChar(0x2026);
            break;
        }
        out += (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format
                || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
                   ? QChar(u'?')
                   : c;
    }
    return out;
}

} // namespace srv
