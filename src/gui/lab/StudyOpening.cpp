#include "StudyOpening.h"

#include "CDataExchange.h"
#include "CStatusLabel.h"
#include "CStudyRunner.h"
#include "CStudyWindow.h"
#include "PathText.h"
#include "SavedStudy.h"
#include "StudyFolder.h"
#include "StudyMeasuredFiles.h"
#include "StudySetup.h"

#include <QFileInfo>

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

// The study's entry `wanted`: the folder's own copy when it has that
// entry, else the entry of the catalogue the study file names for it, else
// the name alone, cut off at the study's cut-off.
CBatteryModel SavedModel(const SavedStudy& saved, const StudyModelRef& wanted)
{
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
    // From an absolute path, so that the catalogue a study file names from
    // its folder is still found once the study is exported elsewhere.
    if (!LoadSavedStudy(QFileInfo(path).absoluteFilePath().toStdString(), CStudyRunner::kShownBuckets, CStudyRunner::MakeScratchFile, &saved, &why)) {
        *error = CDataExchange::TextForBytes(why);
        return nullptr;
    }
    StudySetup setup;
    setup.kind = FindStudyKind(saved.document.kind);
    setup.title = StudyTitle(saved.document.kind);
    setup.model = SavedModel(saved, saved.document.models.front());
    for (std::size_t entry = 1; entry < saved.document.models.size(); ++entry)
        setup.compared.push_back(SavedModel(saved, saved.document.models[entry]));
    setup.values = saved.document.values;
    setup.hours = saved.document.hours;
    setup.stepSeconds = saved.document.stepSeconds;
    setup.cutoffVolts = saved.document.cutoffVolts;
    setup.catalogPath = ResolvedPath(saved.document.models.front().catalog, saved.folder);
    std::vector<PlannedRun> runs = PlanSetupRuns(setup, workDirectory);
    const std::vector<std::string> measured = saved.document.measured;
    const std::string folder = saved.folder;
    CStudyWindow* window = CStudyWindow::OpenFinished(std::move(setup), std::move(runs), std::move(saved));
    // Measured data the study showed is drawn again; a file that is gone
    // leaves the study open and is said in its status line.
    if (const QString unread = AddMeasuredStudyFiles(*window->Measured(), measured, folder); !unread.isEmpty()) {
        auto* status = qobject_cast<CStatusLabel*>(window->StatusLabel());
        status->SetStatus(status->text() + QLatin1Char(' ') + unread);
    }
    return window;
}

} // namespace battsim::lab
