#pragma once
// Writers take SQLite's write lock in the order they asked for it. SQLite's own busy wait
// lets every waiter sleep and retry, so under many writers one of them can keep losing the
// lock to newer ones until its timeout is gone; the gate queues them first come, first
// served, and only the writer at its head runs BEGIN IMMEDIATE.

#include <QtGlobal>

#include <condition_variable>
#include <list>
#include <mutex>

namespace srv {

class WriteGate
{
public:
    // The writer waits at most `timeoutMs` for its turn (negative: for ever); false when the
    // time ran out, and it is then out of the queue.
    bool enter(int timeoutMs);
    bool enter() { return enter(timeoutMs); }
    void leave();
    int waiting() const;
    bool held() const;

    int timeoutMs = 10000; // the server sets its busy timeout here

private:
    struct Waiter
    {
        bool admitted = false;
    };
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_held = false;
    std::list<Waiter *> m_queue;
};

// One writer's turn, given back on every way out.
class GateTurn
{
public:
    GateTurn() = default;
    ~GateTurn() { release(); }
    GateTurn(const GateTurn &) = delete;
    GateTurn &operator=(const GateTurn &) = delete;
    // No gate (a handler called outside a server) needs no turn.
    bool take(WriteGate *gate)
    {
        release();
        if (gate && !gate->enter())
            return false;
        m_gate = gate;
        return true;
    }
    void release()
    {
        if (m_gate)
            m_gate->leave();
        m_gate = nullptr;
    }

private:
    WriteGate *m_gate = nullptr;
};

} // namespace srv
