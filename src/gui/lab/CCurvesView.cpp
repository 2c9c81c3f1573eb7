/*
 * Draws runs and extra curves on one plot and puts two cursors on their points. Each curve keeps
 * its samples in the plot's own terms (hours, volts, amps, charge delivered) and maps them to x
 * and y with MapCurveSample, using that run's charge reference; changing the quantities across or
 * up calls Remap, which maps every curve again and moves the cursors. Curves are indexed runs
 * first and extra curves after them, and CurveAt, GraphOf, RunLabel and the cursor marks all use
 * that one index. Moving the pointer shows the nearest point, and a left click puts cursor A there
 * (cursor B with Shift), but only once the double-click interval has passed without a double
 * click. The cursors' readout is worked out again whenever a mark, a label or the curves change.
 */
#include "CCurvesView.h"

#include "ChargeCounter.h"
#include "CLegendPlacer.h"
#include "CPlotNavigator.h"
#include "CStatusLabel.h"
#include "CurveSnap.h"
#include "ScreenOnly.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

using battsim::lab::PlotSample;
using battsim::lab::CurveX;
using battsim::lab::CurveY;

namespace {

// A press and a release this close (in pixels) are a click, not a drag.
constexpr int kClickSlack = 4;

// Writes the value with `digits` significant digits in %g form, so Figure(3.14159, 4) gives
// "3.142" and Figure(0.000012, 4) gives "1.2e-05"; at the 4 to 6 digits used here the text fits in
// 40 characters.
QString Figure(double value, int digits)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    return QString::fromLatin1(text);
}

} // namespace

// The plot has to exist before the navigator, legend placer and items, and the choices have to
// exist before SetAxes, which sets their index; `reference` serves until SetRunReferences gives
// one per run.
CCurvesView::CCurvesView(const battsim::lab::ChargeReference& reference, QWidget* parent)
    : QWidget(parent)
{
    m_axes.reference = reference;
    m_plot = new QCustomPlot;
    m_plot->setObjectName(QStringLiteral("curvesPlot"));
    m_plot->setAccessibleName(QStringLiteral("Curves plot"));
    m_plot->setMinimumSize(360, 240);
    m_plot->legend->setVisible(true);
    m_plot->legend->setFont(QFont(m_plot->font().family(), 8));
    // The navigator is given FitAll as the way to frame every curve.
    m_navigator = new CPlotNavigator(m_plot, [this] { FitAll(); });
    m_legend = new CLegendPlacer(m_plot);
    // The view's ranges as words, for a screen reader.
    for (QCPAxis* axis : {m_plot->xAxis, m_plot->yAxis})
        connect(axis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, &CCurvesView::DescribeView);

    m_tracer = new QCPItemTracer(m_plot);
    m_tracer->setObjectName(QStringLiteral("curvesTracer"));
    m_tracer->setStyle(QCPItemTracer::tsCrosshair);
    m_tracer->setPen(QPen(Qt::darkGray, 1, Qt::DashLine));
    m_tracer->setVisible(false);
    MarkScreenOnly(m_tracer);
    m_itemsA = MakeCursorItems(QStringLiteral("A"), QColor(200, 30, 30));
    m_itemsB = MakeCursorItems(QStringLiteral("B"), QColor(30, 60, 200));
    // Mouse tracking sends MouseMove without a button held, so hovering works.
    m_plot->setMouseTracking(true);
    // The plot's mouse events come to eventFilter first.
    m_plot->installEventFilter(this);

    // The hover text sits in the row of cursor buttons, beside them.
    m_hover = new QLabel(QStringLiteral("Cursor: move the pointer over the curves"));
    m_hover->setObjectName(QStringLiteral("cursorText"));
    m_hover->setAccessibleName(QStringLiteral("Cursor"));
    // Long readouts wrap rather than widen the window.
    m_hover->setWordWrap(true);
    MarkScreenOnly(m_hover);
    m_readout = new CStatusLabel(QStringLiteral("Cursor readout"));
    m_readout->setObjectName(QStringLiteral("cursorReadout"));
    m_readout->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_readout->setWordWrap(true);
    MarkScreenOnly(m_readout);

    // A click's cursor is placed only when this single-shot timer runs out, and a double click
    // stops it, so a double click places no cursor.
    m_clickTimer = new QTimer(this);
    m_clickTimer->setSingleShot(true);
    connect(m_clickTimer, &QTimer::timeout, this, [this] { PlaceClickedCursor(); });
    connect(m_plot, &QCustomPlot::mouseDoubleClick, m_clickTimer, &QTimer::stop);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(BuildChoices());
    layout->addWidget(m_plot, 1);
    layout->addWidget(BuildCursorButtons());
    layout->addWidget(m_readout);
    // This fills in the axis titles, the chosen items and the first frame; the readout then shows
    // that no cursor is set.
    SetAxes(CurveX::Hours, CurveY::Voltage);
    m_readout->SetStatus(ReadoutText());
}

