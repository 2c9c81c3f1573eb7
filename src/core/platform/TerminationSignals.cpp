/*
 * Catches SIGINT, SIGTERM and SIGHUP for one live instance at a time. The constructor claims the
 * shared wakeup slot and installs the handler. The handler records the first signal and signals
 * that wakeup. The destructor restores the saved handlers before freeing the slot. Only the
 * instance that installed the handler reads the shared record.
 */
#include "TerminationSignals.h"

#include <array>
#include <atomic>
#include <csignal>

namespace battsim {

namespace {

constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};

// What the handler touches: lock-free atomics and the wakeup's write.
std::atomic<CWakeup*> g_wakeup{nullptr};
std::atomic<int> g_received{0};
std::array<struct sigaction, kSignals.size()> g_previous{};

static_assert(std::atomic<CWakeup*>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler may use only lock-free atomics");

void OnTerminationSignal(int signal)
{
    int none = 0;
    // The exchange succeeds only while nothing is recorded, so a later signal never replaces the
    // first.
    g_received.compare_exchange_strong(none, signal);
    if (CWakeup* wakeup = g_wakeup.load())
        wakeup->Signal();
}

} // namespace

CTerminationSignals::CTerminationSignals()
{
    CWakeup* none = nullptr;
    if (!g_wakeup.compare_exchange_strong(none, &m_wakeup))
        return; // another instance has the signals
    m_bInstalled = true;
    // Cleared before the handlers go in, so a signal recorded under an earlier instance is not
    // reported again.
    g_received = 0;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        struct sigaction action {};
        action.sa_handler = OnTerminationSignal;
        sigemptyset(&action.sa_mask);
        // SA_RESTART makes interrupted system calls resume rather than fail with EINTR.
        action.sa_flags = SA_RESTART;
        sigaction(kSignals[i], &action, &g_previous[i]);
    }
}

CTerminationSignals::~CTerminationSignals()
{
    if (!m_bInstalled)
        return;
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        sigaction(kSignals[i], &g_previous[i], nullptr);
    g_wakeup = nullptr;
}

int CTerminationSignals::Received() const
{
    return m_bInstalled ? g_received.load() : 0;
}

int CTerminationSignals::ExitStatus() const
{
    const int signal = Received();
    // For example, SIGINT (2) gives 130.
    return signal == 0 ? 0 : 128 + signal;
}

} // namespace battsim
