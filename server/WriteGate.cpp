/*
 * Grants one writer's turn at a time, in arrival order: enter takes a free gate with an empty
 * queue at once, or queues a Waiter on its own stack until leave marks it admitted; leave hands
 * the turn to the head rather than clearing m_held.
 */
#include "WriteGate.h"

#include <chrono>

namespace srv {

bool WriteGate::enter(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    if (!m_held && m_queue.empty()) {
        m_held = true;
        return true;
    }
    Waiter me;
    m_queue.push_back(&me);
    const auto admitted = [&me] { return me.admitted; };
    if (timeoutMs < 0) {
        m_cv.wait(lock, admitted);
        return true;
    }
    if (m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), admitted))
        return true;
    // The predicate was still false under the lock, so this waiter was never admitted; it must
    // leave the queue before its stack slot goes away.
    m_queue.remove(&me);
    return false;
}

void WriteGate::leave()
{
    std::lock_guard lock(m_mutex);
    if (m_queue.empty()) {
        m_held = false;
        return;
    }
    // The turn passes straight to the oldest waiter, so no newcomer slips in between.
    m_queue.front()->admitted = true;
    m_queue.pop_front();
    m_cv.notify_all();
}

int WriteGate::waiting() const
{
    std::lock_guard lock(m_mutex);
    return int(m_queue.size());
}

bool WriteGate::held() const
{
    std::lock_guard lock(m_mutex);
    return m_held;
}

} // namespace srv
