/*
 * Reports from the run's worker are wrapped as closures, pushed onto a mutex-guarded deque and
 * paired one to one with a queued call of RunPosted, so the GUI thread runs them one at a time in
 * the order they were pushed. Each report method only builds its closure and hands it to Post.
 */
#include "CRunBridge.h"

#include <QMetaObject>

#include <memory>

CRunBridge::CRunBridge(Handlers handlers, QObject* parent)
    : QObject(parent)
    , m_handlers(std::move(handlers))
{
}

void CRunBridge::Post(std::function<void()> call)
{
    {
        const std::lock_guard<std::mutex> hold(m_postedLock);
        m_posted.push_back(std::move(call));
    }
    // One queued RunPosted per pushed call. Each RunPosted pops one entry, so the queue drains in
    // push order.
    QMetaObject::invokeMethod(this, &CRunBridge::RunPosted, Qt::QueuedConnection);
}

void CRunBridge::RunPosted()
{
    std::function<void()> call;
    {
        const std::lock_guard<std::mutex> hold(m_postedLock);
        // An empty queue just returns.
        if (m_posted.empty())
            return;
        call = std::move(m_posted.front());
        m_posted.pop_front();
    }
    // The call runs after the lock is let go, so a handler that posts again does not wait on
    // m_postedLock.
    call();
}

void CRunBridge::ShowProgress()
{
    Post([this] { m_handlers.showProgress(); });
}

void CRunBridge::SetWindowEnabled(bool enabled)
{
    Post([this, enabled] { m_handlers.setWindowEnabled(enabled); });
}

void CRunBridge::ShowResult(battsim::CResultSeries series)
{
    // std::function needs a copyable callable, so the series is moved into a shared_ptr rather
    // than captured by value. The handler gets it by reference and may move out of it.
    auto shared = std::make_shared<battsim::CResultSeries>(std::move(series));
    Post([this, shared] { m_handlers.showResult(*shared); });
}

void CRunBridge::HideProgress()
{
    Post([this] { m_handlers.hideProgress(); });
}

void CRunBridge::ShowSimulatedTime(double simulatedSeconds)
{
    // simulatedTime is optional. Without it nothing is queued for these reports.
    if (m_handlers.simulatedTime)
        Post([this, simulatedSeconds] { m_handlers.simulatedTime(simulatedSeconds); });
}

void CRunBridge::Finished(const battsim::RunOutcome& outcome)
{
    Post([this, outcome] { m_handlers.finished(outcome); });
}
