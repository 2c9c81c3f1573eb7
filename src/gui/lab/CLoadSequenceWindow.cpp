/*
 * Edits a load-sequence protocol, runs it on the main window's selected model and shows the run's
 * curve, its step and cycle tables and, for a standard test, the test's result. The editor is
 * filled by hand, from a ready protocol, from a file, or by RunStandardTest. Run checks the text
 * and the output step, plans the run, and starts a CProtocolRunner, which is held in m_runner. The
 * runner's progress signal moves the bar. Its curveGrew signal arms a single-shot timer that
 * redraws the live curve. Its finished signal leads to ShowResult. The runner is kept after its
 * run so Export can write its files, and it is dropped only when the next run has started or the
 * window closes.
 */
#include "CLoadSequenceWindow.h"

#include "AtomicFile.h"
#include "BatteryModel.h"
#include "CDataExchange.h"
#include "CHelpWindow.h"
#include "CMessageBox.h"
#include "CProtocolCurvePlot.h"
#include "CProtocolEditor.h"
#include "CProtocolTableModel.h"
#include "CStandardTestView.h"
#include "CStatusLabel.h"
#include "DialogNumbers.h"
#include "ExportQuestion.h"
#include "FigureFiles.h"
#include "ILabHost.h"
#include "PathText.h"
#include "PathWalk.h"
#include "ReadyProtocols.h"
#include "StudyPlan.h"
#include "StudySetup.h"

#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Turns simulated seconds into hours for the figures. The curve's x values are treated as hours in
// ShowEndProgress.
constexpr double kHourSeconds = 3600.0;
// The delay between the first curveGrew after a redraw and the redraw itself. OnCurveGrew only
// starts the idle single-shot timer, so the live curve is drawn at most about every 150 ms,
// however often it grows.
constexpr int kLiveDrawMs = 150;
// Added by SaveProtocolFile to a name typed without any suffix.
const QString kSuffix = QStringLiteral("protocol");
const QString kFileFilter = QStringLiteral("Protocols (*.protocol);;All files (*)");

// Texts from the catalogue: UTF-8 when they are, else one character per
// byte, as the main window shows them.
QString Local(const std::string& text)
{
    return CDataExchange::TextForBytes(text);
}

// Four significant digits in 'g' form: 12.3456 h shows as "12.35" and 2 h shows as "2".
QString Hours(double hours)
{
    return QString::number(hours, 'g', 4);
}

// The label's & mnemonic moves the focus to `buddy`.
QLabel* BuddyLabel(const QString& text, QWidget* buddy)
{
    auto* label = new QLabel(text);
    label->setBuddy(buddy);
    return label;
}

// Gives the button an object name to find it by and a tool tip; the caller connects it and places
// it.
QPushButton* NamedButton(const QString& text, const QString& name, const QString& tip)
{
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setToolTip(tip);
    return button;
}

// Rows are selected whole and have no row numbers. Each row is the font's height plus 6 pixels
// tall. The model is parented to the window, not to the view.
QTableView* TableView(CProtocolTableModel* model, const QString& name, const QString& accessible)
{
    auto* view = new QTableView;
    view->setObjectName(name);
    view->setAccessibleName(accessible);
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setAlternatingRowColors(true);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    view->verticalHeader()->setVisible(false);
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    return view;
}

// The ends of the cycles among the ends of the steps that ran: where the
// next step is in another cycle.
std::vector<double> CycleEnds(const ProtocolRunResult& result)
{
    const std::vector<battsim::ExpandedStep>& steps = result.expanded;
    std::vector<double> ends;
    // The loop stops at the shorter of the ended steps and all steps but the last. For example,
    // cycles 1,1,2,2,3 with step ends 0.5,1,1.5,2,2.5 h give cycle ends at 1 h and 2 h. The last
    // step's end is never listed, because no step follows it.
    for (std::size_t i = 0; i < result.stepEndHours.size() && i + 1 < steps.size(); ++i) {
        if (steps[i + 1].cycle != steps[i].cycle)
            ends.push_back(result.stepEndHours[i]);
    }
    return ends;
}

} // namespace

