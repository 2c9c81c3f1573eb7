#pragma once

#include "CatalogPrompts.h"
#include "ResultReader.h"
#include "RunNetlist.h"
#include "StudyRun.h"

#include <QStringList>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CCWGraph;
class QAction;
class QWidget;

namespace battsim {
class CBatteryModel;
class CModelCatalog;
struct CRunLabel;
} // namespace battsim

// A run of the lab that Simulate and Real time demo repeat.
struct LabRepeatedRun
{
    // Runs it again as the lab runs it (Simulate).
    std::function<void()> simulate;
    // The same run as one engine run on `model`, for Real time demo, which
    // draws its curve as it comes and then hands its end to `show`: the
    // result held bounded and the run's report (its figures over every
    // point; no points).
    std::function<battsim::RunSettings(const battsim::CBatteryModel& model)> settings;
    std::function<void(battsim::CResultSeries series, const battsim::RunReport& report)> show;

    explicit operator bool() const { return static_cast<bool>(simulate); }
};

// The main window as the lab's analyses see it: the selected model, the
// last analysis values, the graph and progress they show their run in, and
// the menu items and buttons they take part in. The main window implements
// it; the lab never names the window's class.
class ILabHost
{
public:
    // Command numbers of the main window's menu and buttons.
    enum Command : int {
        ID_SAVE_MODEL_LIST = 0,
        ID_EXIT = 2,
        ID_SELECT_BATTERY = 32771,
        ID_CONSTANT_CURRENT = 32776,
        ID_VARIABLE_CURRENT = 32777,
        ID_CONSTANT_LOAD = 32778,
        ID_CONSTANT_POWER = 32779,
        ID_BATTERY_BUILDER = 32792,
        ID_ABOUT = 32796,
        ID_PRINT = 32797,
        ID_HELP = 32798,
        ID_STOP_SIMULATION = 32800,
        ID_EXPORT_PNG = 32801,
        ID_EXPORT_SVG = 32802,
        ID_EXPORT_PDF = 32803,
        ID_EXPORT_CSV = 32804,
        ID_RUN_LIMITS = 32805,
        ID_OPEN_STUDY = 32806,
        ID_WINDOWS = 65535,
    };
    // Control numbers of the main window's buttons.
    static constexpr int kLoadSequenceButton = 1012;
    static constexpr int kSimulateButton = 1013;
    static constexpr int kStopButton = 1019;

    virtual ~ILabHost() = default;

    // The window that dialogs and message boxes of the lab belong to.
    virtual QWidget* HostWidget() = 0;
    // The selected model, or nullptr.
    virtual const battsim::CBatteryModel* SelectedModel() const = 0;
    // The entries of the catalogue, in its order (a study compares some).
    virtual std::vector<const battsim::CBatteryModel*> CatalogModels() const = 0;
    // The values of the last analysis (their duration and step are proposed).
    virtual const battsim::AnalysisSettings& LastSettings() const = 0;
    // The working folder: relative model paths start here.
    virtual std::string WorkDirectory() const = 0;
    virtual bool RunInProgress() const = 0;
    virtual QAction* Action(int command) const = 0;
    virtual QWidget* HostControl(int id) const = 0;
    virtual CCWGraph* Graph() const = 0;
    virtual void ShowProgress() = 0;
    virtual void HideProgress() = 0;
    // What Simulate and Real time demo repeat when the last accepted
    // analysis is the lab's (empty: the last basic one); accepting a basic
    // analysis clears it.
    virtual void SetRepeatedAnalysis(LabRepeatedRun repeat) = 0;
    // Shows the points of an engine run as the result on screen, which the
    // readout, print and the exports then use, with `note` as its note. A
    // run without points leaves the result on screen, its note headed by
    // `statusWhenEmpty` (with none on screen, the note is `note`).
    // The check the window makes before it closes (Escape, Exit, the close
    // box): false keeps it open. The lab asks there about its studies.
    virtual void SetCloseCheck(std::function<bool()> agreeToClose) = 0;
    virtual void ShowEngineResult(battsim::CResultSeries series, const battsim::CRunLabel& label,
                                  const QStringList& note, const QString& statusWhenEmpty) = 0;
    // The catalogue the window holds (its file is the working folder's
    // models.md).
    virtual const battsim::CModelCatalog& Catalog() const = 0;
    // Puts `entry` into the catalogue, at its end or in place of the entry
    // at `replacing`, and saves the catalogue as Save model list does (its
    // questions shown over `askOver`). Anything but Saved leaves the
    // catalogue without the entry: as it was (Cancelled, Failed), or as
    // read again from its file (Reloaded).
    virtual battsim::ModelListSave AddBuiltEntry(QWidget* askOver, std::unique_ptr<battsim::CBatteryModel> entry,
                                                 std::optional<std::size_t> replacing) = 0;

protected:
    ILabHost() = default;
    ILabHost(const ILabHost&) = default;
    ILabHost& operator=(const ILabHost&) = default;
};
