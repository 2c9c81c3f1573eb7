#pragma once

#include <chrono>

namespace battsim {

// Tells when a simulator has gone too long without a progress line: the
// quiet limit of its run, counted from the start and again from each
// progress line. Used on the thread that waits for the simulator.
class CQuietWatch final
{
public:
    using Clock = std::chrono::steady_clock;

    // A zero `limit` never expires.
    explicit CQuietWatch(std::chrono::milliseconds limit, Clock::time_point start = Clock::now());

    // A progress line came.
    void Heard(Clock::time_point now = Clock::now());
    // Whether the limit has passed since the start or the last progress line.
    bool Expired(Clock::time_point now = Clock::now()) const;

private:
    std::chrono::milliseconds m_limit;
    Clock::time_point m_lastHeard;
};

} // namespace battsim
