#include "dictionaries/frEForm.h"

#include "core/uDM.h"
#include "dictionaries/frNS.h"
#include "dictionaries/frUnDict.h"
#include "dictionaries/frUsers.h"
#include "dictionaries/WrapTabBar.h"
#include "core/uImageList.h"
#include "core/WindowRoutines.h"

#include "dataset/TClientDataSet.h"
#include "dataset/TField.h"
#include "dataset/TParam.h"

#include <QAction>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

#include <memory>

namespace {

constexpr const char *kTagProperty = "Tag";

struct KindInfo
{
    const char16_t *caption;
    int image;
};
// Kinds 1 to 10: the fixed caption and image of their tab.
constexpr KindInfo kKinds[10] = {
    {u"Бизнес", IMG_BUSINESS},
    {u"Валюта", IMG_CURRENCY},
    {u"Юр. лица", IMG_COUNTERPARTY},
    {u"Принадлежности", IMG_OBJTYPE},
    {u"Тип документов", IMG_DOCTYPE},
    {u"Виды деятельности", IMG_WORKTYPE},
    {u"Состояние документа", IMG_DOCSTATE},
    {u"Пользователи", IMG_USERS},
    {u"Группы пользователей", IMG_USERGROUPS},
    {u"Доп. параметры", IMG_EXTPARAMS},
};

// The order of the tabs; 9 and 10 never get one.
constexpr int kTabOrder[] = {4, 3, 5, 6, 7, 1, 2, 8, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                             21, 22, 23, 24, 25, 26, 27, 28, 29, 30};

bool isDictionaryKind(int k)
{
    return (k >= 2 && k <= 7) || (k >= 10 && k <= 30);
}

class TDictPageControl : public QTabWidget
{
public:
    explicit TDictPageControl(QWidget *parent) : QTabWidget(parent)
    {
        // Tabs down the left edge that wrap into further columns: every tab shows at once.
        auto *bar = new TWrapTabBar(this);
        bar->setObjectName(QStringLiteral("sPageControl2TabBar"));
        setTabBar(bar);
        setTabPosition(QTabWidget::West);
        setUsesScrollButtons(false);
        setIconSize(QSize(16, 16));
    }
};

} // namespace

// ---- TEObj ----------------------------------------------------------------------------------

TEObj::TEObj(quint8 kind) : Kind(kind)
{
    if (kind >= 1 && kind <= 10)
        Caption = QString::fromUtf16(kKinds[kind - 1].caption);
}

// ---- TfEForm --------------------------------------------------------------------------------

TfEForm::TfEForm(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("fEForm1"));
    sPageControl2 = new TDictPageControl(this);
    sPageControl2->setObjectName(QStringLiteral("sPageControl2"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sPageControl2);
    // A tab the user opens: a failure is shown and logged, the tab stays without a list and
    // the next opening tries again.
    connect(sPageControl2, &QTabWidget::currentChanged, this, [this](int) {
        Guard(this, [this] { sPageControl2Change(); });
    });
}

TfEForm::~TfEForm()
{
    // The tabs go with this frame; none of them may open a list on the way out.
    disconnect(sPageControl2, nullptr, this, nullptr);
    SendMainFormMessage(QString());
}

int TfEForm::PageKind(const QWidget *page)
{
    return page ? page->property(kTagProperty).toInt() : 0;
}

QWidget *TfEForm::pageOfKind(int kind) const
{
    for (int i = 0; i < sPageControl2->count(); ++i)
        if (PageKind(sPageControl2->widget(i)) == kind)
            return sPageControl2->widget(i);
    return nullptr;
}

void TfEForm::InitDictionaries(const TSelectedObj &Rec, TDictKindSet kindSet)
{
    KindSet = kindSet;
    // The businesses do not depend on a business; every other window names its extra
    // dictionaries from the current business's rules.
    if (kindSet != DICT_KINDS_BUSINESSES) {
        TClientDataSet *ddd = DM->cdsDDD;
        ddd->Close();
        ddd->Params().ParamByName(QStringLiteral("@id_NS"))->SetValue(DM->GetCurrentNS());
        ddd->Params().ParamByName(QStringLiteral("@isInt"))->SetValue(QVariant());
        ddd->Open();
    }

    // Selecting tabs while they are built is no user's tab change: the first list is made
    // below, once, and its errors reach the caller.
    const QSignalBlocker block(sPageControl2);
    CreateDictionaryTabs();

    // The window opens all the same, on its first tab; the reason is kept for support.
    bool shown = false;
    LogOnFailure(QStringLiteral("Запись справочника не показана"), [&] { shown = ShowDictionaryRecord(Rec); });

    // A single tab needs no strip: its list fills the frame.
    sPageControl2->tabBar()->setVisible(sPageControl2->count() != 1);

    if (!shown || sPageControl2->currentIndex() < 0) {
        sPageControl2->setCurrentIndex(0);
        sPageControl2Change();
    }
}

void TfEForm::CreateDictionaryTabs()
{
    for (const int kind : kTabOrder)
        AddDictionaryTab(kind);
}

