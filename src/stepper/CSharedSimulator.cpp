#include "CSharedSimulator.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstring>
#include <string_view>
#include <unistd.h>

namespace battsim {

namespace {

// The names a point's values go by: as saved (.save v(aa) i(vsense)) or as
// the simulator names the node and the branch.
constexpr std::string_view kColumnNames[3][2] = {
    {"time", "time"}, {"v(aa)", "aa"}, {"i(vsense)", "vsense#branch"}};

// The library says a line of its standard error as "stderr TEXT".
constexpr std::string_view kErrorPrefix = "stderr ";

// What the library says on its standard error each time a `stop`
// condition halts the transient: the stepper's own doing, not the
// simulator's words on the run.
bool IsHaltNote(std::string_view line)
{
    constexpr std::string_view kInterrupted = "simulation interrupted";
    return line.find("condition met: stop") != std::string_view::npos || line == "doAnalyses: pause requested"
        || (line.size() >= kInterrupted.size() && line.substr(line.size() - kInterrupted.size()) == kInterrupted);
}

// How long a start may go without the background thread ever running
// before it is taken for one that never began.
constexpr auto kLongestStart = std::chrono::seconds(2);

void WriteLine(std::string_view text)
{
    std::string line(text);
    line += '\n';
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written <= 0)
            return;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

CSharedSimulator& Self(void* self)
{
    return *static_cast<CSharedSimulator*>(self);
}

} // namespace

CSharedSimulator::CSharedSimulator(PointSink sink)
    : m_sink(std::move(sink))
{
    // No status callback: the run's progress comes from its points.
    ngSpice_Init(&CSharedSimulator::OnText, nullptr, &CSharedSimulator::OnExit, &CSharedSimulator::OnData,
                 &CSharedSimulator::OnInitData, &CSharedSimulator::OnThread, this);
}

CSharedSimulator::~CSharedSimulator() = default;

bool CSharedSimulator::Load(const std::string& netlistPath)
{
    return Command("source " + netlistPath) && ngSpice_CurPlot() != nullptr;
}

bool CSharedSimulator::Command(const std::string& command)
{
    std::string text = command;
    return ngSpice_Command(text.data()) == 0 && !Exited();
}

bool CSharedSimulator::SetBreakpoint(double seconds)
{
    return ngSpice_SetBkpt(seconds);
}

bool CSharedSimulator::RunUntilHalted(std::string* error)
{
    std::uint64_t startsBefore = 0;
    std::uint64_t endsBefore = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        startsBefore = m_nThreadStarts;
        endsBefore = m_nThreadEnds;
    }
    if (!Command(m_bStarted ? "bg_resume" : "bg_run")) {
        *error = "the simulator refused to run the transient";
        return false;
    }
    m_bStarted = true;
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto start = std::chrono::steady_clock::now();
    while (m_nThreadEnds == endsBefore && !m_bExited) {
        m_changed.wait_for(lock, std::chrono::milliseconds(50));
        if (m_nThreadStarts == startsBefore && std::chrono::steady_clock::now() - start > kLongestStart) {
            // Under the run's memory limit (an address-space limit) there
            // may be no room for the thread's stack.
            *error = "the simulator could not start its thread: out of memory";
            return false;
        }
    }
    if (m_bExited) {
        *error = "the simulator gave up";
        return false;
    }
    return true;
}

bool CSharedSimulator::Exited() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bExited;
}

int CSharedSimulator::OnText(char* text, int, void*)
{
    const std::string_view line(text ? text : "");
    if (line.substr(0, kErrorPrefix.size()) != kErrorPrefix)
        return 0;
    const std::string_view words = line.substr(kErrorPrefix.size());
    if (!IsHaltNote(words))
        WriteLine(words);
    return 0;
}

int CSharedSimulator::OnExit(int, NG_BOOL, NG_BOOL, int, void* self)
{
    CSharedSimulator& simulator = Self(self);
    std::lock_guard<std::mutex> lock(simulator.m_mutex);
    simulator.m_bExited = true;
    simulator.m_changed.notify_all();
    return 0;
}

int CSharedSimulator::OnData(pvecvaluesall values, int, int, void* self)
{
    if (values)
        Self(self).TakePoint(*values);
    return 0;
}

int CSharedSimulator::OnInitData(pvecinfoall, int, void* self)
{
    CSharedSimulator& simulator = Self(self);
    for (int& column : simulator.m_columns)
        column = -1;
    return 0;
}

int CSharedSimulator::OnThread(NG_BOOL ended, int, void* self)
{
    CSharedSimulator& simulator = Self(self);
    std::lock_guard<std::mutex> lock(simulator.m_mutex);
    ++(ended ? simulator.m_nThreadEnds : simulator.m_nThreadStarts);
    simulator.m_changed.notify_all();
    return 0;
}

void CSharedSimulator::TakePoint(const vecvaluesall& values)
{
    if (m_columns[0] < 0) {
        int found[3] = {-1, -1, -1};
        for (int v = 0; v < values.veccount; ++v) {
            const std::string_view name(values.vecsa[v]->name);
            for (int c = 0; c < 3; ++c) {
                if (name == kColumnNames[c][0] || name == kColumnNames[c][1])
                    found[c] = v;
            }
        }
        if (found[0] < 0 || found[1] < 0 || found[2] < 0)
            return; // no point of a run: the run fails for want of points
        std::copy(std::begin(found), std::end(found), std::begin(m_columns));
    }
    m_sink(SimPoint{values.vecsa[m_columns[0]]->creal, values.vecsa[m_columns[1]]->creal,
                    values.vecsa[m_columns[2]]->creal});
}

} // namespace battsim