// Qt::Window makes this a top-level window even with a parent. BuildEditorPart creates m_model, so
// it must run before the layout adds it. SetTabOrder needs every part built. FollowSelectedModel
// comes last, because UpdateButtons reads the buttons and the editor.
CLoadSequenceWindow::CLoadSequenceWindow(ILabHost* host, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_host(host)
{
    setObjectName(QStringLiteral("loadSequence"));
    setWindowTitle(QStringLiteral("Load sequence"));
    setAccessibleName(windowTitle());

    auto* splitter = new QSplitter(Qt::Vertical);
    splitter->setObjectName(QStringLiteral("loadSequenceSplitter"));
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(BuildEditorPart());
    splitter->addWidget(BuildResults());
    // The results get three times the editor part's share of any extra height.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 3);

    m_status = new CStatusLabel(QStringLiteral("Run status"));
    m_status->setObjectName(QStringLiteral("loadSequenceStatus"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_status->SetStatus(QStringLiteral("Write a protocol or fill in a ready one, then press Run."));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_model);
    layout->addWidget(splitter, 1);
    layout->addWidget(m_status);
    layout->addWidget(BuildButtons());
    SetTabOrder();

    auto* help = new QShortcut(QKeySequence::HelpContents, this);
    // With a window context, F1 opens the grammar from anywhere in this window, not only from the
    // editor.
    help->setContext(Qt::WindowShortcut);
    connect(help, &QShortcut::activated, this, &CLoadSequenceWindow::ShowGrammar);
    // Single-shot: one redraw follows a burst of curveGrew signals, and the next growth arms it
    // again.
    m_liveTimer.setSingleShot(true);
    m_liveTimer.setInterval(kLiveDrawMs);
    connect(&m_liveTimer, &QTimer::timeout, this, &CLoadSequenceWindow::DrawLive);
    // The Run button and its tool tip follow whether the editor's text can be read.
    connect(m_editor, &CProtocolEditor::checkChanged, this, &CLoadSequenceWindow::UpdateButtons);
    connect(m_step, &QLineEdit::textChanged, this, &CLoadSequenceWindow::UpdateButtons);
    // m_runner is still null here. UpdateButtons only reads it behind the running and null checks.
    FollowSelectedModel();
    resize(1100, 860);
}

CLoadSequenceWindow::~CLoadSequenceWindow() = default;

QWidget* CLoadSequenceWindow::BuildEditorPart()
{
    // Created here but placed above the splitter by the constructor.
    m_model = new QLabel;
    m_model->setObjectName(QStringLiteral("loadSequenceModel"));
    m_model->setWordWrap(true);

    m_ready = new QListWidget;
    m_ready->setObjectName(QStringLiteral("readyProtocols"));
    m_ready->setAccessibleName(QStringLiteral("Ready protocols"));
    m_ready->setAccessibleDescription(QStringLiteral("Protocols made ready at the selected model's voltages; "
                                                     "activate one to put it in the editor."));
    // With an empty list, setCurrentRow leaves no current item, and Fill editor then does nothing.
    for (const std::string& name : battsim::ReadyProtocolNames())
        m_ready->addItem(QString::fromStdString(name));
    m_ready->setCurrentRow(0);
    m_ready->setMaximumWidth(280);
    m_btnFill = NamedButton(QStringLiteral("&Fill editor"), QStringLiteral("fillEditor"),
                            QStringLiteral("Put the ready protocol chosen above in the editor, at the selected "
                                           "model's voltages."));
    // currentItem can be null when nothing is selected.
    connect(m_btnFill, &QPushButton::clicked, this, [this] {
        if (const QListWidgetItem* item = m_ready->currentItem())
            FillReadyProtocol(item->text());
    });
    // Activating an item (double-click or Enter) fills the editor without the Fill button.
    connect(m_ready, &QListWidget::itemActivated, this,
            [this](const QListWidgetItem* item) { FillReadyProtocol(item->text()); });
    auto* readyColumn = new QVBoxLayout;
    readyColumn->setContentsMargins(0, 0, 0, 0);
    readyColumn->addWidget(BuddyLabel(QStringLiteral("Rea&dy protocols:"), m_ready));
    readyColumn->addWidget(m_ready, 1);
    readyColumn->addWidget(m_btnFill);

    m_editor = new CProtocolEditor;
    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->addLayout(readyColumn);
    top->addWidget(m_editor, 1);

    // Starts at one second. Run reads it again through ReadOutputStep, which enforces the same
    // range as the tool tip.
    m_step = new QLineEdit(QStringLiteral("1"));
    m_step->setObjectName(QStringLiteral("outputStep"));
    m_step->setAccessibleName(QStringLiteral("Output step (s)"));
    m_step->setToolTip(QStringLiteral("The longest time between two points of the run, in seconds, from %1 to %2 "
                                      "(a step's own period, when shorter, sets it for the whole run).")
                           .arg(battsim::lab::Shown(battsim::ProtocolMinPeriodSeconds()))
                           .arg(battsim::lab::Shown(battsim::kLongestProtocolOutputStep)));
    m_step->setMaximumWidth(90);
    m_btnOpen = NamedButton(QStringLiteral("&Open..."), QStringLiteral("openProtocol"),
                            QStringLiteral("Open a protocol file into the editor."));
    m_btnSave = NamedButton(QStringLiteral("Sa&ve..."), QStringLiteral("saveProtocol"),
                            QStringLiteral("Save the editor's text as a protocol file."));
    m_btnGrammar = NamedButton(QStringLiteral("&Grammar (F1)"), QStringLiteral("protocolGrammar"),
                               QStringLiteral("How a protocol is written: its steps, blocks and ends."));
    m_btnRun = NamedButton(QStringLiteral("&Run"), QStringLiteral("runProtocol"),
                           QStringLiteral("Run the protocol on the selected model."));
    m_btnStop = NamedButton(QStringLiteral("S&top"), QStringLiteral("stopProtocol"),
                            QStringLiteral("End the run; what it ran is kept, the steps after it are not run."));
    connect(m_btnOpen, &QPushButton::clicked, this, &CLoadSequenceWindow::OnOpen);
    connect(m_btnSave, &QPushButton::clicked, this, &CLoadSequenceWindow::OnSave);
    connect(m_btnGrammar, &QPushButton::clicked, this, &CLoadSequenceWindow::ShowGrammar);
    connect(m_btnRun, &QPushButton::clicked, this, &CLoadSequenceWindow::Run);
    connect(m_btnStop, &QPushButton::clicked, this, &CLoadSequenceWindow::Stop);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(BuddyLabel(QStringLiteral("Output &step (s):"), m_step));
    row->addWidget(m_step);
    row->addStretch(1);
    for (QPushButton* button : {m_btnOpen, m_btnSave, m_btnGrammar, m_btnRun, m_btnStop})
        row->addWidget(button);

    m_bar = new QProgressBar;
    m_bar->setObjectName(QStringLiteral("protocolProgressBar"));
    m_bar->setAccessibleName(QStringLiteral("Protocol progress"));
    // A range of 1000 gives tenths of a percent: a share of 0.4567 becomes 457.
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    // Kept as thin as one line of text.
    m_bar->setMaximumHeight(m_bar->fontMetrics().height());
    m_bar->setVisible(false); // until the first run
    m_progress = new CStatusLabel(QStringLiteral("Protocol progress figure"));
    m_progress->setObjectName(QStringLiteral("protocolProgress"));
    auto* progress = new QHBoxLayout;
    progress->setContentsMargins(0, 0, 0, 0);
    progress->addWidget(m_bar, 1);
    progress->addWidget(m_progress, 2);

    auto* part = new QWidget;
    auto* layout = new QVBoxLayout(part);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(top, 1);
    layout->addLayout(row);
    layout->addLayout(progress);
    return part;
}

QWidget* CLoadSequenceWindow::BuildResults()
{
    m_plot = new CProtocolCurvePlot;
    // Both models are children of the window, so they live as long as it does; Show(nullptr)
    // empties them between runs.
    m_stepsModel = new CProtocolTableModel(CProtocolTableModel::Table::Steps, this);
    m_cyclesModel = new CProtocolTableModel(CProtocolTableModel::Table::Cycles, this);
    m_stepsView = TableView(m_stepsModel, QStringLiteral("protocolSteps"), QStringLiteral("Steps table"));
    m_cyclesView = TableView(m_cyclesModel, QStringLiteral("protocolCycles"), QStringLiteral("Cycles table"));
    m_results = new QTabWidget;
    m_results->setObjectName(QStringLiteral("protocolTables"));
    m_results->setAccessibleName(QStringLiteral("Tables"));
    m_results->addTab(m_stepsView, QStringLiteral("St&eps"));
    m_results->addTab(m_cyclesView, QStringLiteral("C&ycles"));
    // The Test tab is there while the result is a standard test's.
    m_testView = new CStandardTestView(this);
    m_testView->setVisible(false);
    // The curve above its tables, each as tall as the user drags it.
    auto* results = new QSplitter(Qt::Vertical);
    results->setObjectName(QStringLiteral("protocolResults"));
    results->setChildrenCollapsible(false);
    results->addWidget(m_plot);
    results->addWidget(m_results);
    results->setStretchFactor(0, 3);
    results->setStretchFactor(1, 2);
    return results;
}

QWidget* CLoadSequenceWindow::BuildButtons()
{
    m_btnExport = NamedButton(QStringLiteral("Ex&port..."), QStringLiteral("exportProtocolRun"),
                              QStringLiteral("Write steps.csv, cycles.csv, curves.csv, curves.bdf.csv, plot.svg and "
                                             "plot.png into a folder, as battsim-cli protocol does."));
    m_btnClose = NamedButton(QStringLiteral("&Close"), QStringLiteral("closeLoadSequence"),
                             QStringLiteral("Close the window."));
    connect(m_btnExport, &QPushButton::clicked, this, &CLoadSequenceWindow::OnExport);
    // close() goes through closeEvent, which may ask about a running protocol or unsaved text
    // first.
    connect(m_btnClose, &QPushButton::clicked, this, &QWidget::close);
    auto* buttons = new QWidget;
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_btnExport);
    row->addStretch(1);
    row->addWidget(m_btnClose);
    return buttons;
}

void CLoadSequenceWindow::SetTabOrder()
{
    // setTabOrder links each widget to the next one in this list, so Tab follows the list from the
    // ready protocols to Close.
    const QList<QWidget*> order{m_ready,      m_btnFill, m_editor->TextEdit(), m_editor->ProblemList(),
                                m_step,       m_btnOpen, m_btnSave,            m_btnGrammar,
                                m_btnRun,     m_btnStop, m_plot,               m_results->tabBar(),
                                m_stepsView,  m_cyclesView, m_testView->Summary(), m_testView->PulseTable(),
                                m_btnExport,  m_btnClose};
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order[i], order[i + 1]);
}

