/*
 * Connects the main window's lab commands to handlers through the ILabHost interface: constant
 * power, studies, opening a saved study, standard tests, the battery builder and the Load sequence
 * window. A constant power run is planned as a one-run study and driven by a CStudyRunner held in
 * m_powerRun; while it lives the main graph's run commands are disabled and its result goes to the
 * host's graph. Study windows, the builder and the Load sequence window are parentless top-level
 * windows held by QPointer, which reads null once a window deletes itself on close; the destructor
 * deletes those still alive. The host's close check asks the Load sequence window and the study
 * windows before the main window closes. Dialog values are kept, per kind of analysis, to be
 * proposed again.
 */
#include "CLabAnalyses.h"

#include "CCWGraph.h"
#include "CConstPowerDlg.h"
#include "CDataExchange.h"
#include "CGraphPlots.h"
#include "CMessageBox.h"
#include "AnalysisSettings.h"
#include "BatteryModel.h"
#include "CBatteryBuilderDlg.h"
#include "CStudyDlg.h"
#include "CLoadSequenceWindow.h"
#include "CStandardTestDlg.h"
#include "CStudyWindow.h"
#include "GraphArray.h"
#include "PowerRunNote.h"
#include "ResultSummary.h"
#include "StudyPlacement.h"
#include "StudyOpening.h"
#include "StudySetup.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace {

// Each of these opens a study dialog; FindStudyChoice maps the command to its study.
constexpr int kStudyCommands[] = {32780, 32783, 32784, 32786};
// The Standard tests that run as protocols in the Load sequence window.
constexpr int kPowerCommand = 32781;
constexpr int kChargeCommand = 32782;
constexpr int kRetentionCommand = 32785;
// What starts a run in the main graph: none while a constant power run goes on.
constexpr int kMainGraphCommands[] = {ILabHost::ID_CONSTANT_CURRENT, ILabHost::ID_VARIABLE_CURRENT,
                                      ILabHost::ID_CONSTANT_LOAD, ILabHost::ID_CONSTANT_POWER};

// Texts from the catalogue and the simulator: UTF-8 when they are, else
// one character per byte, as the main window shows them.
QString Local(const std::string& text)
{
    return CDataExchange::TextForBytes(text);
}

// A round proposal for the power: the entry's 1C current at the mean of its
// voltage limits, to two significant digits.
double ProposedPower(const battsim::CBatteryModel& model)
{
    // For example a 1C current of 2.3 A and limits of 1.0 and 1.4 V give 2.76 W; log10 is 0.44, so
    // the scale is 0.1, and 27.6 rounds to 28, giving 2.8 W.
    const double watts = battsim::OneCAmps(model) * (model.m_dEmin + model.m_dEmax) / 2.0;
    // Written negated so that NaN, like zero or a negative value, falls back to 1 W.
    if (!(watts > 0.0))
        return 1.0;
    const double scale = std::pow(10.0, std::floor(std::log10(watts)) - 1.0);
    return std::round(watts / scale) * scale;
}

} // namespace

// The object is parented to the host's widget, so Qt deletes it with that widget and the caller
// need not keep the pointer.
CLabAnalyses* CLabAnalyses::Install(ILabHost* host)
{
    return new CLabAnalyses(host);
}

