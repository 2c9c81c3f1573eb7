/*
 * Post queues a call under the mutex and schedules RunPosted, which runs every call waiting by
 * then on this object's thread.
 */
#include "CPostedCalls.h"

CPostedCalls::CPostedCalls(QObject* parent)
    : QObject(parent)
{
}

void CPostedCalls::Post(std::function<void()> call)
{
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_calls.push_back(std::move(call));
    }
    QMetaObject::invokeMethod(this, "RunPosted", Qt::QueuedConnection);
}

void CPostedCalls::RunPosted()
{
    std::deque<std::function<void()>> calls;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        // The calls run outside the lock, so one may Post again without a deadlock.
        calls.swap(m_calls);
    }
    for (std::function<void()>& call : calls)
        call();
}