QWidget* CCurvesView::BuildChoices()
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // Each box has a label whose mnemonic moves focus to it.
    const auto choice = [&](const QString& name, const QString& label, const QString& accessible) {
        auto* box = new QComboBox;
        box->setObjectName(name);
        box->setAccessibleName(accessible);
        auto* text = new QLabel(label);
        text->setBuddy(box);
        layout->addWidget(text);
        layout->addWidget(box);
        return box;
    };
    m_xChoice = choice(QStringLiteral("curvesX"), QStringLiteral("Across (&x):"), QStringLiteral("Curves plot across"));
    // Each item carries its enum as int data; `chosen` reads both boxes, so changing one keeps the
    // other quantity.
    for (const CurveX x : {CurveX::Hours, CurveX::DeliveredAh, CurveX::DepthOfDischarge})
        m_xChoice->addItem(QString::fromStdString(battsim::lab::ChoiceName(x)), static_cast<int>(x));
    m_yChoice = choice(QStringLiteral("curvesY"), QStringLiteral("Up (&y):"), QStringLiteral("Curves plot up"));
    for (const CurveY y : {CurveY::Voltage, CurveY::Current, CurveY::Power, CurveY::StateOfCharge})
        m_yChoice->addItem(QString::fromStdString(battsim::lab::ChoiceName(y)), static_cast<int>(y));
    layout->addStretch(1);
    const auto chosen = [this] {
        SetAxes(static_cast<CurveX>(m_xChoice->currentData().toInt()), static_cast<CurveY>(m_yChoice->currentData().toInt()));
    };
    connect(m_xChoice, qOverload<int>(&QComboBox::currentIndexChanged), this, chosen);
    connect(m_yChoice, qOverload<int>(&QComboBox::currentIndexChanged), this, chosen);
    return row;
}

QWidget* CCurvesView::BuildCursorButtons()
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    const auto button = [&](const QString& name, const QString& text, const QString& tip) {
        auto* b = new QPushButton(text);
        b->setObjectName(name);
        b->setToolTip(tip);
        layout->addWidget(b);
        return b;
    };
    // The middle is the centre of the axis rect, so panning the view picks the point.
    const QString middle = QStringLiteral("Puts cursor %1 on the point nearest the middle of the view "
                                          "(pan with the arrow keys to choose it).");
    connect(button(QStringLiteral("setCursorA"), QStringLiteral("Cursor &A"), middle.arg(QLatin1Char('A'))),
            &QPushButton::clicked, this, [this] { PlaceCursorAtMiddle(Cursor::A); });
    connect(button(QStringLiteral("setCursorB"), QStringLiteral("Cursor &B"), middle.arg(QLatin1Char('B'))),
            &QPushButton::clicked, this, [this] { PlaceCursorAtMiddle(Cursor::B); });
    connect(button(QStringLiteral("clearCursors"), QStringLiteral("Clear c&ursors"),
                   QStringLiteral("Removes both cursors.")),
            &QPushButton::clicked, this, &CCurvesView::ClearCursors);
    layout->addWidget(m_hover, 1);
    return row;
}