// Works on a copy, so resolving the model and parameter files against the work directory leaves
// the catalogue entry as it was. Gives nullopt when no model is selected.
std::optional<battsim::CBatteryModel> CLoadSequenceWindow::RunModel() const
{
    const battsim::CBatteryModel* selected = m_host->SelectedModel();
    if (!selected)
        return std::nullopt;
    battsim::CBatteryModel model = *selected;
    model.m_strModelFile = battsim::ResolvedPath(model.m_strModelFile, m_host->WorkDirectory());
    model.m_strParamFile = battsim::ResolvedPath(model.m_strParamFile, m_host->WorkDirectory());
    return model;
}

// Called on activation and at the start of each Run, so the label names the model the run will
// use. The label's text is also its accessible name.
void CLoadSequenceWindow::FollowSelectedModel()
{
    const battsim::CBatteryModel* model = m_host->SelectedModel();
    if (!model) {
        m_model->setText(QStringLiteral("No model selected: select a battery in the main window to run a protocol."));
    } else {
        const double oneC = battsim::OneCAmps(*model);
        m_model->setText(QStringLiteral("Runs on %1: EMIN %2 V, EMAX %3 V, 1C = %4 A.")
                             .arg(Local(model->m_strName), battsim::lab::Shown(model->m_dEmin),
                                  battsim::lab::Shown(model->m_dEmax), battsim::lab::Shown(oneC)));
    }
    m_model->setAccessibleName(m_model->text());
    UpdateButtons();
}