void TfEForm::AddDictionaryTab(int kind)
{
    // Kinds 9 and 10 have no list of their own.
    if (kind < 1 || kind > 30 || kind == 9 || kind == 10 || !(KindSet & (TDictKindSet(1) << kind)))
        return;
    if (pageOfKind(kind))
        return;

    QString caption;
    if (kind >= 11) {
        const int code = TDM::GetAttrKindCode(quint8(kind));
        const QString column = kind <= 20 ? QStringLiteral("Obj_Str") + QString::number(-code - 100)
                                          : QStringLiteral("Adv_Str") + QString::number(code - 5000);
        TClientDataSet *ddd = DM ? DM->cdsDDD : nullptr;
        if (ddd && ddd->Active() && ddd->Locate(QStringLiteral("ColName"), column, loCaseInsensitive)
            && ddd->FieldByName(QStringLiteral("isVisible"))->AsBoolean())
            caption = ddd->FieldByName(QStringLiteral("ParamName"))->AsString();
        // A parameter nobody named, or one hidden, has no dictionary to keep.
        if (caption.isEmpty())
            return;
    }

    TEObj obj{quint8(kind)};
    if (!caption.isEmpty())
        obj.Caption = caption;

    auto *page = new QWidget(sPageControl2);
    page->setObjectName(QStringLiteral("ts") + QString::number(kind));
    page->setProperty(kTagProperty, kind);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    const int image = DictionaryImageIndex(obj);
    page->setProperty("ImageIndex", image);
    // A tab caption takes "&" for a shortcut mark; a parameter's name shows it as written.
    QString text = obj.Caption;
    text.replace(u'&', QStringLiteral("&&"));
    const int index = sPageControl2->addTab(page, ImageAt(image), text);
    sPageControl2->setTabToolTip(index, obj.Caption);
}

int TfEForm::DictionaryImageIndex(const TEObj &obj)
{
    return obj.Kind >= 1 && obj.Kind <= 10 ? kKinds[obj.Kind - 1].image : -1;
}

bool TfEForm::SelectDictionaryTab(int kind)
{
    for (int i = 0; i < sPageControl2->count(); ++i) {
        if (PageKind(sPageControl2->widget(i)) == kind) {
            const QSignalBlocker block(sPageControl2);
            sPageControl2->setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

bool TfEForm::ShowDictionaryRecord(const TSelectedObj &Rec)
{
    const int k = Rec.Kind;
    if (!(isDictionaryKind(k) || k == 1 || k == 8) || !SelectDictionaryTab(k))
        return false;
    // The list of a tab that was never open is made first, as the tab change makes it (and
    // reads it); one made before is read again.
    const bool made = (k == 1 && NSFrame) || (k == 8 && UsersFrame);
    sPageControl2Change();
    if (k == 1) {
        if (made)
            NSFrame->LoadData();
    } else if (k == 8) {
        if (made)
            UsersFrame->LoadData();
    } else if (TfUnDict *frame = FindUnDictFrame(k)) {
        frame->LocateObj(Rec.Id.toInt());
    }
    return true;
}

TfUnDict *TfEForm::FindUnDictFrame(int kind) const
{
    const QList<TfUnDict *> frames = sPageControl2->findChildren<TfUnDict *>();
    for (TfUnDict *frame : frames)
        if (frame->Tag() == kind)
            return frame;
    return nullptr;
}

void TfEForm::sPageControl2Change()
{
    QWidget *page = sPageControl2->currentWidget();
    if (!page)
        return;
    const int k = PageKind(page);
    if (isDictionaryKind(k)) {
        if (TfUnDict *frame = FindUnDictFrame(k)) {
            frame->RefreshIfNSChanged();
            return;
        }
        // Made for the page, so that the window holding it names its stored layout.
        TfUnDict *frame = TfUnDict::CreateFor(page, TDM::GetAttrKindCode(quint8(k)));
        frame->setObjectName(QStringLiteral("xFrame_") + QString::number(k));
        frame->SetTag(k);
        page->layout()->addWidget(frame);
        frame->show();
        // The window is active already: its new list gets the main window's grid items now
        // rather than at the window's next activation.
        if (GetOwnerForm(this) && GetOwnerForm(this)->property("Tag").toInt() == GRID_MENUS_TAG)
            routines::AddGridMenus(frame);
        return;
    }
    // The businesses and users lists are made and read once; a failed read leaves the tab
    // without a list, and its next opening tries again.
    if (k == 1 && !NSFrame) {
        auto frame = std::make_unique<TfNS>(page);
        page->layout()->addWidget(frame.get());
        frame->LoadData();
        frame->show();
        NSFrame = frame.release();
    } else if (k == 8 && !UsersFrame) {
        auto frame = std::make_unique<TfUsers>(page);
        page->layout()->addWidget(frame.get());
        frame->LoadData();
        frame->show();
        UsersFrame = frame.release();
    }
}

void TfEForm::RefreshActiveDictionary()
{
    const int k = PageKind(sPageControl2->currentWidget());
    // A businesses or users tab does not depend on the business.
    if (TfUnDict *frame = FindUnDictFrame(k))
        frame->aRefresh->trigger();
}
