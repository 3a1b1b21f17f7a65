#pragma once
// The data module's attribute buffer (mdOperBuff: one file record's attributes to paste into
// a card) and recent-object list (mdClipBrd with the value menus it fills), and the count of
// the server's file buffer.

#include "core/DMTransfer.h"

#include <QString>

#include <functional>

class QAction;
class QMenu;
class TDataSet;
class TRxMemoryData;

class TDMBuffer : public TDMTransfer
{
public:
    TRxMemoryData *mdOperBuff = nullptr; // the attribute buffer; owned by the data module
    TRxMemoryData *mdClipBrd = nullptr;  // the recent-object list; owned by the data module
    QString OperBuffHint;

    // mdOperBuff is closed (empty) or holds one file record; only then may a card paste.
    // Every copy closes it and rebuilds its fields from the source; a failed copy leaves it
    // closed. The file list's current row; nothing for a closed or empty list.
    void CopyFileListToOperBuff(TDataSet *fileList);
    // A card's record (cdsFileProp), posted first when it is being edited; a refused post
    // leaves the buffer as it was.
    void CopyFilePropToOperBuff(TDataSet *fileProp);
    // Into a card's record: every field the buffer also has (Null included) but id_File and
    // OrigName, posted; then CalcName emptied and posted. False, and nothing changed, while
    // the buffer is closed.
    bool PasteOperBuff(TDataSet *fileProp);
    // mdOperBuff's after-post event: OperBuffHint := OperBuffHintText(dataSet).
    void mdOperBuffAfterPost(TDataSet *dataSet);
    // "<u>Данные в буфере</u>", then "<br>" CR LF "label: value" per non-Null field of ten,
    // most values bold; values HTML-escaped.
    static QString OperBuffHintText(const TDataSet *buff);

    // A value menu's click: the item clicked; its Tag is data().toInt(). Exceptions are
    // handled by the application's handler.
    using TClipBrdClick = std::function<void(QAction *)>;
    // The newest entry goes first; at most three per (ObjType, ItemType); a known entry keeps
    // its place. ItemType 1: chosen in a picker; 0: put aside with "Добавить в буфер".
    void AddToClipBrd(quint8 ObjType, int id_obj, const QString &ObjName, int ItemType);
    // Keeps the menu's first two items, then the entries of ObjType picked (ItemType 1), a
    // separator (Tag -1) always, the entries put aside (ItemType 0). Entry items show the
    // name as written (a "&" or a name "-" stays text); ClipBrdItemName gives it back.
    void FillClipBrdMenu(quint8 ObjType, QMenu *Menu, const TClipBrdClick &OnClick);
    // Appends an item owned by the menu; the caption "-" makes a separator. Tag in data().
    static QAction *AddClipBrdMenuItem(QMenu *Menu, const QString &Caption, int Tag, const TClipBrdClick &OnClick);
    // The entry's name of a recent-object item (else the item's text).
    static QString ClipBrdItemName(const QAction *item);
    static constexpr const char *ClipBrdNameProperty = "ObjName";

    // VX_BuffCnt, then the main window's link and BuffCountChanged. Errors reach the caller.
    void RefreshBuffCount();
    static QString BuffLinkText(int count); // the link text for a count ("" for 0)

protected:
    TDMBuffer() = default;
    ~TDMBuffer() = default;
    // The count RefreshBuffCount read: the data module signals it.
    virtual void buffCountRead(int count) = 0;

private:
    void CopyToOperBuff(TDataSet *source, bool onlyCurrent);
};