// Stop is enabled only while a run is going on that has not yet been asked to stop. Export is
// enabled only after a run ended with a result. m_runner->Stopped() is read only when running is
// true, which implies a runner exists.
void CLoadSequenceWindow::UpdateButtons()
{
    const bool running = RunGoingOn();
    const bool model = m_host->SelectedModel() != nullptr;
    m_btnFill->setEnabled(model);
    m_btnRun->setEnabled(!running && model && m_editor->Readable());
    m_btnStop->setEnabled(running && !m_runner->Stopped());
    m_btnExport->setEnabled(!running && m_runner && m_runner->Result());
    // The missing model is reported before protocol problems, since without a model the text alone
    // cannot run.
    m_btnRun->setToolTip(!model                    ? QStringLiteral("Select a model in the main window first.")
                             : !m_editor->Readable() ? QStringLiteral("The protocol has problems: put them right first.")
                                                     : QStringLiteral("Run the protocol on the selected model."));
}

// False with no runner, and also false after a run has ended, while the runner is still kept for
// Export.
bool CLoadSequenceWindow::RunGoingOn() const
{
    return m_runner && m_runner->Running();
}

// Returns true without asking when the editor has no unsaved changes. `what` names what would take
// the editor's place in the question.
bool CLoadSequenceWindow::AgreeToReplaceText(const QString& what)
{
    if (!m_editor->IsEdited())
        return true;
    return CMessageBox::AskBeforeActing(
        this,
        {QMessageBox::Question, windowTitle(),
         QStringLiteral("The protocol in the editor has changes that were not saved. Replace it with %1?").arg(what),
         QStringLiteral("Replace: the changes are lost.\n\nCancel: keep the editor as it is.")},
        {QStringLiteral("&Replace"), QStringLiteral("replace")});
}

// The ready text is built from the model's EMAX and EMIN, so it depends on the selection at the
// time of filling. Returns whether the editor's text was replaced.
bool CLoadSequenceWindow::FillReadyProtocol(const QString& name)
{
    const battsim::CBatteryModel* model = m_host->SelectedModel();
    if (!model) {
        CMessageBox::Error(this, QStringLiteral("No model selected! The ready protocols use its voltages."),
                           QMessageBox::NoIcon);
        return false;
    }
    const std::string text = battsim::ReadyProtocolText(name.toStdString(), model->m_dEmax, model->m_dEmin);
    // An empty text, for a name ReadyProtocolText does not make, is refused before the user is
    // asked about losing changes.
    if (text.empty() || !AgreeToReplaceText(QStringLiteral("\"%1\"").arg(name)))
        return false;
    m_editor->SetText(QString::fromStdString(text));
    m_status->SetStatus(QStringLiteral("\"%1\" is in the editor, at the voltages of %2.")
                            .arg(name, Local(model->m_strName)));
    return true;
}

// The file is read, up to kMostProtocolFileBytes, before the question about unsaved changes. A
// file that cannot be read therefore leaves the editor as it was and asks nothing.
bool CLoadSequenceWindow::OpenProtocolFile(const QString& path)
{
    std::string bytes;
    std::string reason;
    if (!battsim::ReadRegularFile(path.toStdString(), battsim::kMostProtocolFileBytes, &bytes, nullptr, &reason)) {
        CMessageBox::Error(this, QStringLiteral("The protocol %1 could not be read: %2.")
                                     .arg(QDir::toNativeSeparators(path), Local(reason)));
        return false;
    }
    if (!AgreeToReplaceText(QDir::toNativeSeparators(path)))
        return false;
    // The bytes are decoded as Local decodes catalogue texts: UTF-8 when they are UTF-8.
    m_editor->SetText(Local(bytes));
    // The next Open or Save dialog starts in this file's folder.
    m_lastFolder = QFileInfo(path).absolutePath();
    m_status->SetStatus(QStringLiteral("%1 is in the editor.").arg(QDir::toNativeSeparators(path)));
    return true;
}

