/*
 * Moves one catalogue entry's eight fields between a section of a CIniFile and a CBatteryModel,
 * and checks whether the entry can be run. The five texts go through one shared table of member
 * pointers, so reading, writing and the absent-section test all visit the same keys.
 * IsAbsentSectionEntry recognises exactly what ReadFromProfile leaves on a fresh entry when the
 * section is missing. StudyRefusal checks the voltage limits before the optional keys.
 */
#include "BatteryModel.h"

#include "IniFile.h"
#include "NumberText.h"
#include "StringTable.h"

#include <array>
#include <cmath>
#include <utility>

namespace battsim {

namespace {

// The size passed to GetProfileString for every value, text or number.
constexpr std::size_t kValueBufferSize = 256;

// The text fields by the string-table entry of their key, in file order.
constexpr std::array<std::pair<int, std::string CBatteryModel::*>, 5> kTextFields{{
    {IDS_KEY_MODEL_NAME, &CBatteryModel::m_strName},
    {IDS_KEY_MODEL_DESCR, &CBatteryModel::m_strDescr},
    {IDS_KEY_MODEL_FILE, &CBatteryModel::m_strModelFile},
    {IDS_KEY_PARAM_FILE, &CBatteryModel::m_strParamFile},
    {IDS_KEY_OUTPUT_FILE, &CBatteryModel::m_strOutputFile},
}};

} // namespace

void CBatteryModel::ReadFromProfile(const CIniFile& file, const std::string& section)
{
    // Each text falls back to "Default" when its key is absent, which IsAbsentSectionEntry looks
    // for.
    for (const auto& [key, field] : kTextFields)
        this->*field = file.GetProfileString(section, LoadResString(key), "Default", kValueBufferSize);

    const std::array<std::pair<int, double*>, 3> numbers{{
        {IDS_KEY_EMAX, &m_dEmax},
        {IDS_KEY_EMIN, &m_dEmin},
        {IDS_KEY_IRAT, &m_dIrat},
    }};
    for (const auto& [key, field] : numbers) {
        const std::string scratch = file.GetProfileString(section, LoadResString(key), "Default", kValueBufferSize);
        // A number is taken only when ScanNumberPrefix finds one at the start of the text. The
        // "Default" fallback or other text leaves the field unchanged, so a fresh entry keeps 0.0.
        if (const auto value = ScanNumberPrefix(scratch))
            *field = *value;
    }
}

void CBatteryModel::WriteToProfile(CIniFile& file, const std::string& section) const
{
    for (const auto& [key, field] : kTextFields)
        file.SetValue(section, LoadResString(key), this->*field);

    const std::array<std::pair<int, double>, 3> numbers{{
        {IDS_KEY_IRAT, m_dIrat},
        {IDS_KEY_EMAX, m_dEmax},
        {IDS_KEY_EMIN, m_dEmin},
    }};
    for (const auto& [key, value] : numbers)
        file.SetValue(section, LoadResString(key), FormatExact(value));
}

bool CBatteryModel::IsAbsentSectionEntry() const
{
    for (const auto& [key, field] : kTextFields) {
        if (this->*field != "Default")
            return false;
    }
    for (const double value : {m_dIrat, m_dEmax, m_dEmin}) {
        // signbit turns away -0.0. It compares equal to 0.0, but a fresh entry holds +0.0, so -0.0
        // did not come from a missing section.
        if (value != 0.0 || std::signbit(value))
            return false;
    }
    return true;
}

std::string CBatteryModel::VoltageLimitsRefusal() const
{
    const auto volts = [](double value) { return FormatG15(value) + " V"; };
    std::string problem;
    // The finiteness tests come first because NaN fails every comparison below. Only the first
    // broken rule is reported: EMIN=2, EMAX=1.5 passes the first four tests and reaches the last.
    if (!std::isfinite(m_dEmin))
        problem = "its minimum voltage EMIN is " + FormatG15(m_dEmin) + ", not a number of volts";
    else if (!std::isfinite(m_dEmax))
        problem = "its maximum voltage EMAX is " + FormatG15(m_dEmax) + ", not a number of volts";
    else if (m_dEmin < 0.0)
        problem = "its minimum voltage EMIN (" + volts(m_dEmin) + ") is below 0 V";
    else if (m_dEmax > kMaxVolts)
        problem = "its maximum voltage EMAX (" + volts(m_dEmax) + ") is above " + volts(kMaxVolts);
    else if (!(m_dEmin < m_dEmax))
        problem = "its minimum voltage EMIN (" + volts(m_dEmin) + ") is not below its maximum voltage EMAX ("
            + volts(m_dEmax) + ")";
    if (problem.empty())
        return {};
    return "The model \"" + m_strName + "\" cannot be run: " + problem + ". EMIN and EMAX must be numbers of volts "
        "with 0 <= EMIN < EMAX <= " + FormatG15(kMaxVolts) + "; correct the catalogue entry.";
}

std::string CBatteryModel::StudyRefusal() const
{
    std::string refusal = VoltageLimitsRefusal();
    // The optional keys are checked only once the voltage limits pass.
    return refusal.empty() ? m_extras.UnreadRefusal(m_strName) : refusal;
}

} // namespace battsim
