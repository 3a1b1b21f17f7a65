#pragma once
// The wait cursor as a guard: it is restored whatever way the scope is left.

#include <Qt>

namespace ui {

class WaitCursor
{
public:
    explicit WaitCursor(Qt::CursorShape shape = Qt::WaitCursor);
    ~WaitCursor();
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
    void restore(); // restores early; the destructor then does nothing

private:
    bool m_active = false;
};

} // namespace ui