// A name with no suffix gets one, so "cycle" is saved as "cycle.protocol", while "cycle.txt" stays
// as typed. The existence check runs on the final name, which is why OnSave tells the dialog not
// to confirm.
bool CLoadSequenceWindow::SaveProtocolFile(QString path)
{
    if (QFileInfo(path).suffix().isEmpty())
        path += QLatin1Char('.') + kSuffix;
    const QFileInfo target(path);
    if (target.exists()
        && !CMessageBox::AskBeforeActing(this,
                                         {QMessageBox::Question, windowTitle(),
                                          QStringLiteral("%1 already exists. Replace it?")
                                              .arg(QDir::toNativeSeparators(path)),
                                          QString()},
                                         {QStringLiteral("&Replace"), QStringLiteral("replace")}))
        return false;
    // Saved as UTF-8 through an atomic write. On failure, MarkSaved is not reached and the editor
    // stays marked as edited.
    const QByteArray bytes = m_editor->Text().toUtf8();
    std::string error;
    if (!battsim::WriteFileAtomically(path.toStdString(), std::string_view(bytes.constData(), bytes.size()), &error)) {
        CMessageBox::Error(this, QStringLiteral("The protocol could not be saved: %1.").arg(QString::fromStdString(error)));
        return false;
    }
    m_editor->MarkSaved();
    m_lastFolder = target.absolutePath();
    m_status->SetStatus(QStringLiteral("The protocol is saved in %1.").arg(QDir::toNativeSeparators(path)));
    return true;
}

// When m_fnChooseOpenFile is set, it replaces the file dialog. An empty path means Cancel and does
// nothing.
void CLoadSequenceWindow::OnOpen()
{
    const QString path = m_fnChooseOpenFile
        ? m_fnChooseOpenFile()
        : QFileDialog::getOpenFileName(this, QStringLiteral("Open a protocol"), m_lastFolder, kFileFilter);
    if (!path.isEmpty())
        OpenProtocolFile(path);
}

void CLoadSequenceWindow::OnSave()
{
    // The window asks itself before it replaces a file, also for a name
    // typed without the suffix it adds.
    const QString path = m_fnChooseSaveFile
        ? m_fnChooseSaveFile()
        : QFileDialog::getSaveFileName(this, QStringLiteral("Save the protocol"), m_lastFolder, kFileFilter, nullptr,
                                       QFileDialog::DontConfirmOverwrite);
    if (!path.isEmpty())
        SaveProtocolFile(path);
}

// The dialog is built when m_grammar holds none, then shown, raised and activated each time. It is
// modeless, so the protocol can be edited while reading it. It deletes itself on close.
void CLoadSequenceWindow::ShowGrammar()
{
    if (!m_grammar) {
        m_grammar = new QDialog(this);
        m_grammar->setObjectName(QStringLiteral("protocolGrammarDialog"));
        m_grammar->setWindowTitle(QStringLiteral("How protocols are written"));
        m_grammar->setAttribute(Qt::WA_DeleteOnClose);
        auto* text = new QPlainTextEdit(QString::fromStdString(battsim::DescribeProtocolGrammar()));
        text->setObjectName(QStringLiteral("grammarText"));
        text->setAccessibleName(QStringLiteral("Protocol grammar"));
        text->setReadOnly(true);
        text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        text->setLineWrapMode(QPlainTextEdit::NoWrap);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
        QPushButton* help = buttons->addButton(QStringLiteral("&Help"), QDialogButtonBox::HelpRole);
        help->setObjectName(QStringLiteral("grammarHelp"));
        connect(help, &QPushButton::clicked, this,
                [this] { CHelpWindow::ShowContext(this, QStringLiteral("load-sequence")); });
        // rejected comes from the Close button or Escape.
        connect(buttons, &QDialogButtonBox::rejected, m_grammar.data(), &QDialog::close);
        auto* layout = new QVBoxLayout(m_grammar);
        layout->addWidget(text, 1);
        layout->addWidget(buttons);
        m_grammar->resize(720, 560);
    }
    m_grammar->show();
    m_grammar->raise();
    m_grammar->activateWindow();
}

// Accepts only a parsed number from ProtocolMinPeriodSeconds to kLongestProtocolOutputStep, both
// ends included. A NaN fails both comparisons and is refused. On refusal, the field gets the focus
// with its text selected, so it can be retyped at once.
std::optional<double> CLoadSequenceWindow::ReadOutputStep()
{
    const std::optional<double> step = battsim::lab::ParseNumber(m_step->text().toStdString());
    if (step && *step >= battsim::ProtocolMinPeriodSeconds() && *step <= battsim::kLongestProtocolOutputStep)
        return step;
    CMessageBox::Error(this, QStringLiteral("The output step must be a number of seconds from %1 to %2.")
                                 .arg(battsim::lab::Shown(battsim::ProtocolMinPeriodSeconds()))
                                 .arg(battsim::lab::Shown(battsim::kLongestProtocolOutputStep)));
    m_step->setFocus(Qt::OtherFocusReason);
    m_step->selectAll();
    return std::nullopt;
}

