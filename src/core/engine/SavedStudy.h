#pragma once

#include "RunCurveStore.h"
#include "StudyDocument.h"
#include "StudyRun.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace battsim {

// A study as a study folder keeps it (study.toml, summary.csv and
// curves.csv), read back to be shown without running anything.
struct SavedStudy
{
    SavedStudy();
    ~SavedStudy();
    SavedStudy(SavedStudy&&) noexcept;
    SavedStudy& operator=(SavedStudy&&) noexcept;

    std::string folder;
    StudyDocument document;
    // Per run of the document (each entry's values in order, entry after
    // entry, as PlanSetupRuns plans them): the run's report as summary.csv has it
    // (figures, how it ended, why it failed, its number of points in
    // curves.csv; no points), none for a run the tables do not hold.
    std::vector<std::optional<RunReport>> reports;
    // Per run: a bounded copy of its curve (see CRunCurveCopy), in seconds.
    std::vector<RunSeries> shown;
    // Every point of every run, for exports (see CRunCurveStore).
    std::unique_ptr<CRunCurveStore> curves;
};

// Reads the study folder `path` (or the folder of the study file `path`
// when it ends in ".toml"): its study.toml (see ReadStudyDocument), then
// summary.csv, each row's run one of the study's with its kind and value,
// and curves.csv, streamed a block at a time: each run's lines in one
// piece, in time order, of a run summary.csv holds. A study that compares
// entries (several models in its study.toml) has a run per entry and value,
// and both tables end in a `model` field, each line's that of its run's
// entry. Whatever the number of
// points, `study` holds at most `shownBuckets` buckets' worth of each curve
// (the points go to scratch files that `makeFile` makes). False with
// `error` naming the file and its line; `study` is then left as it was.
bool LoadSavedStudy(const std::string& path, std::size_t shownBuckets, CRunCurveStore::FileMaker makeFile,
                    SavedStudy* study, std::string* error);

} // namespace battsim
