/*
 * Builds the curve-fitting tab of the battery builder. It holds a list of measured discharge
 * curves read from CSV files, a Given check and value per constant, a start choice, a Fit button
 * and a plot of the curves with the fitted model. Adding, removing or reading curves again, and
 * changing any setting, go through Invalidate. Invalidate drops the last fit, its request and the
 * built constants, then emits builtChanged. Fit builds a FitRequest from the curves and the given
 * values and runs FitGenericModel; only a Fitted status stores BuiltConstants. ShowTable and
 * Redraw rebuild the table and the plot from m_curves and m_fit each time.
 */
#include "CCurveFitTab.h"

#include "BuilderPlot.h"
#include "BuilderTexts.h"
#include "CDataExchange.h"
#include "CLegendPlacer.h"
#include "CPlotNavigator.h"
#include "CStatusLabel.h"
#include "DialogNumbers.h"
#include "MeasuredCurve.h"
#include "NumberText.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

using battsim::FitStatus;
using battsim::lab::FieldFigure;

namespace {

// One colour per curve, its fitted model drawn dashed in the same one.
const QColor kCurveColours[] = {QColor(31, 119, 180), QColor(214, 39, 40),  QColor(44, 160, 44),
                                QColor(255, 127, 14), QColor(148, 103, 189), QColor(140, 86, 75),
                                QColor(227, 119, 194), QColor(127, 127, 127)};

// Picks R's Given box, the one given the G mnemonic, and the field the single-current case checks
// and focuses.
constexpr std::size_t kR = 4; // R in the order of the constants

QString Local(const std::string& text)
{
    return CDataExchange::TextForBytes(text);
}

QString ConstantName(std::size_t k)
{
    return QString::fromLatin1(battsim::kConstantNames[k].data(), static_cast<qsizetype>(battsim::kConstantNames[k].size()));
}

QString ConstantUnit(std::size_t k)
{
    return QString::fromLatin1(battsim::kConstantUnits[k].data(), static_cast<qsizetype>(battsim::kConstantUnits[k].size()));
}

QString Millivolts(double volts)
{
    // Scales to millivolts (0.0123 V becomes 12.3) and asks FormatFixed for two decimals.
    return QString::fromStdString(battsim::FormatFixed(volts * 1e3, 2));
}

// "1 curve", "2 curves".
QString CurveCount(std::size_t count)
{
    return count == 1 ? QStringLiteral("1 curve") : QStringLiteral("%1 curves").arg(count);
}

double MeanOf(const std::vector<double>& values)
{
    double sum = 0.0;
    for (const double value : values)
        sum += value;
    // An empty list gives 0 instead of dividing by zero.
    return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}

} // namespace