// A cursor has a dashed vertical line through its x, a circle on its point and its name set off
// from the circle; the name is anchored to the circle, so it follows it. All three start hidden
// and cannot be selected.
CCurvesView::CursorItems CCurvesView::MakeCursorItems(const QString& name, const QColor& colour)
{
    CursorItems items;
    items.line = new QCPItemStraightLine(m_plot);
    items.line->setPen(QPen(colour, 1, Qt::DashDotLine));
    items.point = new QCPItemTracer(m_plot);
    items.point->setStyle(QCPItemTracer::tsCircle);
    items.point->setSize(8);
    items.point->setPen(QPen(colour, 1.5));
    items.name = new QCPItemText(m_plot);
    items.name->setText(name);
    items.name->setColor(colour);
    items.name->setFont(QFont(m_plot->font().family(), 9, QFont::Bold));
    items.name->setPositionAlignment(Qt::AlignLeft | Qt::AlignBottom);
    items.name->position->setParentAnchor(items.point->position);
    items.name->position->setCoords(5, -5);
    for (QCPAbstractItem* item : std::initializer_list<QCPAbstractItem*>{items.line, items.point, items.name}) {
        item->setObjectName(QStringLiteral("cursor%1").arg(name));
        item->setSelectable(false);
        item->setVisible(false);
        MarkScreenOnly(item);
    }
    return items;
}

// The runs grow so that each labelled run has a place; they never shrink here.
void CCurvesView::SetRunLabels(std::vector<QString> labels)
{
    m_labels = std::move(labels);
    if (m_runs.size() < m_labels.size())
        m_runs.resize(m_labels.size());
    m_readout->SetStatus(ReadoutText());
}

// Axis titles use the references' common one, and each run maps with its own (AxesOf); SetAxes
// titles the axes again and maps every curve again.
void CCurvesView::SetRunReferences(std::vector<battsim::lab::ChargeReference> references)
{
    m_references = std::move(references);
    m_axes.reference = battsim::lab::CommonReference(m_references);
    SetAxes(m_axes.x, m_axes.y);
}

// The extra curves are replaced. Each sample's charge is counted from the time in seconds (hours
// times 3600) and the current, and without a current both stay NaN.
void CCurvesView::SetExtraCurves(const std::vector<ExtraCurve>& curves)
{
    m_extras.clear();
    for (const ExtraCurve& curve : curves) {
        RunPoints held;
        held.graph = curve.graph;
        held.name = curve.name;
        battsim::CChargeCounter charge;
        // Points past the shorter list are dropped: 100 times and 98 voltages give 98 samples.
        const std::size_t count = std::min(curve.hours->size(), curve.volts->size());
        for (std::size_t i = 0; i < count; ++i) {
            const double amps = curve.amps && i < curve.amps->size() ? (*curve.amps)[i] : std::nan("");
            const double hours = (*curve.hours)[i];
            // Without a current nothing is known of the charge.
            const double delivered = std::isnan(amps) ? std::nan("") : charge.Add(hours * 3600.0, amps);
            held.samples.push_back({hours, (*curve.volts)[i], amps, delivered});
        }
        // x and y only get their size here; Remap fills them in.
        held.x.resize(held.samples.size());
        held.y.resize(held.samples.size());
        m_extras.push_back(std::move(held));
    }
    // An extra curve's index may now point at another curve or at none, so a mark on any extra
    // curve is dropped: with 2 runs, a mark on curve 3 goes.
    for (auto* mark : {&m_markA, &m_markB}) {
        if (*mark && (*mark)->run >= m_runs.size())
            mark->reset();
    }
    Remap();
}

// The mapping reads the axes when it is called, not when it is made, and it holds `this`, so it
// must not be used after the view is gone.
battsim::RunPlotMapping CCurvesView::RunMapping() const
{
    return [this](std::size_t run) { return battsim::lab::PlotMappingFor(AxesOf(run)); };
}

// Extra curves, and runs past the references, use the common reference.
battsim::lab::CurveAxes CCurvesView::AxesOf(std::size_t index) const
{
    battsim::lab::CurveAxes axes = m_axes;
    if (index < m_references.size())
        axes.reference = m_references[index];
    return axes;
}

// A curve with no graph of its own uses the plot's graph at the same index, or nullptr if there is
// none.
QCPGraph* CCurvesView::GraphOf(std::size_t index) const
{
    const RunPoints& curve = CurveAt(index);
    if (curve.graph)
        return curve.graph;
    return static_cast<int>(index) < m_plot->graphCount() ? m_plot->graph(static_cast<int>(index)) : nullptr;
}