CLabAnalyses::CLabAnalyses(ILabHost* host)
    : QObject(host->HostWidget())
    , m_host(host)
    , m_window(host->HostWidget())
{
    setObjectName(QStringLiteral("labAnalyses"));
    // A command the host has no action for is skipped; an action that exists is enabled as it is
    // connected.
    const auto wire = [this](int command, auto handler) {
        QAction* action = m_host->Action(command);
        if (!action)
            return;
        action->setEnabled(true);
        connect(action, &QAction::triggered, this, handler);
    };
    wire(ILabHost::ID_CONSTANT_POWER, [this] { OnConstantPower(); });
    // command is captured by value, so each action opens its own study.
    for (const int command : kStudyCommands)
        wire(command, [this, command] { OnStudy(command); });
    wire(ILabHost::ID_OPEN_STUDY, [this] { OnOpenStudy(); });
    using Kind = battsim::StandardTestSettings::Kind;
    wire(kChargeCommand, [this] { OnStandardTest(Kind::Charge); });
    wire(kRetentionCommand, [this] { OnStandardTest(Kind::Retention); });
    wire(kPowerCommand, [this] { OnStandardTest(Kind::Power); });
    wire(ILabHost::ID_BATTERY_BUILDER, [this] { OnBatteryBuilder(); });
    // Nothing is connected when the host has no such control or it is not a push button.
    if (auto* loadSequence = qobject_cast<QPushButton*>(m_host->HostControl(ILabHost::kLoadSequenceButton))) {
        loadSequence->setEnabled(true);
        connect(loadSequence, &QPushButton::clicked, this, &CLabAnalyses::OnLoadSequence);
    }
    // The window's Stop ends a constant power run as it ends a basic one.
    if (auto* stop = qobject_cast<QPushButton*>(m_host->HostControl(ILabHost::kStopButton)))
        connect(stop, &QPushButton::clicked, this, &CLabAnalyses::StopPowerRun);
    // Both the button and the menu action go to StopPowerRun, which does nothing when no power run
    // exists.
    if (QAction* stop = m_host->Action(ILabHost::ID_STOP_SIMULATION))
        connect(stop, &QAction::triggered, this, &CLabAnalyses::StopPowerRun);
    // The builder's inputs are no document: it closes with the window
    // without a question. The Load sequence window asks about its text and
    // its run itself.
    m_host->SetCloseCheck([this] {
        // Returning false keeps the main window open: first the Load sequence window may refuse to
        // close, then the studies may be kept; the builder is closed last without a question.
        if (m_loadSequence && m_loadSequence->isVisible() && !m_loadSequence->close())
            return false;
        if (!AgreeToCloseStudies())
            return false;
        if (m_builder)
            m_builder->close();
        return true;
    });
}

CLabAnalyses::~CLabAnalyses()
{
    m_powerRun.reset();
    // delete on a QPointer's data() does nothing for a window that has already deleted itself,
    // since the pointer then reads null.
    for (const QPointer<CStudyWindow>& study : m_studies)
        delete study.data();
    delete m_builder.data();
    delete m_loadSequence.data();
}

std::vector<CStudyWindow*> CLabAnalyses::StudyWindows() const
{
    // Closed windows leave null entries in m_studies; only the live ones are returned.
    std::vector<CStudyWindow*> open;
    for (const QPointer<CStudyWindow>& study : m_studies) {
        if (study)
            open.push_back(study.data());
    }
    return open;
}

// With running 2 and unexported 1 this gives "2 studies are running and 1 has results that were
// not exported. Close them all?"; with only one unexported it gives "1 study has results that were
// not exported. Close it?". Callers pass a positive sum, since with none the parts are empty.
QString CLabAnalyses::CloseStudiesQuestion(int running, int unexported)
{
    QStringList parts;
    if (running > 0)
        parts << (running == 1 ? QStringLiteral("1 study is running") : QStringLiteral("%1 studies are running").arg(running));
    if (unexported > 0) {
        const QString have = unexported == 1 ? QStringLiteral("has") : QStringLiteral("have");
        const QString who = running > 0 ? QString::number(unexported)
            : unexported == 1            ? QStringLiteral("1 study")
                                         : QStringLiteral("%1 studies").arg(unexported);
        parts << QStringLiteral("%1 %2 results that were not exported").arg(who, have);
    }
    return QStringLiteral("%1. %2").arg(parts.join(QStringLiteral(" and ")),
                                       running + unexported == 1 ? QStringLiteral("Close it?")
                                                                 : QStringLiteral("Close them all?"));
}