CCurveFitTab::CCurveFitTab(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("fitTab"));
    // The plot, its navigator and its legend placer must exist before the layout takes m_plot and
    // before Redraw uses them.
    BuildPlot();
    m_status = new CStatusLabel(QStringLiteral("Fit result"));
    m_status->setObjectName(QStringLiteral("fitStatus"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_status->SetStatus(QStringLiteral("Add discharge curves measured on the cell (CSV files with time, voltage and "
                                       "current), then press Fit."));

    auto* right = new QVBoxLayout;
    right->addWidget(m_plot, 1);
    right->addWidget(m_status);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(BuildInputs());
    layout->addLayout(right, 1);
    // Draws the empty state and sets the plot's accessible description for no curves.
    Redraw();
}

QWidget* CCurveFitTab::BuildInputs()
{
    auto* column = new QWidget;
    column->setMaximumWidth(440);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* files = new QHBoxLayout;
    m_btnAdd = new QPushButton(QStringLiteral("Add cur&ves..."));
    m_btnAdd->setObjectName(QStringLiteral("addCurves"));
    m_btnAdd->setToolTip(QStringLiteral("Read discharge curves from CSV files: time (or discharged Ah), voltage and "
                                        "current, the cell full at a file's first line."));
    m_btnRemove = new QPushButton(QStringLiteral("Re&move"));
    m_btnRemove->setObjectName(QStringLiteral("removeCurves"));
    m_btnRemove->setToolTip(QStringLiteral("Take the selected curves off the list."));
    // Disabled until the table has a selection; the selection signal and ShowTable keep it in step
    // from then on.
    m_btnRemove->setEnabled(false);
    files->addWidget(m_btnAdd);
    files->addWidget(m_btnRemove);
    files->addStretch(1);
    layout->addLayout(files);

    auto* tableLabel = new QLabel(QStringLiteral("Cu&rves"));
    m_table = new QTableWidget(0, kColumnCount);
    m_table->setObjectName(QStringLiteral("curveTable"));
    m_table->setAccessibleName(QStringLiteral("Curves"));
    tableLabel->setBuddy(m_table);
    m_table->setHorizontalHeaderLabels({QStringLiteral("File"), QStringLiteral("Current (A)"), QStringLiteral("Points"),
                                        QStringLiteral("rms error (mV)")});
    m_table->verticalHeader()->setVisible(false);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Every column fits its contents except the file name, which takes the spare width.
    m_table->horizontalHeader()->setSectionResizeMode(kFile, QHeaderView::Stretch);
    m_table->setMinimumHeight(100);
    m_table->setMaximumHeight(130);
    layout->addWidget(tableLabel);
    layout->addWidget(m_table);

    m_flip = new QCheckBox(QStringLiteral("Current counts n&egative while the cell delivers (flip)"));
    m_flip->setObjectName(QStringLiteral("flipCurrent"));
    m_flip->setToolTip(QStringLiteral("For files whose current is negative on discharge under a column name battsim "
                                      "takes as positive: the files are read again with its sign turned round."));
    layout->addWidget(m_flip);

    auto* startRow = new QHBoxLayout;
    auto* startLabel = new QLabel(QStringLiteral("&Start from"));
    m_start = new QComboBox;
    m_start->setObjectName(QStringLiteral("fitStart"));
    m_start->setAccessibleName(QStringLiteral("Start from"));
    m_start->setToolTip(QStringLiteral("Where the fit starts: values read off the curves, or a chemistry's published "
                                       "cell (whose EMIN, EMAX, IRAT and CAPACITY are then proposed)."));
    // Item data carries each chemistry's key, which Request and Fit look up with FindChemistry.
    // The first item stands for starting from the curves.
    m_start->addItem(QStringLiteral("The curves"), QString());
    for (const battsim::ChemistryPreset& preset : battsim::ChemistryPresets())
        m_start->addItem(QString::fromUtf8(preset.name.data(), static_cast<qsizetype>(preset.name.size())),
                         QString::fromUtf8(preset.key.data(), static_cast<qsizetype>(preset.key.size())));
    startLabel->setBuddy(m_start);
    m_btnFit = new QPushButton(QStringLiteral("&Fit"));
    m_btnFit->setObjectName(QStringLiteral("fit"));
    m_btnFit->setEnabled(false);
    startRow->addWidget(startLabel);
    startRow->addWidget(m_start, 1);
    startRow->addWidget(m_btnFit);
    layout->addLayout(startRow);
    layout->addWidget(BuildConstants());
    layout->addStretch(1);

    connect(m_btnAdd, &QPushButton::clicked, this, &CCurveFitTab::OnChooseFiles);
    connect(m_btnRemove, &QPushButton::clicked, this, &CCurveFitTab::RemoveSelected);
    connect(m_btnFit, &QPushButton::clicked, this, &CCurveFitTab::Fit);
    // Toggling the flip reads every listed file again with the new sign.
    connect(m_flip, &QCheckBox::toggled, this, &CCurveFitTab::ReadAgain);
    // A new start choice drops any fit made with the old one.
    connect(m_start, qOverload<int>(&QComboBox::currentIndexChanged), this, &CCurveFitTab::Invalidate);
    connect(m_table, &QTableWidget::itemSelectionChanged, this,
            [this] { m_btnRemove->setEnabled(!m_table->selectedItems().isEmpty()); });
    return column;
}

QWidget* CCurveFitTab::BuildConstants()
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("fitConstants"));
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    int column = 0;
    for (const char* title : {"Constant", "", "Given value", "Fitted, with its standard error"}) {
        auto* header = new QLabel(QString::fromLatin1(title));
        QFont bold = header->font();
        bold.setBold(true);
        header->setFont(bold);
        grid->addWidget(header, 0, column++);
    }
    for (std::size_t k = 0; k < m_given.size(); ++k) {
        const int row = static_cast<int>(k) + 1;
        const QString name = ConstantName(k);
        const QString unit = ConstantUnit(k);
        grid->addWidget(new QLabel(QStringLiteral("%1 (%2)").arg(name, unit)), row, 0);
        // Only R's check box gets the G mnemonic; with six rows, the others would share it.
        auto* given = new QCheckBox(k == kR ? QStringLiteral("&Given") : QStringLiteral("Given"));
        given->setObjectName(QStringLiteral("given%1").arg(name));
        given->setAccessibleName(QStringLiteral("%1 given").arg(name));
        given->setToolTip(QStringLiteral("Hold %1 at the value beside instead of fitting it.").arg(name));
        auto* value = new QLineEdit;
        value->setObjectName(QStringLiteral("givenValue%1").arg(name));
        value->setAccessibleName(QStringLiteral("%1 given value (%2)").arg(name, unit));
        // Enabled only while its Given box is checked; the toggled handler below keeps the two in
        // step.
        value->setEnabled(false);
        value->setMaximumWidth(100);
        auto* fitted = new QLabel;
        fitted->setObjectName(QStringLiteral("fitted%1").arg(name));
        fitted->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(given, row, 1);
        grid->addWidget(value, row, 2);
        grid->addWidget(fitted, row, 3);
        m_given[k] = given;
        m_values[k] = value;
        m_fitted[k] = fitted;
        // Checking or unchecking Given enables or disables the value and drops any fit made with
        // the old setting.
        connect(given, &QCheckBox::toggled, this, [this, value](bool checked) {
            value->setEnabled(checked);
            Invalidate();
        });
        // Each typed change to a given value drops the current fit.
        connect(value, &QLineEdit::textEdited, this, &CCurveFitTab::Invalidate);
    }
    grid->setColumnStretch(3, 1);
    return box;
}