// Indexes past the runs go to the extras, and an index past both throws std::out_of_range.
const CCurvesView::RunPoints& CCurvesView::CurveAt(std::size_t index) const
{
    return index < m_runs.size() ? m_runs[index] : m_extras.at(index - m_runs.size());
}

CCurvesView::RunPoints& CCurvesView::CurveAt(std::size_t index)
{
    return index < m_runs.size() ? m_runs[index] : m_extras.at(index - m_runs.size());
}

// Runs with no label are named by index, as "run 3".
QString CCurvesView::RunLabel(std::size_t run) const
{
    if (run >= m_runs.size() && run - m_runs.size() < m_extras.size())
        return m_extras[run - m_runs.size()].name;
    return run < m_labels.size() ? m_labels[run] : QStringLiteral("run %1").arg(run);
}

// Points are appended to the run and mapped at once with the current axes; time comes in seconds,
// so 5400 s is 1.5 h.
void CCurvesView::AddPoints(std::size_t run, const battsim::RunSeries& points)
{
    if (run >= m_runs.size())
        m_runs.resize(run + 1);
    RunPoints& held = m_runs[run];
    QVector<double> keys;
    QVector<double> values;
    for (std::size_t i = 0; i < points.Size(); ++i) {
        PlotSample sample;
        sample.hours = points.time[i] / 3600.0;
        sample.volts = points.voltage[i];
        sample.amps = i < points.current.size() ? points.current[i] : std::nan("");
        // The charge comes with the points, worked out over every point of
        // the run; a source that hands on every point leaves it to be
        // counted here.
        sample.deliveredAh = i < points.deliveredAh.size() ? points.deliveredAh[i]
                                                           : held.charge.Add(points.time[i], sample.amps);
        const battsim::PlotPoint plotted = battsim::lab::MapCurveSample(sample, AxesOf(run));
        held.samples.push_back(sample);
        held.x.push_back(plotted.x);
        held.y.push_back(plotted.y);
        keys.push_back(plotted.x);
        values.push_back(plotted.y);
    }
    // The graph is told that the keys come already sorted.
    if (QCPGraph* graph = GraphOf(run))
        graph->addData(keys, values, true);
}

// Only runs have samples here; extra curves and unknown indexes give an empty list.
const std::vector<PlotSample>& CCurvesView::Samples(std::size_t run) const
{
    static const std::vector<PlotSample> none;
    return run < m_runs.size() ? m_runs[run].samples : none;
}

// The run keeps its place in the list but loses its samples and its charge count; the cursors are
// drawn again only if one was on it.
void CCurvesView::ClearRun(std::size_t run)
{
    if (run < m_runs.size())
        m_runs[run] = RunPoints{};
    if (QCPGraph* graph = run < m_runs.size() ? GraphOf(run) : nullptr)
        graph->data()->clear();
    bool moved = false;
    for (auto* mark : {&m_markA, &m_markB}) {
        if (*mark && (*mark)->run == run) {
            mark->reset();
            moved = true;
        }
    }
    if (moved)
        ShowCursors();
}

// The view is framed again only while the user has not set their own.
void CCurvesView::DataChanged()
{
    m_legend->Invalidate();
    if (!m_navigator->UserView())
        FitAll();
    m_plot->replot();
}

void CCurvesView::FitAll()
{
    m_plot->rescaleAxes();
    // Rescaling moves the plot, so the legend's place is worked out again.
    m_legend->Invalidate();
}

void CCurvesView::SetAxes(CurveX x, CurveY y)
{
    m_axes.x = x;
    m_axes.y = y;
    // Signals are blocked so that setting the index does not call `chosen` and with it SetAxes
    // again.
    m_xChoice->blockSignals(true);
    m_yChoice->blockSignals(true);
    m_xChoice->setCurrentIndex(m_xChoice->findData(static_cast<int>(x)));
    m_yChoice->setCurrentIndex(m_yChoice->findData(static_cast<int>(y)));
    m_xChoice->blockSignals(false);
    m_yChoice->blockSignals(false);
    m_plot->xAxis->setLabel(QString::fromStdString(battsim::lab::AxisTitle(x, m_axes.reference)));
    m_plot->yAxis->setLabel(QString::fromStdString(battsim::lab::AxisTitle(y, m_axes.reference)));
    Remap();
    // The tracer's coordinates are in the old quantities, so it is hidden until the pointer moves.
    m_tracer->setVisible(false);
    // Other quantities: the view frames them again.
    m_navigator->Fit();
}

