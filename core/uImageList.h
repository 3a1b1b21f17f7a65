#pragma once
// The shared image list DM.ilImage: 44 small icons at fixed indices, because tool bars,
// menus, tabs and trees of every window name their images by number.

#include <QIcon>
#include <QList>

// Indices that the windows name.
inline constexpr int IMG_OBJTYPE = 3;        // affiliations
inline constexpr int IMG_EXTPARAMS = 5;
inline constexpr int IMG_COUNTERPARTY = 6;
inline constexpr int IMG_USERS = 7;
inline constexpr int IMG_USERGROUPS = 8;
inline constexpr int IMG_CURRENCY = 9;
inline constexpr int IMG_DOCTYPE = 11;
inline constexpr int IMG_BUSINESS = 12;
inline constexpr int IMG_WORKTYPE = 13;
inline constexpr int IMG_DOCSTATE = 14;
inline constexpr int IMG_EDIT = 15;
inline constexpr int IMG_ADD = 16;
inline constexpr int IMG_DELETE = 17;
inline constexpr int IMG_REFRESH = 18;
inline constexpr int IMG_DICTIONARIES = 19;
inline constexpr int IMG_ARCHIVE = 21;
inline constexpr int IMG_FILTER = 22;
inline constexpr int IMG_TREE = 23;
inline constexpr int IMG_SHOW_FILTERS = 24;
inline constexpr int IMG_HIDE_FILTERS = 25;
inline constexpr int IMG_FIELD_NODE = 29;
inline constexpr int IMG_VALUE_NODE = 30;
inline constexpr int IMG_UPLOAD = 33;
inline constexpr int IMG_FILE_COPY = 36;
inline constexpr int IMG_EXCEL = 38;
inline constexpr int IMG_GRID_SETUP = 39;
inline constexpr int IMG_NOTEPAD = 40;
inline constexpr int IMG_FILE_BUFFER = 41;
inline constexpr int IMG_DATA_TO_BUFFER = 43;

inline constexpr int IMAGE_LIST_COUNT = 44;

// The 44 icons, each drawn here (no font glyph, no desktop theme), so that every command
// shows its own picture on any machine. Needs a QGuiApplication.
QList<QIcon> CreateImageList();

// The program's own icon, set for the application at start so that every window carries it.
QIcon ApplicationIcon();

// Fills DM->ilImage when it is still empty.
void EnsureImageList();

// The icon at that index of DM->ilImage; a null icon for -1 or an index out of range.
QIcon ImageAt(int index);