bool CLabAnalyses::AgreeToCloseStudies()
{
    // Windows already closing (hidden) have been answered for.
    std::vector<CStudyWindow*> open;
    int running = 0;
    int unexported = 0;
    // A study counts as running or as unexported, not both, so the sum is a number of windows.
    for (CStudyWindow* study : StudyWindows()) {
        if (!study->isVisible())
            continue;
        open.push_back(study);
        if (study->RunsGoingOn())
            ++running;
        else if (study->HasUnexportedResults())
            ++unexported;
    }
    if (running + unexported > 0) {
        // Cancel returns false: no study is closed and the main window stays open.
        const bool closeAll = CMessageBox::AskBeforeActing(
            m_window,
            {QMessageBox::Question, QCoreApplication::applicationName(), CloseStudiesQuestion(running, unexported),
             QStringLiteral("Close all: stop the running studies and close every study window with the main "
                            "window.\n\nCancel: keep the windows open.")},
            {QStringLiteral("Close &all"), QStringLiteral("closeAll")});
        if (!closeAll)
            return false;
    }
    // Every visible study gets CloseAgreed, those with nothing to ask about included.
    for (CStudyWindow* study : open)
        study->CloseAgreed();
    return true;
}

bool CLabAnalyses::HaveModel(bool forStudy)
{
    // forStudy picks the study check or the voltage-limits check; any non-empty refusal is shown
    // and stops the command.
    if (!m_host->SelectedModel()) {
        CMessageBox::Error(m_window, QStringLiteral("No model selected!"), QMessageBox::NoIcon);
        return false;
    }
    const battsim::CBatteryModel& model = *m_host->SelectedModel();
    if (const std::string refusal = forStudy ? model.StudyRefusal() : model.VoltageLimitsRefusal(); !refusal.empty()) {
        CMessageBox::Error(m_window, Local(refusal));
        return false;
    }
    return true;
}

void CLabAnalyses::OnConstantPower()
{
    if (!HaveModel(false))
        return;
    // Only one run at a time on the main graph: a basic run of the host blocks it as well as a
    // live power run.
    if (m_host->RunInProgress() || m_powerRun) {
        CMessageBox::Framework(m_window,
                               QStringLiteral("A simulation is already running. Wait until it has finished, "
                                              "or stop it with Analysis > Stop simulation."),
                               QMessageBox::Information);
        return;
    }
    const battsim::CBatteryModel& model = *m_host->SelectedModel();
    CConstPowerDlg dialog(m_window);
    // The dialog's own last values; the first time, a proposal.
    const PowerDialogValues last = m_lastPower.value_or(PowerDialogValues{ProposedPower(model), 5.0, 1.0});
    // The first proposal is the rounded power, 5 hours and a 1 s step.
    dialog.m_dPower = last.power;
    dialog.m_dDuration = last.hours;
    dialog.m_dTimeStep = last.stepSeconds;
    dialog.Load();
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Kept before the run starts, so they are proposed again even if the start fails.
    m_lastPower = PowerDialogValues{dialog.m_dPower, dialog.m_dDuration, dialog.m_dTimeStep};
    const double power = dialog.m_dPower;
    const double hours = dialog.m_dDuration;
    const double step = dialog.m_dTimeStep;
    // Simulate and Real time demo repeat it, on the model selected then.
    LabRepeatedRun repeat;
    // Simulate does nothing while a power run still lives.
    repeat.simulate = [this, power, hours, step] {
        if (!m_powerRun)
            StartPowerRun(power, hours, step);
    };
    // Replans for the model given and updates the settings and the name, so ShowPowerResult's note
    // and label describe that model.
    repeat.settings = [this, power, hours, step](const battsim::CBatteryModel& model) {
        m_powerSettings = PlanPowerRun(model, power, hours, step).settings;
        m_powerModelName = model.m_strName;
        return m_powerSettings;
    };
    repeat.show = [this](battsim::CResultSeries series, const battsim::RunReport& report) {
        ShowPowerResult(std::move(series), report);
    };
    m_host->SetRepeatedAnalysis(std::move(repeat));
    // SetRepeatedAnalysis only registers the repeats; the first run starts here at once.
    StartPowerRun(power, hours, step);
}