void CCurveFitTab::BuildPlot()
{
    m_plot = battsim::lab::NewChargePlot(QStringLiteral("fitPlot"), QStringLiteral("Fit plot"));
    // The navigator's refit callback scales the axes without the horizontal margin.
    m_navigator = new CPlotNavigator(m_plot, [this] { battsim::lab::FitChargeAxes(m_plot, false); });
    m_legend = new CLegendPlacer(m_plot);
}

void CCurveFitTab::OnChooseFiles()
{
    const QString title = QStringLiteral("Add measured curves");
    const QString filter = QStringLiteral("CSV files (*.csv *.txt);;All files (*)");
    // m_fnChooseFiles, when set, replaces the file dialog and receives the same title and filter.
    const QStringList paths = m_fnChooseFiles ? m_fnChooseFiles(title, filter)
                                              : QFileDialog::getOpenFileNames(this, title, QString(), filter);
    if (!paths.isEmpty())
        AddCurveFiles(paths);
}

// Reads one file into a Curve: first the measured points with the current flip setting, then the
// points converted for the fit. why is filled only on failure, skipped only when lines were
// skipped.
bool CCurveFitTab::ReadCurve(const QString& path, Curve* curve, QString* why, QString* skipped) const
{
    battsim::MeasuredCurve measured;
    battsim::MeasuredReadOptions options;
    // The flip box is read at every call, so ReadAgain picks up its new state.
    options.flipCurrent = m_flip->isChecked();
    std::string error;
    if (!battsim::ReadMeasuredCurve(path.toStdString(), &measured, &error, options)) {
        *why = Local(error);
        return false;
    }
    // Skipped lines do not fail the read; their description is passed back for the status line.
    if (measured.skippedLines > 0)
        *skipped = Local(battsim::DescribeSkippedLines(measured));
    // Stored as an absolute path so that AddCurveFiles can recognise the same file given through
    // another relative path.
    curve->path = QFileInfo(path).absoluteFilePath();
    if (!battsim::MakeFitCurve(measured, QFileInfo(path).fileName().toStdString(), &curve->points, &error)) {
        *why = Local(error);
        return false;
    }
    // The table and the legend show this mean of the curve's sampled currents.
    curve->meanCurrent = MeanOf(curve->points.currentA);
    return true;
}