// With an axis from 0 to 2.5 the description reads "<label> from 0 to 2.5", for both axes.
void CCurvesView::DescribeView()
{
    const auto span = [](const QCPAxis* axis) {
        return QStringLiteral("%1 from %2 to %3")
            .arg(axis->label(), Figure(axis->range().lower, 4), Figure(axis->range().upper, 4));
    };
    m_plot->setAccessibleDescription(QStringLiteral("Shows %1 and %2.").arg(span(m_plot->xAxis), span(m_plot->yAxis)));
}

// Each curve's x and y are worked out again from its samples, and its graph's data is replaced,
// unsorted, so the graph sorts it. The cursors move as well, because a mark holds a sample, not a
// coordinate.
void CCurvesView::Remap()
{
    for (std::size_t run = 0; run < CurveCount(); ++run) {
        RunPoints& held = CurveAt(run);
        const battsim::lab::CurveAxes axes = AxesOf(run);
        QVector<QCPGraphData> data;
        data.reserve(static_cast<qsizetype>(held.samples.size()));
        for (std::size_t i = 0; i < held.samples.size(); ++i) {
            const battsim::PlotPoint plotted = battsim::lab::MapCurveSample(held.samples[i], axes);
            held.x[i] = plotted.x;
            held.y[i] = plotted.y;
            data.emplaceBack(plotted.x, plotted.y);
        }
        if (QCPGraph* graph = GraphOf(run))
            graph->data()->set(data, false);
    }
    ShowCursors();
    m_legend->Invalidate();
}

// The scales are pixels per plot unit along each axis, and y's is negative when pixels grow
// downward; the result is the curve index and the sample index.
std::optional<std::pair<std::size_t, std::size_t>> CCurvesView::Nearest(const QPoint& pixel) const
{
    QCPAxis* x = m_plot->xAxis;
    QCPAxis* y = m_plot->yAxis;
    std::vector<battsim::lab::SnapCurve> curves;
    for (std::size_t index = 0; index < CurveCount(); ++index)
        curves.push_back({&CurveAt(index).x, &CurveAt(index).y});
    const double xScale = x->coordToPixel(x->range().upper) - x->coordToPixel(x->range().lower);
    const double yScale = y->coordToPixel(y->range().upper) - y->coordToPixel(y->range().lower);
    const auto hit = battsim::lab::NearestCurvePoint(curves, x->pixelToCoord(pixel.x()), y->pixelToCoord(pixel.y()),
                                                     xScale / x->range().size(), yScale / y->range().size());
    if (!hit)
        return std::nullopt;
    return std::make_pair(hit->curve, hit->index);
}

bool CCurvesView::HoverAt(const QPoint& pixel)
{
    const auto hit = Nearest(pixel);
    // Nothing near the pointer: the tracer is hidden and the hover text stays as it was.
    if (!hit) {
        m_tracer->setVisible(false);
        return false;
    }
    const RunPoints& run = CurveAt(hit->first);
    const PlotSample& sample = run.samples[hit->second];
    m_tracer->position->setCoords(run.x[hit->second], run.y[hit->second]);
    if (QCPGraph* graph = GraphOf(hit->first))
        m_tracer->setPen(QPen(graph->pen().color(), 1, Qt::DashLine));
    m_tracer->setVisible(true);
    // A curve without a current (measured data) has no charge either.
    const QString current = std::isnan(sample.amps)
        ? QString()
        : QStringLiteral(", I = %1 A, %2 Ah delivered").arg(Figure(sample.amps, 5), Figure(sample.deliveredAh, 5));
    m_hover->setText(QStringLiteral("Cursor on %1: t = %2 h (%3 s), V = %4 V%5")
                         .arg(RunLabel(hit->first), Figure(sample.hours, 5), Figure(sample.hours * 3600.0, 6),
                              Figure(sample.volts, 5), current));
    // A queued replot joins the redraws of many pointer moves into one.
    m_plot->replot(QCustomPlot::rpQueuedReplot);
    return true;
}

