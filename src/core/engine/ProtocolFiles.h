#pragma once

#include "ProtocolRun.h"
#include "ProtocolTally.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace battsim {

class CProtocolPoints;
class CStudyFileSet;

// What a protocol's run gave, as its files hold it.
struct ProtocolOutcome
{
    std::vector<ProtocolStepFigures> steps; // one per expanded step
    std::vector<ProtocolCycleFigures> cycles;
    std::string plotSvg;
};

// Adds a protocol run's files to `files`: steps.csv, cycles.csv, curves.csv,
// curves.bdf.csv (see ProtocolTables.h) and plot.svg (see CProtocolPlot,
// titled `title`), each with at most `allowedBits` of the permission bits.
// The points are read back from `points` once, each put in its step as
// the report's steps say (CProtocolTally), so that a run of any length
// is written in bounded memory. `outcome` gets the figures and the
// picture. False with `error` when a file could not be written or the
// points read back.
bool AddProtocolFiles(CStudyFileSet& files, const Protocol& protocol, const ProtocolRunPlan& plan,
                      const RunReport& report, const CProtocolPoints& points, const std::string& title,
                      ProtocolOutcome* outcome, std::string* error, mode_t allowedBits = 07777);

} // namespace battsim
