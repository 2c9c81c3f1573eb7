/*
 * Links a study window's setup to the engine: it writes the setup's study file, plans its runs,
 * checks a run's model files, maps Standard menu commands to study kinds, and proposes, reads and
 * writes the dialog's values. Entries() fixes the order the rest follows, with the main model
 * first, and PlanSetupRuns groups the runs entry by entry.
 */
#include "StudySetup.h"

#include "PathText.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace battsim::lab {

namespace {

// Two significant digits: proposed powers read as round figures.
double Rounded(double value)
{
    // Zero, negatives and NaN come back as they are, since log10 needs a positive value.
    if (!(value > 0.0))
        return value;
    // The scale sits one decade below the leading digit: 1234 gives scale 100 and 1200, and 0.456
    // gives 0.01 and 0.46.
    const double scale = std::pow(10.0, std::floor(std::log10(value)) - 1.0);
    return std::round(value / scale) * scale;
}

} // namespace

StudyDocument SetupDocument(const StudySetup& setup)
{
    StudyDocument document;
    for (const CBatteryModel* entry : setup.Entries())
        document.models.push_back({entry->m_strName, setup.catalogPath});
    document.kind = setup.kind->name;
    document.values = setup.values;
    document.hours = setup.hours;
    document.stepSeconds = setup.stepSeconds;
    document.cutoffVolts = setup.cutoffVolts;
    document.date = StudyDateNow();
    document.program = StudyProgramName();
    return document;
}

std::vector<const CBatteryModel*> StudySetup::Entries() const
{
    // Pointers into the setup: they hold only while it lives and `compared` is not changed.
    std::vector<const CBatteryModel*> entries{&model};
    for (const CBatteryModel& entry : compared)
        entries.push_back(&entry);
    return entries;
}

std::vector<PlannedRun> PlanSetupRuns(const StudySetup& setup, const std::string& folder)
{
    std::vector<PlannedRun> runs;
    for (const CBatteryModel* entry : setup.Entries()) {
        // A copy, so resolving its file names leaves the setup unchanged.
        CBatteryModel model = *entry;
        model.m_strModelFile = ResolvedPath(model.m_strModelFile, folder);
        model.m_strParamFile = ResolvedPath(model.m_strParamFile, folder);
        // Told apart by address: only the main model takes the setup's cut-off, and each compared
        // entry takes its own EMIN.
        const double cutoff = entry == &setup.model ? setup.cutoffVolts : entry->m_dEmin;
        for (const RunSettings& settings :
             PlanStudy(*setup.kind, setup.values, OneCAmps(*entry), setup.hours, setup.stepSeconds, cutoff))
            runs.push_back({model, settings});
    }
    return runs;
}

std::string UnreadableModelFile(const PlannedRun& run)
{
    for (const std::string& path : {run.model.m_strModelFile, run.model.m_strParamFile}) {
        // O_NONBLOCK keeps the open from waiting on a FIFO; fstat then tells a regular file from
        // others, and a failed fstat counts as not regular.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return "the model's file " + path + " could not be read: " + std::strerror(errno);
        struct stat info {};
        const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        ::close(fd);
        if (!regular)
            return "the model's file " + path + " could not be read: it is not a regular file";
    }
    return {};
}

const StudyChoice* FindStudyChoice(int command)
{
    struct Entry
    {
        int command;
        StudyChoice choice;
    };
    static const Entry kChoices[] = {
        {32780, {"Energy", "energy", false}},
        {32783, {"Discharge", "constant-current", true}},
        {32784, {"Rate capability", "rate-capability", false}},
        {32786, {"Ragone plot", "ragone", false}},
    };
    for (const Entry& entry : kChoices) {
        if (entry.command == command)
            return &entry.choice;
    }
    return nullptr;
}

std::vector<double> ProposedValues(const StudyChoice& choice, const CBatteryModel& model)
{
    const std::string kind = choice.kindName;
    if (kind == "rate-capability")
        return {0.2, 0.5, 1.0, 2.0};
    if (kind == "constant-current")
        return {OneCAmps(model)};
    // 2 A between 3 V and 4.2 V gives 7.2 W at 1C, so the energy study proposes 1.8, 3.6, 7.2 and
    // 14 W.
    const double oneCWatts = OneCAmps(model) * (model.m_dEmin + model.m_dEmax) / 2.0;
    const std::vector<double> rates = kind == "ragone" ? std::vector<double>{0.2, 0.5, 1.0, 2.0, 4.0}
                                                       : std::vector<double>{0.25, 0.5, 1.0, 2.0};
    std::vector<double> powers;
    for (const double rate : rates)
        powers.push_back(Rounded(rate * oneCWatts));
    return powers;
}

std::optional<std::vector<double>> ParseValueList(const std::string& text, std::string* error)
{
    std::vector<double> values;
    std::string why;
    if (!ParseStudyValues(text, &values, &why)) {
        if (error)
            *error = why;
        return std::nullopt;
    }
    return values;
}

std::string ValueListText(const std::vector<double>& values)
{
    std::string text;
    for (const double value : values) {
        char number[32];
        // %g writes 1 rather than 1.000000.
        std::snprintf(number, sizeof number, "%g", value);
        text += (text.empty() ? "" : ", ") + std::string(number);
    }
    return text;
}

} // namespace battsim::lab