battsim::PlannedRun CLabAnalyses::PlanPowerRun(const battsim::CBatteryModel& model, double power, double hours,
                                               double stepSeconds) const
{
    battsim::lab::StudySetup setup;
    setup.kind = battsim::FindStudyKind("constant-power");
    setup.title = "Constant power";
    setup.model = model;
    setup.values = {power};
    setup.hours = hours;
    setup.stepSeconds = stepSeconds;
    setup.cutoffVolts = model.m_dEmin;
    // One power value makes one planned run, taken with front(); the cut-off is the model's lower
    // voltage limit.
    return battsim::lab::PlanSetupRuns(setup, m_host->WorkDirectory()).front();
}

void CLabAnalyses::StartPowerRun(double power, double hours, double stepSeconds)
{
    const battsim::CBatteryModel& model = *m_host->SelectedModel();
    std::vector<battsim::PlannedRun> runs = {PlanPowerRun(model, power, hours, stepSeconds)};
    m_powerSettings = runs.front().settings;
    m_powerModelName = model.m_strName;

    // The runner owns the planned run from here on.
    m_powerRun = std::make_unique<CStudyRunner>(std::move(runs), 1);
    connect(m_powerRun.get(), &CStudyRunner::runFinished, this,
            [this](int, const battsim::RunReport& report) { OnPowerRunFinished(report); });
    // Releasing m_powerRun makes it null at once, so OnConstantPower and Simulate accept a new
    // run, while the runner itself is deleted only after its signal returns; the commands are
    // enabled again whatever the outcome.
    connect(m_powerRun.get(), &CStudyRunner::studyFinished, this, [this](const QString& error) {
        m_host->HideProgress();
        SetMainGraphRunsEnabled(true);
        if (!error.isEmpty())
            CMessageBox::Error(m_window, error);
        // Still inside the runner's own signal: let it go once that returns.
        m_powerRun.release()->deleteLater();
        emit powerRunFinished();
    });
    QString error;
    // A failed start resets the runner before the caption or the commands change, so the main
    // graph stays as it was.
    if (!m_powerRun->Start(&error, m_pool)) {
        m_powerRun.reset();
        CMessageBox::Error(m_window, error);
        return;
    }
    m_host->Graph()->SetCaption(QStringLiteral("Simulation of %1").arg(Local(model.m_strName)));
    m_host->Graph()->SetNote(QStringLiteral("Constant power %1 W: running").arg(power));
    m_host->ShowProgress();
    // They stay disabled until studyFinished enables them again.
    SetMainGraphRunsEnabled(false);
}

void CLabAnalyses::SetMainGraphRunsEnabled(bool enabled)
{
    for (const int command : kMainGraphCommands) {
        if (QAction* action = m_host->Action(command))
            action->setEnabled(enabled);
    }
    if (QWidget* simulate = m_host->HostControl(ILabHost::kSimulateButton))
        simulate->setEnabled(enabled);
}

void CLabAnalyses::StopPowerRun()
{
    if (m_powerRun)
        m_powerRun->Stop();
}

void CLabAnalyses::OnPowerRunFinished(const battsim::RunReport& report)
{
    // The cut-off comes from the settings planned for this run, not from the selected model.
    ShowPowerResult(battsim::lab::PowerRunSeries(report.series, m_powerSettings.cutoffVolts), report);
}

void CLabAnalyses::ShowPowerResult(battsim::CResultSeries series, const battsim::RunReport& report)
{
    QStringList note;
    for (const std::string& line : battsim::lab::PowerRunNoteLines(m_powerSettings, report))
        note << Local(line);
    // A failed run the user stopped gets its own text and no error box; any other failure also
    // shows report.failure.
    const bool stopped = report.figures.end == battsim::RunEnd::Failed && report.Stopped();
    m_host->ShowEngineResult(std::move(series), battsim::CRunLabel{m_powerModelName, m_powerSettings.cutoffVolts, std::nullopt}, note,
                               stopped ? QStringLiteral("Stopped: the previous result is shown, not replaced")
                                       : QStringLiteral("Failed: the previous result is shown, not replaced"));
    if (report.figures.end == battsim::RunEnd::Failed && !stopped)
        CMessageBox::Error(m_window, QStringLiteral("The constant power run failed: %1").arg(Local(report.failure)));
}

