#pragma once

#include "CStudyRunner.h"
#include "ILabHost.h"
#include "RunNetlist.h"
#include "StandardTests.h"
#include "StudyPlan.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CBatteryBuilderDlg;
class CLoadSequenceWindow;
class CStudyWindow;

// The analyses built on the study engine, as the main window's menu offers
// them: Analysis > Basic > Constant power (one run, shown in the main graph
// with its note) and Analysis > Standard > Energy, Discharge, Rate
// capability and Ragone plot (each opens a results window of its own); and
// Tool > Battery builder, a window of its own that adds models to the
// catalogue. It
// lives as a child of the main window, which it reaches through ILabHost.
// The study windows it opens are top-level windows of their own, so that a
// basic run that disables the main window leaves them working; they close
// with it, stopping their runs.
class CLabAnalyses final : public QObject
{
    Q_OBJECT

public:
    // Enables the menu items and connects them.
    static CLabAnalyses* Install(ILabHost* host);

    explicit CLabAnalyses(ILabHost* host);
    ~CLabAnalyses() override;

    void OnConstantPower();
    void OnStudy(int command);
    // Standard > Open study: a saved study's results window, nothing run.
    void OnOpenStudy();
    void StopPowerRun();
    bool PowerRunInProgress() const { return m_powerRun != nullptr; }
    // The study windows open now.
    std::vector<CStudyWindow*> StudyWindows() const;
    // Whether the main window may close and its study windows with it:
    // asks once when studies are running or have results not exported,
    // and closes them all when the user agrees.
    bool AgreeToCloseStudies();
    // The question for `running` studies and `unexported` ones (not
    // running, with results not exported).
    static QString CloseStudiesQuestion(int running, int unexported);
    // Tool > Battery builder: opens the builder's window, or brings the
    // one that is open to the front.
    void OnBatteryBuilder();
    // The builder's window, when it is open.
    CBatteryBuilderDlg* BatteryBuilder() const;
    // Load sequence: opens the protocol window for the selected model, or
    // brings the one that is open to the front.
    void OnLoadSequence();
    // The Load sequence window, when it is open.
    CLoadSequenceWindow* LoadSequence() const;
    // Standard > Charge, Charge retention and Power: the test's values,
    // proposed from the selected model, then its run in the Load sequence
    // window.
    void OnStandardTest(battsim::StandardTestSettings::Kind kind);

    // A pool for tests, used instead of the engine's when set.
    CStudyRunner::Pool m_pool;
    // A way for tests to answer the study file chooser (empty: Cancel).
    std::function<QString()> m_fnChooseStudy;

signals:
    // The constant power run has ended and its result is shown.
    void powerRunFinished();

private:
    // One constant power run on the selected model, in the main graph.
    void StartPowerRun(double power, double hours, double stepSeconds);
    // The constant power run on `model` as the lab plans it.
    battsim::PlannedRun PlanPowerRun(const battsim::CBatteryModel& model, double power, double hours,
                                     double stepSeconds) const;
    void OnPowerRunFinished(const battsim::RunReport& report);
    // Shows a constant power run's result in the main graph with its note.
    void ShowPowerResult(battsim::CResultSeries series, const battsim::RunReport& report);
    // Whether a model is selected whose catalogue values a run (or, with
    // `forStudy`, a study) can use; says why not otherwise.
    bool HaveModel(bool forStudy);
    // Shows a new study window beside the main window; this object owns it.
    void ShowStudyWindow(CStudyWindow* study);
    // Shows a window of the lab's own (no parent: it stays usable while a
    // basic run disables the main window) that looks as the main window does.
    void ShowOwnWindow(QWidget* window);
    // The entries of `names` (in the catalogue) a study of `kind` can
    // compare with; says why not and gives nullopt for one it cannot.
    std::optional<std::vector<battsim::CBatteryModel>> ComparedEntries(const battsim::StudyKind& kind,
                                                                       const std::vector<const battsim::CBatteryModel*>& entries);
    // The basic analyses, Simulate and Constant power themselves.
    void SetMainGraphRunsEnabled(bool enabled);

    // What a dialog was last accepted with, proposed again in the session.
    struct PowerDialogValues
    {
        double power;
        double hours;
        double stepSeconds;
    };
    struct StudyDialogValues
    {
        std::string modelName; // the values and cut-off were the ones of this model
        std::vector<std::string> compared; // the entries it was compared with
        std::vector<double> values;
        double hours;
        double stepSeconds;
        double cutoffVolts;
    };

    ILabHost* m_host;
    QWidget* m_window; // the host's window, for dialogs and boxes
    std::unique_ptr<CStudyRunner> m_powerRun;
    battsim::RunSettings m_powerSettings;
    std::string m_powerModelName;
    std::optional<PowerDialogValues> m_lastPower;
    std::map<std::string, StudyDialogValues> m_lastStudy; // by kind of study
    std::vector<QPointer<CStudyWindow>> m_studies;
    QPointer<CBatteryBuilderDlg> m_builder;
    QPointer<CLoadSequenceWindow> m_loadSequence;
};