// Puts the test's protocol and output step in place, remembers the settings and the exact text,
// and runs. Returns whether a run is going on afterwards. It returns false when the text is empty,
// when a run is already going on, when the user keeps the editor, or when Run refuses.
bool CLoadSequenceWindow::RunStandardTest(const battsim::StandardTestSettings& settings)
{
    const QString name = QString::fromStdString(battsim::StandardTestName(settings.kind));
    const QString text = QString::fromStdString(battsim::StandardTestText(settings));
    // A running protocol is refused before the user is asked about replacing the editor's text.
    if (text.isEmpty() || RunGoingOn() || !AgreeToReplaceText(QStringLiteral("the %1 test").arg(name)))
        return false;
    m_editor->SetText(text);
    m_step->setText(battsim::lab::Shown(battsim::StandardTestOutputStep(settings.kind)));
    m_test = settings;
    m_testText = text;
    m_status->SetStatus(QStringLiteral("The %1 test is in the editor.").arg(name));
    Run();
    return RunGoingOn();
}

// FollowSelectedModel first, so the label and buttons match the model about to run. CheckNow makes
// Readable and Checked reflect the text as it is now. The refusals that follow show no box: the
// Run button's tool tip already gives those reasons.
void CLoadSequenceWindow::Run()
{
    FollowSelectedModel();
    m_editor->CheckNow();
    const std::optional<battsim::CBatteryModel> model = RunModel();
    if (RunGoingOn() || !model || !m_editor->Readable())
        return;
    const std::optional<double> step = ReadOutputStep();
    if (!step)
        return;
    battsim::ProtocolRunPlan plan;
    std::string refusal;
    // The checked protocol, the model and the step become a plan. `refusal` says why the protocol
    // does not fit this model.
    if (!battsim::PlanProtocolOnModel(m_editor->Checked(), *model, *step, &plan, &refusal)) {
        CMessageBox::Error(this, QStringLiteral("The protocol cannot run on %1: %2")
                                     .arg(Local(model->m_strName), Local(refusal)));
        return;
    }
    // A model or parameter file that cannot be read is refused here, before a runner exists.
    if (const std::string unreadable = battsim::lab::UnreadableModelFile({*model, plan.settings});
        !unreadable.empty()) {
        CMessageBox::Error(this, QStringLiteral("The protocol cannot run: %1.").arg(Local(unreadable)));
        return;
    }
    // A child of the window: a runner let go goes with it at the latest.
    auto runner = std::make_unique<CProtocolRunner>(m_editor->Checked(), std::move(plan), *model, this);
    connect(runner.get(), &CProtocolRunner::progress, this, &CLoadSequenceWindow::OnProgress);
    connect(runner.get(), &CProtocolRunner::curveGrew, this, &CLoadSequenceWindow::OnCurveGrew);
    connect(runner.get(), &CProtocolRunner::finished, this, &CLoadSequenceWindow::OnRunFinished);
    QString error;
    // The new runner starts before the old one is dropped. If Start fails, the earlier run's
    // result stays shown and exportable.
    if (!runner->Start(&error, m_run)) {
        CMessageBox::Error(this, QStringLiteral("The protocol could not start: %1").arg(error));
        return;
    }
    // Disconnected and deleted later, so nothing from the earlier run reaches this window after
    // this point.
    DropRunner();
    m_runner = std::move(runner);
    // The run counts as the standard test only when the editor still holds the exact text
    // RunStandardTest put in it. An edited test runs as a plain protocol, with no Test tab.
    m_runTest.reset();
    if (m_test && m_editor->TextEdit()->toPlainText() == m_testText)
        m_runTest = m_test;
    // Clears what the earlier run showed, and resets the bar to 0 of the new run's bound.
    ShowTestResult(ProtocolRunResult{});
    m_stepsModel->Show(nullptr);
    m_cyclesModel->Show(nullptr);
    m_plot->Clear();
    m_bar->setValue(0);
    m_bar->setVisible(true);
    OnProgress(0.0);
    m_status->SetStatus(QStringLiteral("Running the protocol on %1.").arg(Local(model->m_strName)));
    UpdateButtons();
}

// Only asks the runner to stop; what ran comes back through finished. UpdateButtons then disables
// Stop while the runner reports Stopped.
void CLoadSequenceWindow::Stop()
{
    if (!RunGoingOn())
        return;
    m_runner->Stop();
    m_status->SetStatus(QStringLiteral("Stopping: what ran is kept."));
    UpdateButtons();
}

// The share is the simulated time over the plan's bound. For example, 1800 s of a 7200 s bound
// gives 0.25, the bar at 250, and "0.5 h simulated of the protocol's bound of 2 h (25.0 %)". A
// bound of zero or less gives 0 rather than dividing by it.
void CLoadSequenceWindow::OnProgress(double simulatedSeconds)
{
    const double bound = m_runner->Plan().settings.DurationSeconds();
    const double share = bound > 0.0 ? std::clamp(simulatedSeconds / bound, 0.0, 1.0) : 0.0;
    m_bar->setValue(static_cast<int>(std::lround(share * m_bar->maximum())));
    m_progress->SetStatus(QStringLiteral("%1 h simulated of the protocol's bound of %2 h (%3 %)")
                              .arg(Hours(simulatedSeconds / kHourSeconds), Hours(bound / kHourSeconds))
                              .arg(QString::number(share * 100.0, 'f', 1)));
}