std::optional<std::vector<battsim::CBatteryModel>>
CLabAnalyses::ComparedEntries(const battsim::StudyKind& kind, const std::vector<const battsim::CBatteryModel*>& entries)
{
    // Stops at the first refused entry, after saying why, and returns nullopt so no study opens.
    std::vector<battsim::CBatteryModel> compared;
    for (const battsim::CBatteryModel* entry : entries) {
        const QString name = Local(entry->m_strName);
        if (const std::string refusal = entry->StudyRefusal(); !refusal.empty()) {
            CMessageBox::Error(m_window, QStringLiteral("%1 cannot be compared: %2").arg(name, Local(refusal)));
            return std::nullopt;
        }
        // A C-rate study needs a positive 1C current for every compared entry; the negated test
        // also refuses NaN.
        if (kind.cRate && !(battsim::OneCAmps(*entry) > 0.0)) {
            CMessageBox::Error(m_window, QStringLiteral("%1 cannot be compared: it has neither CAPACITY nor a positive "
                                                        "rated current, so a C-rate means nothing.")
                                             .arg(name));
            return std::nullopt;
        }
        compared.push_back(*entry);
    }
    return compared;
}

void CLabAnalyses::OnStudy(int command)
{
    const battsim::lab::StudyChoice* choice = battsim::lab::FindStudyChoice(command);
    if (!choice || !HaveModel(true))
        return;
    const battsim::CBatteryModel& model = *m_host->SelectedModel();
    const battsim::StudyKind* kind = battsim::FindStudyKind(choice->kindName);
    // Same test for the selected model, before any dialog opens.
    if (kind->cRate && !(battsim::OneCAmps(model) > 0.0)) {
        CMessageBox::Error(m_window, QStringLiteral("The model has neither CAPACITY nor a positive rated current, "
                                                    "so a C-rate means nothing."));
        return;
    }
    // C-rate studies ask for C-rates; the others ask for currents or powers, as their load kind
    // says.
    const QString valuesLabel = kind->cRate                                ? QStringLiteral("C-rates")
        : kind->load == battsim::LoadKind::Current                        ? QStringLiteral("Current (A)")
                                                                           : QStringLiteral("Powers (W)");
    CStudyDlg dialog(QString::fromUtf8(choice->title), valuesLabel, choice->singleValue, m_window);
    // The other entries of the catalogue may be compared with this one.
    std::vector<const battsim::CBatteryModel*> others;
    QStringList otherNames;
    // The selected model is left out by address, so others[i] is the i-th name offered in the
    // dialog.
    for (const battsim::CBatteryModel* entry : m_host->CatalogModels()) {
        if (entry != &model) {
            others.push_back(entry);
            otherNames << Local(entry->m_strName);
        }
    }
    dialog.OfferComparison(otherNames);
    // The dialog's own last values for this kind of study; the values and
    // the cut-off are proposed again for another model.
    dialog.m_values = battsim::lab::ProposedValues(*choice, model);
    dialog.m_dHours = battsim::kDefaultStudyHours;
    dialog.m_dStep = 1.0;
    dialog.m_dCutoff = model.m_dEmin;
    // Hours and step carry over to any model, while values, cut-off and compared entries only when
    // the model's name matches; a study last run on one model, opened for another, proposes that
    // model's own values and lower voltage limit.
    if (const auto last = m_lastStudy.find(kind->name); last != m_lastStudy.end()) {
        dialog.m_dHours = last->second.hours;
        dialog.m_dStep = last->second.stepSeconds;
        if (last->second.modelName == model.m_strName) {
            dialog.m_values = last->second.values;
            dialog.m_dCutoff = last->second.cutoffVolts;
            for (std::size_t i = 0; i < others.size(); ++i) {
                const auto& compared = last->second.compared;
                // Compared entries are remembered by name, so a reordered catalogue still ticks
                // them and names gone from it are dropped.
                if (std::find(compared.begin(), compared.end(), others[i]->m_strName) != compared.end())
                    dialog.m_compared.push_back(static_cast<int>(i));
            }
        }
    }
    dialog.Load();
    if (dialog.exec() != QDialog::Accepted)
        return;
    std::vector<const battsim::CBatteryModel*> checked;
    std::vector<std::string> checkedNames;
    for (const int index : dialog.m_compared) {
        checked.push_back(others.at(static_cast<std::size_t>(index)));
        checkedNames.push_back(checked.back()->m_strName);
    }
    // Stored before ComparedEntries, so a refused comparison still keeps the dialog's values.
    m_lastStudy[kind->name] = StudyDialogValues{model.m_strName, checkedNames, dialog.m_values, dialog.m_dHours,
                                                dialog.m_dStep, dialog.m_dCutoff};
    auto compared = ComparedEntries(*kind, checked);
    if (!compared)
        return;

    battsim::lab::StudySetup setup;
    setup.kind = kind;
    setup.title = choice->title;
    setup.model = model;
    setup.values = dialog.m_values;
    setup.hours = dialog.m_dHours;
    setup.stepSeconds = dialog.m_dStep;
    setup.cutoffVolts = dialog.m_dCutoff;
    // The catalogue file sits in the host's work directory.
    setup.catalogPath = m_host->WorkDirectory() + "/models.md";
    setup.compared = std::move(*compared);
    std::vector<battsim::PlannedRun> runs = battsim::lab::PlanSetupRuns(setup, m_host->WorkDirectory());
    // Every run of an entry would fail the same way: say it once, and open
    // no window.
    for (std::size_t first = 0; first < runs.size(); first += setup.values.size()) {
        // The runs are taken in blocks of setup.values.size() per entry, and only each block's
        // first run is checked.
        if (const std::string unreadable = battsim::lab::UnreadableModelFile(runs[first]); !unreadable.empty()) {
            CMessageBox::Error(m_window, QStringLiteral("The study cannot start: %1.").arg(Local(unreadable)));
            return;
        }
    }
    // setup is moved only after the loop above has read setup.values.size().
    auto* study = new CStudyWindow(std::move(setup), std::move(runs));
    ShowStudyWindow(study);
    QString error;
    // The window is shown before its start, so a start error appears over the study window.
    if (!study->StartStudy(&error, m_pool))
        CMessageBox::Error(study, QStringLiteral("The study could not start: %1").arg(error));
}

