#pragma once

#include "ModelExtras.h"

#include <string>

namespace battsim {

class CIniFile;

// One catalogue entry: a battery model's name, description, the paths of its
// scrambled circuit and parameter files and of its output file, and its rated
// current and voltage limits.
class CBatteryModel final
{
public:
    CBatteryModel() = default;

    // Fills all eight fields from one section. A missing text key gives
    // "Default"; a missing or unreadable number leaves the field as it was.
    void ReadFromProfile(const CIniFile& file, const std::string& section);

    // Writes the five texts and the three numbers (in a form that reads back
    // to the same double) into one section.
    void WriteToProfile(CIniFile& file, const std::string& section) const;

    // True when the entry holds exactly what ReadFromProfile gives for a
    // section that is not in the file: five texts "Default", numbers +0.
    bool IsAbsentSectionEntry() const;

    // The highest EMAX taken, as the model editor allows.
    static constexpr double kMaxVolts = 1e7;

    // Why a run of this entry cannot end where it should, or "" when it
    // can: EMIN and EMAX must be numbers with 0 <= EMIN < EMAX <= kMaxVolts
    // (EMIN=nan would never cut a run off, an EMIN above EMAX would cut
    // every run off at once).
    std::string VoltageLimitsRefusal() const;

    // Why a study cannot run this entry, or "" when it can: the voltage
    // limits as above, and a CAPACITY or MASS that cannot be read (see
    // CModelExtras::UnreadRefusal).
    std::string StudyRefusal() const;

    double m_dIrat = 0.0;
    double m_dEmin = 0.0;
    double m_dEmax = 0.0;
    std::string m_strName;
    std::string m_strDescr;
    std::string m_strModelFile;
    std::string m_strParamFile;
    std::string m_strOutputFile;
    // The optional keys, read and written by the catalogue beside the eight
    // fields above.
    CModelExtras m_extras;
};

} // namespace battsim