int CCurveFitTab::AddCurveFiles(const QStringList& paths)
{
    QStringList failures;
    QStringList skippedNotes;
    int added = 0;
    for (const QString& path : paths) {
        const QString absolute = QFileInfo(path).absoluteFilePath();
        // A file already listed under the same absolute path is refused instead of being read
        // twice.
        const bool listed = std::any_of(m_curves.begin(), m_curves.end(),
                                        [&](const Curve& curve) { return curve.path == absolute; });
        if (listed) {
            failures << QStringLiteral("%1 is on the list already.").arg(QDir::toNativeSeparators(path));
            continue;
        }
        Curve curve;
        QString why;
        QString skipped;
        if (!ReadCurve(path, &curve, &why, &skipped)) {
            failures << QStringLiteral("The curve in %1 could not be read: %2").arg(QDir::toNativeSeparators(path), why);
            continue;
        }
        if (!skipped.isEmpty())
            skippedNotes << QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), skipped);
        m_curves.push_back(std::move(curve));
        ++added;
    }
    // Nothing is invalidated or redrawn when every file failed or was already listed.
    if (added > 0) {
        Invalidate();
        ShowTable();
        Redraw();
        // Notes on skipped lines, when there are any, replace the usual prompt to press Fit.
        m_status->SetStatus(skippedNotes.isEmpty()
                                ? QStringLiteral("%1 listed. Press Fit to fit the model to all of them at once.")
                                      .arg(CurveCount(m_curves.size()))
                                : skippedNotes.join(QLatin1Char('\n')));
    }
    // Failures are shown in one warning after the list is updated, even when other files were
    // added.
    SayCannotRead(failures);
    return added;
}

void CCurveFitTab::SayCannotRead(const QStringList& failures)
{
    if (failures.isEmpty())
        return;
    QMessageBox::warning(this, window()->windowTitle(), failures.join(QStringLiteral("\n\n")));
}

void CCurveFitTab::RemoveSelected()
{
    std::set<int> rows;
    for (const QTableWidgetItem* item : m_table->selectedItems())
        rows.insert(item->row());
    if (rows.empty())
        return;
    // Rows are erased from the highest down, so each erasure leaves the rows still to go in place.
    // The set also merges the repeated rows that a selection of several cells in one row reports.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row)
        m_curves.erase(m_curves.begin() + *row);
    Invalidate();
    ShowTable();
    Redraw();
    // The focus goes to Add, which nothing here disables, because ShowTable may have disabled
    // Remove.
    m_btnAdd->setFocus();
}

void CCurveFitTab::ReadAgain()
{
    QStringList failures;
    std::vector<Curve> again;
    // Every listed file is read again with the current flip. A file that now fails is dropped, not
    // kept in its old form.
    for (const Curve& listed : m_curves) {
        Curve curve;
        QString why;
        QString skipped;
        if (ReadCurve(listed.path, &curve, &why, &skipped))
            again.push_back(std::move(curve));
        else
            failures << QStringLiteral("The curve in %1 could not be read again, and was taken off the list: %2")
                            .arg(QDir::toNativeSeparators(listed.path), why);
    }
    m_curves = std::move(again);
    // Invalidate runs even when nothing failed, since every curve's points may have changed.
    Invalidate();
    ShowTable();
    Redraw();
    SayCannotRead(failures);
}

void CCurveFitTab::Invalidate()
{
    // Fit's enabled state follows the curve list alone, even when there is no fit to drop.
    m_btnFit->setEnabled(!m_curves.empty());
    // With no fit there is nothing to clear, so the status line and builtChanged stay quiet.
    if (!m_fit)
        return;
    m_fit.reset();
    m_request.reset();
    // The built constants go with the fit; builtChanged then lets the window update its entry and
    // its Add button.
    m_built.reset();
    for (QLabel* fitted : m_fitted)
        fitted->clear();
    ShowTable();
    Redraw();
    m_status->SetStatus(QStringLiteral("The curves or the fit's settings changed: press Fit to fit again."));
    emit builtChanged();
}

// Collects every curve and, for each checked Given, its parsed value. The first value that does
// not parse stops the request with a status message and the focus on that field.
std::optional<battsim::FitRequest> CCurveFitTab::Request()
{
    battsim::FitRequest request;
    for (const Curve& curve : m_curves)
        request.curves.push_back(curve.points);
    for (std::size_t k = 0; k < m_given.size(); ++k) {
        if (!m_given[k]->isChecked())
            continue;
        const auto value = battsim::lab::ParsePositive(m_values[k]->text().toStdString());
        if (!value) {
            m_status->SetStatus(QStringLiteral("Enter the value of %1 (%2), a number above 0, or uncheck its Given.")
                                    .arg(ConstantName(k), ConstantUnit(k)));
            m_values[k]->setFocus();
            m_values[k]->selectAll();
            return std::nullopt;
        }
        // Only checked constants enter request.fixed; the others are left for the fit to find.
        request.fixed[k] = *value;
    }
    const battsim::ChemistryPreset* chemistry = battsim::FindChemistry(m_start->currentData().toString().toStdString());
    std::string unused;
    // A chosen chemistry starts the fit from constants extracted from its published points. When
    // FindChemistry finds none, the start is estimated from the curves themselves.
    request.start = chemistry ? *battsim::ExtractConstants(chemistry->points, &unused)
                              : battsim::FitStartFromCurves(request.curves);
    return request;
}