void CLabAnalyses::ShowStudyWindow(CStudyWindow* study)
{
    // A top-level window with no parent, so that it stays enabled while a
    // basic run disables the main window (which, modal to its own parents
    // only, lets it take input). This object owns it: it closes, stopping
    // its runs, when the main window goes. It looks as the main window does.
    study->setAttribute(Qt::WA_DeleteOnClose);
    // Parentless, the window would not take the main window's font, palette or icon, so each is
    // copied.
    study->setFont(m_window->font());
    study->setPalette(m_window->palette());
    study->setWindowIcon(m_window->windowIcon());
    // Beside the main window (cascaded from it), on its screen; its frame
    // is taken to be as wide as the main window's.
    const QSize frame = m_window->frameGeometry().size() - m_window->size();
    // The frame is what the main window's frame adds to its client size, e.g. 1016×768 against
    // 1000×730 gives 16×38. The number of study windows open before this one sets its cascade
    // step.
    const QRect place = battsim::lab::StudyWindowPlace(m_window->frameGeometry(), study->size() + frame,
                                                       m_window->screen()->availableGeometry(),
                                                       static_cast<int>(StudyWindows().size()));
    study->resize(place.size() - frame);
    study->move(place.topLeft());
    // Pushed after the count above, so the first study has cascade index 0.
    m_studies.push_back(study);
    study->show();
}

