/*
 * Watches the termination signals' wakeup descriptor and runs the given callback on this object's
 * thread once it becomes readable.
 */
#include "CTerminationWatcher.h"

#include <QSocketNotifier>

#include <unistd.h>

CTerminationWatcher::CTerminationWatcher(std::function<void()> onTermination, QObject* parent)
    : QObject(parent)
    , m_fnOnTermination(std::move(onTermination))
{
    const int fd = m_signals.Wakeup().Fd();
    // With a negative descriptor no notifier is made, so the callback is never called.
    if (fd < 0)
        return;
    m_pNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_pNotifier.get(), &QSocketNotifier::activated, this, [this, fd] {
        char buffer[64];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        if (m_fnOnTermination)
            m_fnOnTermination();
    });
}

CTerminationWatcher::~CTerminationWatcher() = default;