void CCurveFitTab::Fit()
{
    // Guards direct calls; the button is disabled while there are no curves.
    if (m_curves.empty())
        return;
    std::optional<battsim::FitRequest> request = Request();
    if (!request)
        return;
    // The fit runs on the GUI thread, so a wait cursor covers it.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    battsim::FitResult result = battsim::FitGenericModel(*request);
    QApplication::restoreOverrideCursor();
    // The chemistry is recorded with the fit so that ProposedFitEntry can propose its values.
    m_fitChemistry = battsim::FindChemistry(m_start->currentData().toString().toStdString());
    m_request = std::move(request);
    m_fit = std::move(result);
    m_built.reset();
    // Only a Fitted result yields constants for the catalogue. An Undetermined result still shows
    // its values and model curves but builds nothing.
    if (m_fit->status == FitStatus::Fitted)
        m_built = BuiltConstants{m_fit->constants, battsim::FitOrigin(*m_request, *m_fit),
                                 battsim::ProposedFitEntry(*m_request, *m_fit, m_fitChemistry)};
    ShowFitResult();
    ShowTable();
    Redraw();
    emit builtChanged();
}

// Reads *m_fit, so it must run only after a result is stored, as Fit does just before calling it.
void CCurveFitTab::ShowFitResult()
{
    const battsim::FitResult& fit = *m_fit;
    // Undetermined results still show their values, with the undetermined constants in red.
    const bool fitted = fit.status == FitStatus::Fitted || fit.status == FitStatus::Undetermined;
    const auto values = fit.constants.Values();
    for (std::size_t k = 0; k < m_fitted.size(); ++k) {
        if (!fitted)
            m_fitted[k]->clear();
        else if (fit.given[k])
            m_fitted[k]->setText(QStringLiteral("%1 %2 (given)").arg(FieldFigure(values[k]), ConstantUnit(k)));
        else
            m_fitted[k]->setText(battsim::lab::FittedValueText(k, values[k], fit.standardError[k]));
        // Red marks each constant the fit reports as undetermined; every other label loses any
        // earlier colour.
        const bool undetermined =
            std::find(fit.undetermined.begin(), fit.undetermined.end(), static_cast<int>(k)) != fit.undetermined.end();
        m_fitted[k]->setStyleSheet(undetermined ? QStringLiteral("color: #b00000") : QString());
    }
    switch (fit.status) {
    case FitStatus::Fitted: {
        // One rms error per curve, listed in the table's order.
        QStringList rms;
        for (const double volts : fit.rmsVolts)
            rms << QStringLiteral("%1 mV").arg(Millivolts(volts));
        m_status->SetStatus(QStringLiteral("The model fits the %1 with an rms error of %2. Name the model below and "
                                           "add it to the catalogue.")
                                .arg(CurveCount(fit.rmsVolts.size()), rms.join(QStringLiteral(", "))));
        break;
    }
    // Here fitted is false, so the labels above were cleared and nothing was built.
    case FitStatus::SingleCurrent:
        m_status->SetStatus(QStringLiteral("R cannot be determined from curves at one current: every curve here is "
                                           "at %1 A, which fixes only E0 - R*I. Give R (the internal resistance, "
                                           "ohm) in its field, checked as given, and press Fit again; or add a "
                                           "curve at another current.")
                                .arg(FieldFigure(fit.singleCurrentA)));
        {
            // Checked for the user to give R: the result stays on show.
            const QSignalBlocker quiet(m_given[kR]);
            m_given[kR]->setChecked(true);
        }
        // The blocked signal would have enabled the value field, so it is enabled here by hand.
        m_values[kR]->setEnabled(true);
        m_values[kR]->setFocus();
        m_values[kR]->selectAll();
        break;
    case FitStatus::Undetermined:
        m_status->SetStatus(Local(fit.message));
        // The focus goes to the Given box of the first undetermined constant, so the user can
        // settle that constant next.
        if (!fit.undetermined.empty())
            m_given.at(static_cast<std::size_t>(fit.undetermined.front()))->setFocus();
        break;
    case FitStatus::NotConverged:
    case FitStatus::NoData:
        m_status->SetStatus(Local(fit.message));
        break;
    }
}

