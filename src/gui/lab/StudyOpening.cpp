#include "StudyOpening.h"

#include "CDataExchange.h"
#include "CStudyRunner.h"
#include "CStudyWindow.h"
#include "PathText.h"
#include "SavedStudy.h"
#include "StudyFolder.h"
#include "StudySetup.h"

namespace battsim::lab {

namespace {

// The first and last command of the Standard menu's studies.
constexpr int kFirstStudyCommand = 32780;
constexpr int kLastStudyCommand = 32791;

// The title the Standard menu gives the kind, else the kind's own name.
std::string StudyTitle(const std::string& kind)
{
    for (int command = kFirstStudyCommand; command <= kLastStudyCommand; ++command) {
        if (const StudyChoice* choice = FindStudyChoice(command); choice && kind == choice->kindName)
            return choice->title;
    }
    return kind;
}

// The study's model: the folder's own copy when it has the study's model,
// else the entry of the study file's catalogue, else the name alone.
CBatteryModel SavedModel(const SavedStudy& saved)
{
    const StudyModelRef& wanted = saved.document.models.front();
    CBatteryModel model;
    std::string unused;
    for (const std::string& catalog :
         {StudyCatalogPath(saved.folder), ResolvedPath(wanted.catalog, saved.folder)}) {
        if (!catalog.empty() && LoadCatalogEntry(catalog, wanted.name, &model, &unused) && model.m_strName == wanted.name)
            return model;
    }
    model = CBatteryModel();
    model.m_strName = wanted.name;
    model.m_dEmin = saved.document.cutoffVolts;
    return model;
}

} // namespace

CStudyWindow* OpenSavedStudyWindow(const QString& path, const std::string& workDirectory, QString* error)
{
    SavedStudy saved;
    std::string why;
    if (!LoadSavedStudy(path.toStdString(), CStudyRunner::kShownBuckets, CStudyRunner::MakeScratchFile, &saved, &why)) {
        *error = CDataExchange::TextForBytes(why);
        return nullptr;
    }
    StudySetup setup;
    setup.kind = FindStudyKind(saved.document.kind);
    setup.title = StudyTitle(saved.document.kind);
    setup.model = SavedModel(saved);
    setup.values = saved.document.values;
    setup.hours = saved.document.hours;
    setup.stepSeconds = saved.document.stepSeconds;
    setup.cutoffVolts = saved.document.cutoffVolts;
    setup.catalogPath = saved.document.models.front().catalog;
    std::vector<PlannedRun> runs = PlanSetupRuns(setup, workDirectory);
    return CStudyWindow::OpenFinished(std::move(setup), std::move(runs), std::move(saved));
}

} // namespace battsim::lab
