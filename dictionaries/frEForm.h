#pragma once
// The workspace frame of the dictionaries window: one tab per dictionary kind of a kind set,
// down the left edge, and on each tab the list of that dictionary, made when the tab is first
// opened. The tabs and their captions are fixed when the window opens.

#include "core/foMyFunc.h"

#include <QString>
#include <QWidget>

class QTabWidget;
class TfNS;
class TfUnDict;
class TfUsers;

// A set of dictionary kinds: bit k set when kind k belongs to it.
using TDictKindSet = quint32;
// Kinds 2 to 7 and 10 to 30: the dictionaries window.
inline constexpr TDictKindSet DICT_KINDS_DICTIONARIES = 0x7FFFFCFC;
// Kind 8 (users) and kind 1 (businesses): windows of their own.
inline constexpr TDictKindSet DICT_KINDS_USERS = 0x100;
inline constexpr TDictKindSet DICT_KINDS_BUSINESSES = 0x2;

// What a tab is built from: its kind and caption (the fixed caption of kinds 1 to 10, empty
// for the extra dictionaries, whose caption is their parameter's name).
class TEObj
{
public:
    explicit TEObj(quint8 kind);
    quint8 Kind = 0;
    QString Caption;
};

class TfEForm : public QWidget
{
    Q_OBJECT
public:
    explicit TfEForm(QWidget *parent);
    // Clears the main window's status text, which the lists on the tabs may have set.
    ~TfEForm() override;

    // Builds the tabs of the kind set (reading the business's column naming rules first,
    // unless the set is the businesses only), moves to the record when it names a tab, else
    // opens the first tab. Every error reaches the caller.
    void InitDictionaries(const TSelectedObj &Rec, TDictKindSet kindSet);
    // After a business change: the list on the open tab is read again at once; the others
    // follow when they are next opened.
    void RefreshActiveDictionary();

    // The tabs of KindSet in the order 4, 3, 5, 6, 7, 1, 2, 8, 11..30.
    void CreateDictionaryTabs();
    // A tab for the kind, unless it is outside KindSet, already there, or an extra
    // dictionary whose naming rule is missing, hidden or unnamed.
    void AddDictionaryTab(int kind);
    // The image of kinds 1 to 10; -1 (none) for the others.
    static int DictionaryImageIndex(const TEObj &obj);
    // The tab of that kind becomes the open one; false when there is none. The tab change
    // does not run for it.
    bool SelectDictionaryTab(int kind);
    // Opens the record's tab, makes its list (as the tab change does) and moves it to the
    // record's id (kinds 1 and 8: the list is read); false for a kind without a tab (kind 0
    // included). Errors reach the caller.
    bool ShowDictionaryRecord(const TSelectedObj &Rec);
    // The list frame of the kind (its Tag), or none.
    TfUnDict *FindUnDictFrame(int kind) const;
    // The tab change: the open tab's list is made on its first opening and read for the
    // current business; after that it is read again only when the business changed.
    // Errors reach the caller (the page control's own signal runs it under Guard).
    void sPageControl2Change();

    // The kind of a tab page (its "Tag"); 0 for none.
    static int PageKind(const QWidget *page);

    TDictKindSet KindSet = 0;
    QTabWidget *sPageControl2 = nullptr;
    // The lists of the businesses and users tabs: none until the tab is first opened.
    TfNS *NSFrame = nullptr;
    TfUsers *UsersFrame = nullptr;

private:
    QWidget *pageOfKind(int kind) const;
};
