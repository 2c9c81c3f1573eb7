/*
 * Merges the derived study plots of one or more catalogue entries into one plot. The reports come
 * entry by entry, each entry taking m_values.size() reports in a row. DerivePlot slices them per
 * entry, derives each slice's plot, prefixes the line labels with the entry's name when comparing,
 * and records in lineEntry which entry each merged line came from.
 */
#include "StudyComparison.h"

#include <algorithm>

namespace battsim::lab {

CStudyComparison::CStudyComparison(const StudySetup& setup)
    : m_setup(setup)
    , m_entries(setup.Entries())
    , m_values(setup.values)
{
}

std::string CStudyComparison::EntriesTitle(const std::string& separator) const
{
    std::string title;
    for (const CBatteryModel* entry : m_entries)
        title += (title.empty() ? "" : separator) + entry->m_strName;
    return title;
}

bool CStudyComparison::AnyMass() const
{
    return std::any_of(m_entries.begin(), m_entries.end(), [](const CBatteryModel* entry) {
        return entry->m_extras.massKg && *entry->m_extras.massKg > 0.0;
    });
}

std::optional<CStudyComparison::Derived> CStudyComparison::DerivePlot(const std::vector<const RunReport*>& reports) const
{
    const bool everyMass = std::all_of(m_entries.begin(), m_entries.end(), [](const CBatteryModel* entry) {
        return entry->m_extras.massKg && *entry->m_extras.massKg > 0.0;
    });
    std::optional<Derived> merged;
    bool anyReached = false;
    for (std::size_t entry = 0; entry < m_entries.size(); ++entry) {
        // With 3 values, entry 1 takes reports 3 to 5; both ends are clamped, so a short list
        // gives a shorter or empty slice.
        const auto first = reports.begin() + static_cast<std::ptrdiff_t>(std::min(entry * m_values.size(), reports.size()));
        const auto last = reports.begin() + static_cast<std::ptrdiff_t>(std::min((entry + 1) * m_values.size(), reports.size()));
        const std::vector<const RunReport*> own(first, last);
        // A mass is used only when every entry has one above 0, so all entries' lines are on the
        // same footing.
        const std::optional<double> mass = everyMass ? m_entries[entry]->m_extras.massKg : std::nullopt;
        std::optional<DerivedPlot> plot = DeriveStudyPlot(*m_setup.kind, m_values, own, mass);
        // If any entry's plot cannot be derived, there is no merged plot at all.
        if (!plot)
            return std::nullopt;
        if (!merged) {
            merged = Derived{*plot, {}};
            // The first plot gives the merged plot's other fields; its lines are dropped here and
            // come back in the loop below.
            merged->plot.lines.clear();
        }
        anyReached = anyReached || plot->emptyNote.empty();
        for (DerivedLine& line : plot->lines) {
            if (Comparing())
                line.label = m_entries[entry]->m_strName + ": " + line.label;
            merged->plot.lines.push_back(std::move(line));
            merged->lineEntry.push_back(entry);
        }
    }
    // The empty note is kept only when no entry's own note was empty.
    if (merged && anyReached)
        merged->plot.emptyNote.clear();
    return merged;
}

} // namespace battsim::lab
