/*
 * Turns a protocol's steps and nested repeated blocks into the flat list of steps it runs.
 * ItemsRefusal checks the structure first. The saturating counters then find how many steps the
 * expansion will make, so that an oversized protocol is refused before anything is allocated.
 * CycleWriter writes each step with its cycle and its place in that cycle. Each pass of a
 * top-level block is its own cycle, and each run of consecutive top-level steps makes one cycle;
 * nested blocks stay inside their outer pass's cycle.
 */
#include "ProtocolExpansion.h"

#include <limits>

namespace battsim {

namespace {

constexpr std::uint64_t kCountCeiling = std::numeric_limits<std::uint64_t>::max();

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b)
{
    // Sticks at the largest value instead of wrapping, so a huge count still compares above
    // kMostExpandedSteps; for example, a = max − 1 and b = 5 gives max.
    return a > kCountCeiling - b ? kCountCeiling : a + b;
}

std::uint64_t SaturatingMultiply(std::uint64_t a, std::uint64_t b)
{
    if (a == 0 || b == 0)
        return 0;
    // For example, 2^40 entries times 2^30 passes would pass 2^64, so the result is the ceiling.
    return a > kCountCeiling / b ? kCountCeiling : a * b;
}

std::uint64_t CountItems(const std::vector<ProtocolItem>& items)
{
    std::uint64_t total = 0;
    for (const ProtocolItem& item : items)
        total = SaturatingAdd(total, CountExpandedSteps(item));
    return total;
}

// What keeps a sequence from being expanded: a block that never runs or
// holds nothing, or an entry naming a step the protocol does not have.
std::string ItemsRefusal(const std::vector<ProtocolItem>& items, std::size_t stepCount)
{
    for (const ProtocolItem& item : items) {
        if (!item.isBlock) {
            // Step indexes are shown counted from 1: index 4 reads as step 5.
            if (item.step >= stepCount)
                return "An entry of the protocol refers to step " + std::to_string(item.step + 1)
                    + ", and the protocol has " + std::to_string(stepCount) + " steps.";
            continue;
        }
        const std::string where = "The block at line " + std::to_string(item.line);
        // A repeat count of zero or below is refused here, before any counting relies on it.
        if (item.repeatCount < 1)
            return where + " repeats " + std::to_string(item.repeatCount) + " times, and a block runs at least once.";
        if (item.items.empty())
            return where + " has no steps.";
        // The check recurses into nested blocks and returns the first problem met, in the order
        // the entries are written.
        const std::string inner = ItemsRefusal(item.items, stepCount);
        if (!inner.empty())
            return inner;
    }
    return {};
}

// Writes the expanded steps, numbering the cycles as they start.
class CycleWriter final
{
public:
    explicit CycleWriter(std::vector<ExpandedStep>* steps) : m_steps(steps) {}

    void StartCycle()
    {
        // Cycle numbers are given in the order the cycles start: 0, 1, 2 and so on.
        m_cycle = m_nextCycle++;
        m_stepInCycle = 0;
    }

    void Add(std::size_t writtenStep) { m_steps->push_back({writtenStep, m_cycle, m_stepInCycle++}); }

    // Every pass of every block in `items`, within the cycle of the moment.
    void AddItems(const std::vector<ProtocolItem>& items)
    {
        for (const ProtocolItem& item : items) {
            if (!item.isBlock) {
                Add(item.step);
                continue;
            }
            // Nested passes do not start a cycle; they go on within the caller's current one.
            for (int pass = 0; pass < item.repeatCount; ++pass)
                AddItems(item.items);
        }
    }

private:
    std::vector<ExpandedStep>* m_steps;
    std::size_t m_nextCycle = 0;
    std::size_t m_cycle = 0;
    std::size_t m_stepInCycle = 0;
};

} // namespace

std::uint64_t CountExpandedSteps(const Protocol& protocol)
{
    return CountItems(protocol.items);
}

std::uint64_t CountExpandedSteps(const ProtocolItem& item)
{
    if (!item.isBlock)
        return 1;
    // A negative repeat count is counted as zero passes, because this count can be asked for
    // without ItemsRefusal having run.
    const std::uint64_t passes = item.repeatCount > 0 ? static_cast<std::uint64_t>(item.repeatCount) : 0;
    return SaturatingMultiply(CountItems(item.items), passes);
}

bool ExpandProtocol(const Protocol& protocol, std::vector<ExpandedStep>* steps, std::string* refusal)
{
    const std::string structure = ItemsRefusal(protocol.items, protocol.steps.size());
    if (!structure.empty()) {
        *refusal = structure;
        return false;
    }
    const std::uint64_t count = CountExpandedSteps(protocol);
    if (count == 0) {
        *refusal = "The protocol has no steps.";
        return false;
    }
    // The refusal comes before the reserve, so at most kMostExpandedSteps entries are ever
    // reserved.
    if (count > kMostExpandedSteps) {
        *refusal = "The protocol would run " + std::to_string(count) + " steps with its blocks repeated, more than the "
            + std::to_string(kMostExpandedSteps) + " a protocol may run.";
        return false;
    }
    std::vector<ExpandedStep> expanded;
    expanded.reserve(static_cast<std::size_t>(count));
    CycleWriter writer(&expanded);
    // For example, the items A, B, a block of two passes holding C, then D give A and B in cycle 0
    // (at 0 and 1), C in cycle 1, C in cycle 2 and D in cycle 3, each at 0.
    bool inTopLevelRun = false;
    for (const ProtocolItem& item : protocol.items) {
        if (!item.isBlock) {
            if (!inTopLevelRun)
                writer.StartCycle();
            inTopLevelRun = true;
            writer.Add(item.step);
            continue;
        }
        inTopLevelRun = false;
        for (int pass = 0; pass < item.repeatCount; ++pass) {
            writer.StartCycle();
            writer.AddItems(item.items);
        }
    }
    *steps = std::move(expanded);
    return true;
}

} // namespace battsim
