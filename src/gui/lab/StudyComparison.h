#pragma once

#include "StudyDerived.h"
#include "StudySetup.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace battsim::lab {

// How the runs of a study that compares catalogue entries map to its
// entries and values (the runs go entry by entry, as PlanSetupRuns plans
// them), and what its window and tables show of each entry. A study of one
// entry is the case of a single entry, shown as it always was.
class CStudyComparison final
{
public:
    explicit CStudyComparison(const StudySetup& setup);

    bool Comparing() const { return m_entries.size() > 1; }
    std::size_t EntryCount() const { return m_entries.size(); }
    std::size_t RunCount() const { return m_entries.size() * m_values.size(); }
    // The entry (its index in Entries()) and the value of run `run`.
    std::size_t EntryOf(std::size_t run) const { return run / m_values.size(); }
    std::size_t ValueIndexOf(std::size_t run) const { return run % m_values.size(); }
    double ValueOf(std::size_t run) const { return m_values.at(ValueIndexOf(run)); }
    const CBatteryModel& Entry(std::size_t entry) const { return *m_entries.at(entry); }
    const CBatteryModel& EntryOfRun(std::size_t run) const { return Entry(EntryOf(run)); }
    // The entries' names as a title shows them: "A", "A vs B", "A vs B vs C";
    // `separator` goes between two names in place of " vs ".
    std::string EntriesTitle(const std::string& separator = " vs ") const;
    // Whether some entry has a MASS (the table shows its figures per kg).
    bool AnyMass() const;

    // The line of the derived plot drawn for entry `entry`, per line.
    struct Derived
    {
        DerivedPlot plot;
        std::vector<std::size_t> lineEntry;
    };
    // The derived plot of every entry on one pair of axes: each entry's
    // lines (and lower bounds) from its own runs, the labels headed by the
    // entry's name when comparing. Per kilogram only when every entry has a
    // MASS, so that the lines share their axes. nullopt as DeriveStudyPlot.
    std::optional<Derived> DerivePlot(const std::vector<const RunReport*>& reports) const;

private:
    const StudySetup& m_setup;
    std::vector<const CBatteryModel*> m_entries;
    const std::vector<double>& m_values;
};

} // namespace battsim::lab
