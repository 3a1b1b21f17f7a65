#include "shell/uImageList.h"

#include "core/uDM.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPixmap>
#include <QString>

namespace {

struct ImageSpec
{
    const char *theme; // freedesktop icon name, or nullptr
    const char *glyph; // UTF-8 text drawn on the fallback
    QRgb color;
};

// Index order is fixed: other windows name their images by these numbers.
constexpr ImageSpec kImages[IMAGE_LIST_COUNT] = {
    {nullptr, "+", 0x2e7d32},                       // 0 add
    {nullptr, "−", 0xc62828},                       // 1 remove
    {nullptr, "✓", 0x2e7d32},                       // 2 ok
    {nullptr, "П", 0x6a1b9a},                       // 3 affiliations
    {nullptr, "i", 0x1565c0},                       // 4 information
    {nullptr, "Д", 0x00838f},                       // 5 extra parameters
    {nullptr, "Ю", 0x283593},                       // 6 counterparties
    {"system-users", "U", 0x4e342e},                // 7 users
    {nullptr, "G", 0x5d4037},                       // 8 user groups
    {nullptr, "₽", 0x9e9d24},                       // 9 currencies
    {nullptr, "?", 0x757575},                       // 10
    {nullptr, "Т", 0xef6c00},                       // 11 document types
    {nullptr, "Б", 0x1565c0},                       // 12 businesses
    {nullptr, "В", 0x558b2f},                       // 13 kinds of activity
    {nullptr, "С", 0xad1457},                       // 14 document states
    {"document-edit", "✎", 0x1565c0},              // 15 edit
    {"document-new", "*", 0x2e7d32},                // 16 new
    {"edit-delete", "✕", 0xc62828},                 // 17 delete
    {"view-refresh", "↻", 0x00695c},                // 18 refresh
    {"accessories-dictionary", "С", 0x37474f},      // 19 dictionaries
    {nullptr, "≡", 0x546e7a},                       // 20 list
    {"folder", "А", 0x8d6e63},                      // 21 archive
    {nullptr, "Ф", 0x0277bd},                       // 22 filter page
    {nullptr, "⌥", 0x0277bd},                       // 23 tree page
    {"go-next", "»", 0x455a64},                     // 24 show filters
    {"go-previous", "«", 0x455a64},                 // 25 hide filters
    {"edit-find", "⌕", 0x37474f},                   // 26 find
    {"document-save", "S", 0x1565c0},               // 27 save
    {"document-open", "O", 0xf9a825},               // 28 open
    {nullptr, "■", 0x1976d2},                       // 29 field node
    {nullptr, "□", 0x43a047},                       // 30 value node
    {"mail-message", "@", 0x6d4c41},                // 31 mail
    {"mail-attachment", "⎘", 0x6d4c41},             // 32 attachment
    {"document-import", "↑", 0x2e7d32},             // 33 upload a file
    {"document-export", "↓", 0x1565c0},             // 34 download
    {"document-print", "P", 0x424242},              // 35 print
    {"edit-copy", "⧉", 0x1565c0},                   // 36 copy a file
    {"edit-paste", "⎗", 0x1565c0},                  // 37 paste
    {"x-office-spreadsheet", "X", 0x1b5e20},        // 38 Excel export
    {"preferences-system", "⚙", 0x455a64},          // 39 table settings
    {"accessories-text-editor", "Н", 0xf57f17},     // 40 notepad
    {"edit-paste", "Б", 0xe65100},                  // 41 file buffer
    {"dialog-information", "!", 0xff8f00},          // 42 attention
    {"edit-copy", "→", 0xe65100},                   // 43 data to the buffer
};

QIcon drawn(const ImageSpec &image)
{
    QIcon icon;
    for (int size : {16, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor color = QColor::fromRgb(image.color);
        p.setPen(color.darker(130));
        p.setBrush(color);
        const qreal m = size / 16.0;
        p.drawRoundedRect(QRectF(0.5 * m, 0.5 * m, size - m, size - m), 3 * m, 3 * m);
        QFont font;
        font.setPixelSize(int(11 * m));
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QString::fromUtf8(image.glyph));
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

QList<QIcon> CreateImageList()
{
    QList<QIcon> list;
    list.reserve(IMAGE_LIST_COUNT);
    for (const ImageSpec &image : kImages) {
        const QIcon fallback = drawn(image);
        list.append(image.theme ? QIcon::fromTheme(QString::fromLatin1(image.theme), fallback) : fallback);
    }
    return list;
}

void EnsureImageList()
{
    if (DM && DM->ilImage.isEmpty())
        DM->ilImage = CreateImageList();
}

QIcon ImageAt(int index)
{
    if (!DM || index < 0 || index >= DM->ilImage.size())
        return QIcon();
    return DM->ilImage.at(index);
}
