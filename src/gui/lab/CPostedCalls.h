#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

// Calls handed over from worker threads to run on this object's thread, in
// the order they came, through one queued invocation per call posted. The
// calls may let the object that owns this one go only later
// (deleteLater), never at once: the loop that runs them still needs it.
// Calls still waiting when it goes are dropped.
class CPostedCalls final : public QObject
{
    Q_OBJECT

public:
    explicit CPostedCalls(QObject* parent);

    // Thread-safe.
    void Post(std::function<void()> call);

private:
    Q_INVOKABLE void RunPosted();

    std::mutex m_lock;
    std::deque<std::function<void()>> m_calls;
};
