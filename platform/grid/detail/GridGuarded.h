#pragma once
// The grid's net around a user's action: an error of the dataset is reported, never thrown
// through a Qt frame. Private to the grid.

#include "grid/TDBGridEh.h"

#include "base/Exception.h"

template <class F>
bool TDBGridEh::guarded(F &&f)
{
    try {
        f();
        return true;
    } catch (const EAbort &) {
    } catch (const Exception &e) {
        reportError(e.Message());
    } catch (const std::exception &e) {
        reportError(QString::fromUtf8(e.what()));
    } catch (...) {
        reportError(QStringLiteral("Неизвестная ошибка"));
    }
    return false;
}