// The mark keeps the run and a copy of the sample, so it stays on that point through a change of
// axes.
bool CCurvesView::PlaceCursor(Cursor which, const QPoint& pixel)
{
    const auto hit = Nearest(pixel);
    if (!hit)
        return false;
    std::optional<battsim::lab::CursorMark>& mark = which == Cursor::A ? m_markA : m_markB;
    mark = battsim::lab::CursorMark{hit->first, CurveAt(hit->first).samples[hit->second]};
    ShowCursors();
    return true;
}

// The click was kept in plot units, and it is turned back into pixels with the layout as it is
// now.
void CCurvesView::PlaceClickedCursor()
{
    const QPoint pixel(qRound(m_plot->xAxis->coordToPixel(m_clickAt.x())),
                       qRound(m_plot->yAxis->coordToPixel(m_clickAt.y())));
    PlaceCursor(m_clickCursor, pixel);
}

bool CCurvesView::PlaceCursorAtMiddle(Cursor which)
{
    return PlaceCursor(which, m_plot->axisRect()->rect().center());
}

void CCurvesView::ClearCursors()
{
    m_markA.reset();
    m_markB.reset();
    ShowCursors();
}

// The line runs through (x, 0) and (x, 1), which makes it vertical at the cursor's x.
void CCurvesView::ShowCursor(const CursorItems& items, const std::optional<battsim::lab::CursorMark>& mark)
{
    for (QCPAbstractItem* item : std::initializer_list<QCPAbstractItem*>{items.line, items.point, items.name})
        item->setVisible(mark.has_value());
    if (!mark)
        return;
    const battsim::PlotPoint plotted = battsim::lab::MapCurveSample(mark->sample, AxesOf(mark->run));
    items.line->point1->setCoords(plotted.x, 0.0);
    items.line->point2->setCoords(plotted.x, 1.0);
    items.point->position->setCoords(plotted.x, plotted.y);
}

void CCurvesView::ShowCursors()
{
    ShowCursor(m_itemsA, m_markA);
    ShowCursor(m_itemsB, m_markB);
    m_readout->SetStatus(ReadoutText());
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

QString CCurvesView::ReadoutText() const
{
    std::vector<std::string> labels;
    for (std::size_t run = 0; run < CurveCount(); ++run)
        labels.push_back(RunLabel(run).toStdString());
    return QString::fromStdString(battsim::lab::CursorReadout(m_markA, m_markB, labels));
}

// The event is always passed on, so the plot still gets it for panning and zooming.
bool CCurvesView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_plot)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseMove:
        HoverAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        break;
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Only a left press can start a click.
        if (mouse->button() == Qt::LeftButton)
            m_pressedAt = mouse->position().toPoint();
        break;
    }
    case QEvent::MouseButtonDblClick:
        // A double click cancels the click it began with.
        m_pressedAt.reset();
        m_clickTimer->stop();
        break;
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint at = mouse->position().toPoint();
        // A release within kClickSlack of the press, measured as a Manhattan distance, is a click:
        // a press at (100, 50) and a release at (102, 52) give 4 and count, while (103, 52) gives
        // 5 and is a drag.
        if (mouse->button() == Qt::LeftButton && m_pressedAt && (at - *m_pressedAt).manhattanLength() <= kClickSlack) {
            // A click that came before this one, not a double click: its
            // cursor goes where it said first.
            if (m_clickTimer->isActive()) {
                m_clickTimer->stop();
                PlaceClickedCursor();
            }
            // Where it was clicked in the plot's units: the plot may be laid
            // out again before the cursor goes there.
            m_clickAt = QPointF(m_plot->xAxis->pixelToCoord(at.x()), m_plot->yAxis->pixelToCoord(at.y()));
            // Shift chooses cursor B; a plain click chooses A.
            m_clickCursor = mouse->modifiers() & Qt::ShiftModifier ? Cursor::B : Cursor::A;
            m_clickTimer->start(QApplication::doubleClickInterval());
        }
        // Every release ends the press, whatever its button.
        m_pressedAt.reset();
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