void CCurveFitTab::ShowTable()
{
    // The table is rebuilt from m_curves: setRowCount trims or adds rows, and every cell is
    // replaced.
    m_table->setRowCount(static_cast<int>(m_curves.size()));
    for (std::size_t n = 0; n < m_curves.size(); ++n) {
        const Curve& curve = m_curves[n];
        const int row = static_cast<int>(n);
        // The rms column is filled only when the fit has a status that shows values. Rows past the
        // end of rmsVolts stay empty.
        const bool hasRms = m_fit && n < m_fit->rmsVolts.size()
            && (m_fit->status == FitStatus::Fitted || m_fit->status == FitStatus::Undetermined);
        const QString cells[kColumnCount] = {QFileInfo(curve.path).fileName(), FieldFigure(curve.meanCurrent),
                                             QString::number(curve.points.volts.size()),
                                             hasRms ? Millivolts(m_fit->rmsVolts[n]) : QString()};
        for (int column = 0; column < kColumnCount; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            // Colours repeat after eight curves, so the ninth reuses the first colour.
            item->setForeground(kCurveColours[n % std::size(kCurveColours)]);
            if (column == kFile)
                item->setToolTip(QDir::toNativeSeparators(curve.path));
            m_table->setItem(row, column, item);
        }
    }
    m_btnRemove->setEnabled(!m_table->selectedItems().isEmpty());
    m_btnFit->setEnabled(!m_curves.empty());
}

void CCurveFitTab::Redraw()
{
    // The plot is rebuilt from scratch each time, with two graphs per curve when a model is shown.
    m_plot->clearGraphs();
    const bool withModel = m_fit && (m_fit->status == FitStatus::Fitted || m_fit->status == FitStatus::Undetermined);
    for (std::size_t n = 0; n < m_curves.size(); ++n) {
        const battsim::FitCurve& points = m_curves[n].points;
        const QColor colour = kCurveColours[n % std::size(kCurveColours)];
        const QString current = FieldFigure(m_curves[n].meanCurrent);
        QCPGraph* measured = m_plot->addGraph();
        measured->setName(QStringLiteral("%1 (%2 A)").arg(QFileInfo(m_curves[n].path).fileName(), current));
        // Measured thin and light, the model over it dashed and strong.
        QColor light = colour;
        light.setAlpha(150);
        measured->setPen(QPen(light, 1.2));
        // The final true tells QCustomPlot that the keys are already sorted.
        measured->setData(QVector<double>(points.chargeAh.begin(), points.chargeAh.end()),
                          QVector<double>(points.volts.begin(), points.volts.end()), true);
        if (!withModel)
            continue;
        QVector<double> model;
        model.reserve(static_cast<qsizetype>(points.volts.size()));
        // The model is evaluated at each measured point's own charge and current, so it follows
        // changes of current within a curve.
        for (std::size_t i = 0; i < points.volts.size(); ++i)
            model.push_back(battsim::TerminalVoltage(m_fit->constants, points.chargeAh[i], points.currentA[i]));
        QCPGraph* fitted = m_plot->addGraph();
        fitted->setName(QStringLiteral("model at %1 A").arg(current));
        fitted->setPen(QPen(colour, 2.2, Qt::DashLine));
        fitted->setData(QVector<double>(points.chargeAh.begin(), points.chargeAh.end()), model, true);
    }
    m_plot->legend->setVisible(!m_curves.empty());
    // The legend placer is told that the graphs changed, and the navigator refits the axes.
    m_legend->Invalidate();
    m_navigator->Fit();
    if (m_curves.empty())
        m_plot->setAccessibleDescription(QStringLiteral("Shows nothing yet: no curve is listed."));
    else if (withModel)
        m_plot->setAccessibleDescription(
            QStringLiteral("Shows the voltage of %1 measured against the charge taken, each with the fitted model "
                           "over it, dashed in the same colour.")
                .arg(CurveCount(m_curves.size())));
    else
        m_plot->setAccessibleDescription(
            QStringLiteral("Shows the voltage of %1 measured against the charge taken; no fit yet.")
                .arg(CurveCount(m_curves.size())));
}