// Skipped once the runner has a result, so a late timer cannot draw the live curve over the final
// one that ShowResult drew.
void CLoadSequenceWindow::DrawLive()
{
    if (!m_runner || m_runner->Result())
        return;
    std::vector<battsim::PlotPoint> volts;
    std::vector<battsim::PlotPoint> amps;
    m_runner->LiveCurve(&volts, &amps);
    m_plot->ShowCurve(volts, amps);
    std::vector<double> stepEnds;
    std::vector<double> cycleEnds;
    m_runner->LiveStepEnds(&stepEnds, &cycleEnds);
    m_plot->ShowStepEnds(stepEnds, cycleEnds);
}

void CLoadSequenceWindow::DropRunner()
{
    if (!m_runner)
        return;
    // It may be inside one of its own signals (a box shown at its end):
    // it goes once that returns, stopping and waiting for its worker.
    m_runner->Stop();
    // Cuts the signals so that the old runner's late progress or finished signals cannot act on
    // the next run's widgets.
    disconnect(m_runner.get(), nullptr, this, nullptr);
    m_runner.release()->deleteLater();
}

// A curveGrew while the timer is armed is folded into the pending redraw.
void CLoadSequenceWindow::OnCurveGrew()
{
    if (!m_liveTimer.isActive())
        m_liveTimer.start();
}

// The timer stops first, so no live redraw follows the result. Without a result the run failed:
// the status and buttons are set before the modal box, and runFinished is emitted on both paths.
void CLoadSequenceWindow::OnRunFinished(const QString& error)
{
    m_liveTimer.stop();
    const std::shared_ptr<const ProtocolRunResult> result = m_runner->Result();
    if (!result) {
        m_status->SetStatus(QStringLiteral("The protocol's run failed: %1").arg(error));
        UpdateButtons();
        CMessageBox::Error(this, QStringLiteral("The protocol's run failed: %1").arg(error));
        emit runFinished();
        return;
    }
    ShowResult(result);
    m_status->SetStatus(ResultStatus(*result));
    UpdateButtons();
    emit runFinished();
}

// The final curve and marks replace the live ones, the tables get the shared result, and the bar
// gets its end state.
void CLoadSequenceWindow::ShowResult(const std::shared_ptr<const ProtocolRunResult>& result)
{
    m_plot->ShowCurve(result->volts, result->amps);
    // Step ends and, among them, the ends of cycles are marked on the curve.
    m_plot->ShowStepEnds(result->stepEndHours, CycleEnds(*result));
    m_stepsModel->Show(result);
    m_cyclesModel->Show(result);
    ShowEndProgress(*result);
    ShowTestResult(*result);
}

// Shows a test result only when the run was a standard test and ReadStandardTest reads one from
// the steps; otherwise it takes the Test tab away. indexOf gives -1 while the view is not a tab,
// so it is added or removed only once.
void CLoadSequenceWindow::ShowTestResult(const ProtocolRunResult& result)
{
    const std::optional<battsim::StandardTestResult> test =
        m_runTest ? battsim::ReadStandardTest(*m_runTest, result.steps) : std::nullopt;
    const int tab = m_results->indexOf(m_testView);
    if (!test) {
        if (tab >= 0)
            m_results->removeTab(tab);
        return;
    }
    m_testView->Show(*test);
    if (tab < 0)
        m_results->addTab(m_testView, QStringLiteral("Test res&ult"));
    m_results->setCurrentWidget(m_testView);
}

void CLoadSequenceWindow::ShowEndProgress(const ProtocolRunResult& result)
{
    // Steps that end on their condition end the run before its bound: the
    // run is whole then, however much of the bound it took.
    const double bound = m_runner->Plan().settings.DurationSeconds() / kHourSeconds;
    // The last curve point gives the hours the run reached, 0 with no points. For example, a
    // failed run reaching 0.5 h of a 2 h bound leaves the bar at 250 of 1000.
    const double reached = result.volts.empty() ? 0.0 : result.volts.back().x;
    const bool whole = result.report.failure.empty();
    m_bar->setValue(whole ? m_bar->maximum()
                          : static_cast<int>(std::lround(std::clamp(reached / bound, 0.0, 1.0) * m_bar->maximum())));
    m_progress->SetStatus(whole ? QStringLiteral("%1 h simulated: the steps ended within the protocol's bound of %2 h")
                                      .arg(Hours(reached), Hours(bound))
                                : QStringLiteral("%1 h simulated of the protocol's bound of %2 h when the run ended")
                                      .arg(Hours(reached), Hours(bound)));
}