CBatteryBuilderDlg* CLabAnalyses::BatteryBuilder() const
{
    return m_builder.data();
}

void CLabAnalyses::ShowOwnWindow(QWidget* window)
{
    // A top-level window with no parent, as the study windows are: it
    // stays usable while a basic run disables the main window. This object
    // owns it.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setFont(m_window->font());
    window->setPalette(m_window->palette());
    window->setWindowIcon(m_window->windowIcon());
    const QRect screen = m_window->screen()->availableGeometry();
    // Kept 40 by 60 pixels smaller than the available screen at most, e.g. 1880×980 on a 1920×1040
    // area, then centred on it; the caller shows the window.
    window->resize(window->size().boundedTo(screen.size() - QSize(40, 60)));
    window->move(screen.center() - window->rect().center());
}

void CLabAnalyses::OnBatteryBuilder()
{
    // One builder at a time: a second call raises the same window, and only after it has closed
    // and deleted itself is a new one made.
    if (!m_builder) {
        m_builder = new CBatteryBuilderDlg(m_host);
        ShowOwnWindow(m_builder);
    }
    m_builder->show();
    m_builder->raise();
    m_builder->activateWindow();
}

CLoadSequenceWindow* CLabAnalyses::LoadSequence() const
{
    return m_loadSequence.data();
}

void CLabAnalyses::OnLoadSequence()
{
    if (!m_loadSequence) {
        m_loadSequence = new CLoadSequenceWindow(m_host);
        ShowOwnWindow(m_loadSequence);
    }
    // Called on every show, the already open window included.
    m_loadSequence->FollowSelectedModel();
    m_loadSequence->show();
    m_loadSequence->raise();
    m_loadSequence->activateWindow();
}

void CLabAnalyses::OnStandardTest(battsim::StandardTestSettings::Kind kind)
{
    if (!HaveModel(true))
        return;
    const battsim::CBatteryModel& model = *m_host->SelectedModel();
    if (!(battsim::OneCAmps(model) > 0.0)) {
        CMessageBox::Error(m_window, QStringLiteral("The model has neither CAPACITY nor a positive rated current, "
                                                    "so no test current can be proposed."));
        return;
    }
    // A running protocol refuses the test and brings its window forward.
    if (m_loadSequence && m_loadSequence->RunGoingOn()) {
        CMessageBox::Error(m_window, QStringLiteral("A protocol is running in the Load sequence window: stop it "
                                                    "before starting a test."));
        OnLoadSequence();
        return;
    }
    CStandardTestDlg dialog(battsim::ProposedStandardTest(kind, model), Local(model.m_strName), m_window);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // OnLoadSequence makes sure the window exists before RunStandardTest uses it.
    OnLoadSequence();
    m_loadSequence->RunStandardTest(dialog.Settings());
}

void CLabAnalyses::OnOpenStudy()
{
    const QString title = QStringLiteral("Open a study (the study.toml of its folder)");
    // Tests set m_fnChooseStudy to answer without the file dialog; an empty path, as from Cancel,
    // does nothing.
    const QString path = m_fnChooseStudy
        ? m_fnChooseStudy()
        : QFileDialog::getOpenFileName(m_window, title, QString(), QStringLiteral("Study files (*.toml);;All files (*)"));
    if (path.isEmpty())
        return;
    QString error;
    // Null with error set when the study cannot be opened; unlike OnStudy, no run is started here.
    CStudyWindow* study = battsim::lab::OpenSavedStudyWindow(path, m_host->WorkDirectory(), &error);
    if (!study) {
        CMessageBox::Error(m_window, QStringLiteral("The study could not be opened: %1.").arg(error));
        return;
    }
    ShowStudyWindow(study);
}