// Counts the steps that ran, then picks the first case that holds: stopped, capacity end, failure,
// finished. For example, a stop after 5 of 8 steps in 2 cycles gives "Stopped: 5 of 8 steps ran in
// 2 cycles; the 3 steps after it were not run." A failure names its reason instead of the steps
// not run.
QString CLoadSequenceWindow::ResultStatus(const ProtocolRunResult& result) const
{
    const auto ran = static_cast<std::size_t>(
        std::count_if(result.steps.begin(), result.steps.end(), [](const auto& step) { return step.ran; }));
    const std::size_t notRun = result.steps.size() - ran;
    const QString after = notRun == 0 ? QString()
        : notRun == 1                 ? QStringLiteral("; the step after it was not run")
                                      : QStringLiteral("; the %1 steps after it were not run").arg(notRun);
    const QString counts = QStringLiteral("%1 of %2 steps ran in %3 %4")
                               .arg(ran)
                               .arg(result.steps.size())
                               .arg(result.cycles.size())
                               .arg(result.cycles.size() == 1 ? QStringLiteral("cycle") : QStringLiteral("cycles"));
    const battsim::RunReport& report = result.report;
    if (report.Stopped())
        return QStringLiteral("Stopped: %1%2.").arg(counts, after);
    if (report.capacityEnded)
        return QStringLiteral("The capacity end came: %1%2.").arg(counts, after);
    if (!report.failure.empty())
        return QStringLiteral("The run failed: %1. %2.").arg(Local(report.failure), counts);
    return QStringLiteral("Finished: %1.").arg(counts);
}

// Returns false with `error` left empty when there is nothing to write or the user keeps existing
// files; only a failed write sets `error`. The question covers just the run's file names that
// already exist in the folder.
bool CLoadSequenceWindow::ExportInto(const QString& folder, QString* error)
{
    if (!m_runner || !m_runner->Result() || RunGoingOn())
        return false;
    QStringList names;
    for (const std::string& name : battsim::ProtocolRunFileNames())
        names << QString::fromStdString(name);
    if (!AgreeToReplace(this, windowTitle(), folder, ExistingFiles(folder, names), 1, 1, QStringLiteral("the files")))
        return false;
    std::string why;
    if (!m_runner->WriteFiles(folder.toStdString(), &why)) {
        *error = QString::fromStdString(why);
        return false;
    }
    m_status->SetStatus(QStringLiteral("%1 written into %2.")
                            .arg(Enumeration(names), QDir::toNativeSeparators(folder)));
    return true;
}

// When m_fnChooseFolder is set, it replaces the folder dialog. A box appears only when ExportInto
// gave an error text, so a declined replacement shows nothing.
void CLoadSequenceWindow::OnExport()
{
    const QString title = QStringLiteral("Export the protocol's run into a folder");
    const QString folder = m_fnChooseFolder ? m_fnChooseFolder() : QFileDialog::getExistingDirectory(this, title);
    if (folder.isEmpty())
        return;
    QString error;
    if (!ExportInto(folder, &error) && !error.isEmpty())
        CMessageBox::Error(this, QStringLiteral("The files could not be written, and the folder keeps its earlier "
                                                "files: %1")
                                     .arg(error));
}

// Asks first about a running protocol, then about unsaved text with Save, Discard or Cancel;
// Cancel is the default and the Escape answer. After Save, the window closes only when the text
// was saved, so cancelling the save dialog or a failed write keeps it open.
bool CLoadSequenceWindow::AgreeToClose()
{
    if (RunGoingOn()
        && !CMessageBox::AskBeforeActing(
            this,
            {QMessageBox::Question, windowTitle(), QStringLiteral("The protocol is running. Stop it and close?"),
             QStringLiteral("Stop and close: the run ends and its result is lost.\n\nCancel: the run goes on.")},
            {QStringLiteral("&Stop and close"), QStringLiteral("stopAndClose")}))
        return false;
    if (!m_editor->IsEdited())
        return true;
    QMessageBox box(QMessageBox::Question, windowTitle(),
                    QStringLiteral("The protocol in the editor has changes that were not saved. Save them?"),
                    QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("messageBox"));
    QPushButton* save = box.addButton(QStringLiteral("&Save..."), QMessageBox::AcceptRole);
    save->setObjectName(QStringLiteral("save"));
    QPushButton* discard = box.addButton(QStringLiteral("&Discard"), QMessageBox::DestructiveRole);
    discard->setObjectName(QStringLiteral("discard"));
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("cancel"));
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == discard)
        return true;
    if (box.clickedButton() != save)
        return false;
    OnSave();
    return !m_editor->IsEdited();
}

// An ignored event keeps the window open with its run going. On closing, the runner is told to
// stop and deleted later, and the grammar dialog closes too.
void CLoadSequenceWindow::closeEvent(QCloseEvent* event)
{
    if (!AgreeToClose()) {
        event->ignore();
        return;
    }
    DropRunner();
    if (m_grammar)
        m_grammar->close();
    QWidget::closeEvent(event);
}

// When the window becomes active, the label and buttons follow the main window's selection, which
// may have changed while this window was in the background.
void CLoadSequenceWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FollowSelectedModel();
    QWidget::changeEvent(event);
}
