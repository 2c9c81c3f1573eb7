#include "CCWGraph.h"

#include "CGraphDetail.h"
#include "CGraphPlots.h"
#include "CPlotNavigator.h"
#include "NotePlacement.h"

#include <qcustomplot.h>

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <qdrawutil.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kFrameWidth = 2;
constexpr double kEmptyRange = 5.0;
// Space between the note and the plot area's edges, in pixels.
constexpr double kNoteMargin = 6.0;
const QMargins kNotePadding(6, 4, 6, 4);

QColor FromColorRef(int value)
{
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

bool IsLight(const QColor& color)
{
    return 0.299 * color.redF() + 0.587 * color.greenF() + 0.114 * color.blueF() > 0.5;
}

} // namespace

CCWGraph::CCWGraph(QWidget* parent)
    : QWidget(parent)
    , m_pPlot(new QCustomPlot(this))
    , m_pTitle(nullptr)
    , m_pNote(nullptr)
    , m_pReadout(new QLabel(m_pPlot))
    , m_pTracer(nullptr)
    , m_pDetail(new CGraphDetail(m_pPlot, this))
    , m_nBackColor(0xE6E6E6)
    , m_nPlotAreaColor(0xFFFFFF)
    , m_nFrameColor(0x808080)
    , m_nFrameStyle(1)
{
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kFrameWidth, kFrameWidth, kFrameWidth, kFrameWidth);
    layout->addWidget(m_pPlot);

    QFont font(QStringLiteral("Arial"), 8);
    m_pPlot->setFont(font);
    m_pPlot->plotLayout()->insertRow(0);
    QFont titleFont(QStringLiteral("Arial"), 10, QFont::Bold);
    m_pTitle = new QCPTextElement(m_pPlot, QString(), titleFont);
    m_pPlot->plotLayout()->addElement(0, 0, m_pTitle);

    QCPGraph* graph = m_pPlot->addGraph();
    graph->setName(QStringLiteral("Plot-1"));
    graph->setAdaptiveSampling(true);
    m_pPlot->xAxis->setLabel(QStringLiteral("Time (hr)"));
    m_pPlot->yAxis->setLabel(QStringLiteral("Voltage (V)"));
    m_pPlot->xAxis->setLabelFont(font);
    m_pPlot->yAxis->setLabelFont(font);
    m_pPlot->xAxis->setRange(0, kEmptyRange);
    m_pPlot->yAxis->setRange(0, kEmptyRange);
    m_pPlot->xAxis2->setVisible(true);
    m_pPlot->yAxis2->setVisible(true);
    m_pPlot->xAxis2->setTickLabels(false);
    m_pPlot->yAxis2->setTickLabels(false);
    connect(m_pPlot->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), m_pPlot->xAxis2,
            qOverload<const QCPRange&>(&QCPAxis::setRange));
    connect(m_pPlot->yAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), m_pPlot->yAxis2,
            qOverload<const QCPRange&>(&QCPAxis::setRange));

    m_pNote = new QCPItemText(m_pPlot);
    m_pNote->setPositionAlignment(Qt::AlignTop | Qt::AlignRight);
    m_pNote->setTextAlignment(Qt::AlignLeft);
    m_pNote->position->setType(QCPItemPosition::ptAxisRectRatio);
    m_pNote->position->setCoords(0.985, 0.03);
    m_pNote->setPadding(kNotePadding);
    m_pNote->setFont(font);
    m_pNote->setVisible(false);

    // Wheel, drag, double click, and the keys while the graph has focus.
    new CPlotNavigator(m_pPlot, [this] { FitAll(); }, this);

    m_pReadout->setObjectName(QStringLiteral("readout"));
    m_pReadout->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_pReadout->setStyleSheet(QStringLiteral("QLabel { background: rgba(255,255,255,220); color: black;"
                                             " border: 1px solid #909090; padding: 1px 4px; }"));
    m_pReadout->hide();
    m_pTracer = new QCPItemTracer(m_pPlot);
    m_pTracer->setStyle(QCPItemTracer::tsCircle);
    m_pTracer->setSize(7);
    m_pTracer->setVisible(false);
    // The marker follows the pointer on a layer of its own, redrawn alone.
    m_pPlot->layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmBuffered);
    m_pTracer->setLayer(QStringLiteral("overlay"));
    m_pPlot->setMouseTracking(true);
    m_pPlot->installEventFilter(this);

    // The note is placed once the plot area's size is known, before drawing.
    connect(m_pPlot, &QCustomPlot::afterLayout, this, [this] { PlaceNote(); });
    const auto viewChanged = [this] {
        m_bPlacementDirty = true;
        RefreshReadout();
        m_pDetail->ViewChanged();
    };
    connect(m_pPlot->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, viewChanged);
    connect(m_pPlot->yAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, viewChanged);
    connect(m_pDetail, &CGraphDetail::shown, this, [this] {
        m_bPlacementDirty = true;
        RefreshReadout();
        Redraw();
    });

    ApplyColors();
}

CCWGraph::~CCWGraph()
{
    m_pDetail->Stop();
}

void CCWGraph::SetCaption(const QString& caption)
{
    m_pTitle->setText(caption);
    Redraw();
}

QString CCWGraph::Caption() const
{
    return m_pTitle->text();
}

void CCWGraph::ClearData()
{
    m_pDetail->Stop();
    m_pPlot->graph(0)->data()->clear();
    m_pNote->setText(QString());
    m_pNote->setVisible(false);
    SetNoteBeside(false);
    FitAll();
}

void CCWGraph::SetBackColor(int color)
{
    m_nBackColor = color;
    ApplyColors();
}

int CCWGraph::GetProperty(int id) const
{
    switch (id) {
    case kFrameColor:
        return m_nFrameColor;
    case kPlotAreaColor:
        return m_nPlotAreaColor;
    case kFrameStyle:
        return m_nFrameStyle;
    default:
        return 0;
    }
}

void CCWGraph::SetProperty(int id, int value)
{
    switch (id) {
    case kFrameColor:
        m_nFrameColor = value;
        break;
    case kPlotAreaColor:
        m_nPlotAreaColor = value;
        break;
    case kFrameStyle:
        m_nFrameStyle = value;
        break;
    default:
        return;
    }
    ApplyColors();
}

void CCWGraph::ApplyColors()
{
    const QColor back = FromColorRef(m_nBackColor);
    const QColor area = FromColorRef(m_nPlotAreaColor);
    const QColor ink = IsLight(area) ? QColor(0x20, 0x20, 0x20) : QColor(0xF0, 0xF0, 0xF0);
    const QColor curve = IsLight(area) ? QColor(0x10, 0x3C, 0x9C) : QColor(0xFF, 0xE0, 0x30);
    const QColor grid = IsLight(area) ? QColor(0xC8, 0xC8, 0xC8) : QColor(0x50, 0x50, 0x50);
    const QColor labelInk = IsLight(back) ? QColor(0x20, 0x20, 0x20) : QColor(0xF0, 0xF0, 0xF0);

    m_pPlot->setBackground(back);
    m_pPlot->axisRect()->setBackground(area);
    for (QCPAxis* axis : m_pPlot->axisRect()->axes()) {
        axis->setBasePen(QPen(ink));
        axis->setTickPen(QPen(ink));
        axis->setSubTickPen(QPen(ink));
        axis->setTickLabelColor(labelInk);
        axis->setLabelColor(labelInk);
        axis->grid()->setPen(QPen(grid, 0, Qt::DotLine));
    }
    m_pTitle->setTextColor(labelInk);
    m_pNote->setColor(ink);
    m_pNote->setPen(QPen(grid.darker(130)));
    m_pNote->setBrush(QBrush(area));
    if (m_pSideNote)
        m_pSideNote->setTextColor(labelInk);
    m_pTracer->setPen(QPen(ink, 1.2));
    m_pTracer->setBrush(QBrush(curve));
    QPen pen(curve);
    pen.setWidthF(1.6);
    m_pPlot->graph(0)->setPen(pen);
    update();
    Redraw();
}

void CCWGraph::DrawFrame(QPainter& painter, const QRect& rect) const
{
    if (m_nFrameStyle == 1) {
        qDrawShadePanel(&painter, rect, palette(), true, kFrameWidth);
    } else {
        painter.setPen(QPen(FromColorRef(m_nFrameColor), kFrameWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect.adjusted(1, 1, -1, -1));
    }
}

// Changes made in one turn of the event loop (data, axes, note) are drawn
// once, when it next runs: drawing a large curve costs more than any of them.
void CCWGraph::Redraw()
{
    m_pPlot->replot(QCustomPlot::rpQueuedReplot);
}

void CCWGraph::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), FromColorRef(m_nBackColor));
    DrawFrame(painter, rect());
}

std::shared_ptr<QPicture> CCWGraph::GraphPicture()
{
    auto picture = std::make_shared<QPicture>();
    // The readout's marker belongs to the pointer, not to the picture.
    const bool tracerShown = m_pTracer->visible();
    m_pTracer->setVisible(false);
    QCPPainter painter(picture.get());
    const QRect whole(0, 0, width(), height());
    painter.setClipRect(whole);
    painter.fillRect(whole, FromColorRef(m_nBackColor));
    painter.save();
    painter.translate(kFrameWidth, kFrameWidth);
    m_pPlot->toPainter(&painter, width() - 2 * kFrameWidth, height() - 2 * kFrameWidth);
    painter.restore();
    DrawFrame(painter, whole);
    painter.end();
    picture->setBoundingRect(whole);
    m_pTracer->setVisible(tracerShown);
    return picture;
}

void CCWGraph::RenderPicture(QPainter& painter, const QPicture& picture, const QRectF& target)
{
    const QRect bounds = picture.boundingRect();
    if (bounds.isEmpty())
        return;
    // Playing a picture scales it by the device's resolution over the
    // picture's own; the rest of the scale makes it fill the target.
    const QPaintDevice* device = painter.device();
    const double playbackX = static_cast<double>(device->logicalDpiX()) / picture.logicalDpiX();
    const double playbackY = static_cast<double>(device->logicalDpiY()) / picture.logicalDpiY();
    painter.save();
    painter.translate(target.topLeft());
    painter.scale(target.width() / (bounds.width() * playbackX), target.height() / (bounds.height() * playbackY));
    painter.drawPicture(-bounds.topLeft(), picture);
    painter.restore();
}

CGraphPlots CCWGraph::PlotCollection()
{
    return CGraphPlots(this);
}

void CCWGraph::SetPlotData(int index, const float* x, const float* y, std::size_t count)
{
    Q_UNUSED(index);
    m_pDetail->Stop();
    // One pass over the floats: the points are built in place (no default
    // construction first) and the order is checked.
    QVector<QCPGraphData> points;
    points.reserve(static_cast<qsizetype>(count));
    bool sorted = true;
    for (std::size_t i = 0; i < count; ++i) {
        points.emplaceBack(x[i], y[i]);
        if (i > 0 && x[i] < x[i - 1])
            sorted = false;
    }
    // The container takes the vector as it is (it is shared, not copied).
    m_pPlot->graph(0)->data()->set(points, sorted);
    FitAll();
}

void CCWGraph::SetDetailSource(const battsim::CResultSource& source)
{
    m_pDetail->SetSource(source);
}

bool CCWGraph::DetailPending() const
{
    return m_pDetail->Pending();
}

std::size_t CCWGraph::PointCount() const
{
    return static_cast<std::size_t>(m_pPlot->graph(0)->data()->size());
}

void CCWGraph::SetNote(const QString& text)
{
    m_pNote->setText(text);
    m_pNote->setVisible(!text.isEmpty());
    if (m_pSideNote)
        m_pSideNote->setText(text);
    if (text.isEmpty())
        SetNoteBeside(false);
    m_bPlacementDirty = true;
    Redraw();
}

QString CCWGraph::Note() const
{
    return m_pNote->text();
}

bool CCWGraph::NoteBesidePlot() const
{
    return m_pSideNote != nullptr;
}

QRectF CCWGraph::NoteRect() const
{
    if (m_pSideNote)
        return QRectF(m_pSideNote->outerRect());
    if (!m_pNote->visible())
        return QRectF();
    const QPointF topLeft = m_pNote->topLeft->pixelPosition();
    const QPointF bottomRight = m_pNote->bottomRight->pixelPosition();
    return QRectF(topLeft, bottomRight);
}

QSizeF CCWGraph::NoteSize() const
{
    const QFontMetricsF metrics(m_pNote->font());
    const QSizeF text = metrics.size(0, m_pNote->text());
    return QSizeF(text.width() + kNotePadding.left() + kNotePadding.right() + 2,
                  text.height() + kNotePadding.top() + kNotePadding.bottom() + 2);
}

// The shown points in the view (and the one beyond each side, whose line
// enters it), in the plot's pixels.
std::vector<QPointF> CCWGraph::VisiblePixels() const
{
    std::vector<QPointF> pixels;
    const auto data = m_pPlot->graph(0)->data();
    const QCPRange view = m_pPlot->xAxis->range();
    const auto end = data->findEnd(view.upper, true);
    for (auto it = data->findBegin(view.lower, true); it != end; ++it)
        pixels.emplace_back(m_pPlot->xAxis->coordToPixel(it->key), m_pPlot->yAxis->coordToPixel(it->value));
    return pixels;
}

// Runs after each layout: puts the note in the first corner of the plot
// area that it leaves the curve visible in, or beside the plot area when
// there is none. Whether it goes beside is decided again only when the view,
// the data or the note changed, so that a layout changed by the move itself
// does not move it back.
void CCWGraph::PlaceNote()
{
    if (!m_pNote->visible() && !m_pSideNote)
        return;
    QRectF area = m_pPlot->axisRect()->rect();
    const QSizeF size = NoteSize();
    NoteCorner corner = FreeCorner(area, size, kNoteMargin, VisiblePixels());
    if (m_bPlacementDirty) {
        m_bPlacementDirty = false;
        const bool beside = corner == NoteCorner::None;
        if (beside != NoteBesidePlot()) {
            SetNoteBeside(beside);
            // Laid out again at once, so that this frame shows the move.
            for (const auto phase : {QCPLayoutElement::upPreparation, QCPLayoutElement::upMargins, QCPLayoutElement::upLayout})
                m_pPlot->plotLayout()->update(phase);
            area = m_pPlot->axisRect()->rect();
            corner = FreeCorner(area, size, kNoteMargin, VisiblePixels());
        }
    }
    if (NoteBesidePlot())
        return;
    if (corner == NoteCorner::None)
        corner = NoteCorner::TopRight; // only until the view next changes
    const QRectF box = NoteBox(area, size, kNoteMargin, corner);
    m_pNote->setPositionAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_pNote->position->setType(QCPItemPosition::ptAxisRectRatio);
    m_pNote->position->setCoords((box.left() - area.left()) / area.width(), (box.top() - area.top()) / area.height());
}

// Moves the note out of the plot area into a column beside it, or back.
void CCWGraph::SetNoteBeside(bool beside)
{
    if (beside == NoteBesidePlot())
        return;
    if (beside) {
        m_pSideNote = new QCPTextElement(m_pPlot, m_pNote->text(), m_pNote->font());
        m_pSideNote->setTextFlags(Qt::AlignLeft | Qt::AlignTop);
        m_pSideNote->setMargins(QMargins(4, 12, 10, 4));
        m_pSideNote->setTextColor(m_pPlot->xAxis->labelColor());
        m_pPlot->plotLayout()->addElement(1, 1, m_pSideNote);
        m_pPlot->plotLayout()->setColumnStretchFactor(1, 0.01);
        m_pNote->setVisible(false);
    } else {
        m_pPlot->plotLayout()->remove(m_pSideNote);
        m_pPlot->plotLayout()->simplify();
        m_pSideNote = nullptr;
        m_pNote->setVisible(!m_pNote->text().isEmpty());
    }
}

void CCWGraph::FitAll()
{
    const auto data = m_pPlot->graph(0)->data();
    const int count = data->size();
    // The points after the cut-off are at 0 V to the end: the simulated part
    // ends with the first of them (which may be the cut-off point itself).
    int last = count - 1;
    while (last >= 0 && data->at(last)->value == 0.0)
        --last;
    const int end = std::min(last + 1, count - 1);
    double left = 0.0;
    double low = INFINITY;
    double high = -INFINITY;
    for (int i = 0; i <= std::max(last, 0) && i < count; ++i) {
        const double key = data->at(i)->key;
        const double value = data->at(i)->value;
        if (std::isfinite(key))
            left = std::min(left, key);
        if (std::isfinite(value)) {
            low = std::min(low, value);
            high = std::max(high, value);
        }
    }
    double right = kEmptyRange;
    if (count > 0 && std::isfinite(data->at(end)->key) && data->at(end)->key > left) {
        right = data->at(end)->key;
        // A run cut short shows a little of what follows the cut-off.
        if (end < count - 1)
            right += 0.03 * (right - left);
    }
    if (!(low <= high)) {
        low = 0.0;
        high = kEmptyRange;
    } else {
        const double pad = std::max({0.08 * (high - low), 0.02 * std::max(std::fabs(low), std::fabs(high)), 0.01});
        low -= pad;
        high += pad;
    }
    m_pPlot->xAxis->setRange(left, right);
    m_pPlot->yAxis->setRange(low, high);
    Redraw();
}

bool CCWGraph::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pPlot) {
        if (event->type() == QEvent::MouseMove) {
            m_bPointerInside = true;
            m_lastPointer = static_cast<QMouseEvent*>(event)->position().toPoint();
            UpdateReadout(m_lastPointer);
        } else if (event->type() == QEvent::Leave) {
            m_bPointerInside = false;
            m_pReadout->hide();
            HideTracer();
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The curve's value at `key`, along the straight line between the points
// either side of it, as the curve is drawn; none outside the curve's keys.
std::optional<double> CCWGraph::CurveValueAt(double key) const
{
    const auto data = m_pPlot->graph(0)->data();
    if (data->isEmpty() || !std::isfinite(key))
        return std::nullopt;
    const auto after = std::lower_bound(data->constBegin(), data->constEnd(), QCPGraphData(key, 0.0),
                                        qcpLessThanSortKey<QCPGraphData>);
    if (after == data->constEnd())
        return std::nullopt;
    if (after->key == key)
        return after->value;
    if (after == data->constBegin())
        return std::nullopt;
    const auto before = after - 1;
    const double share = (key - before->key) / (after->key - before->key);
    return before->value + share * (after->value - before->value);
}

// After the view or the data changed under a still pointer.
void CCWGraph::RefreshReadout()
{
    if (m_bPointerInside && m_pReadout->isVisible())
        UpdateReadout(m_lastPointer);
}

void CCWGraph::UpdateReadout(const QPoint& position)
{
    if (!m_pPlot->axisRect()->rect().contains(position)) {
        m_pReadout->hide();
        HideTracer();
        return;
    }
    const double hours = m_pPlot->xAxis->pixelToCoord(position.x());
    const std::optional<double> volts = CurveValueAt(hours);
    m_pReadout->setText(QStringLiteral("t = %1 h (%2 min)   V = %3")
                            .arg(hours, 0, 'f', 3)
                            .arg(hours * 60.0, 0, 'f', 1)
                            .arg(volts ? QStringLiteral("%1 V").arg(*volts, 0, 'f', 3) : QStringLiteral("-")));
    m_pReadout->adjustSize();
    const QRect area = m_pPlot->axisRect()->rect();
    m_pReadout->move(area.left() + 4, area.bottom() - m_pReadout->height() - 3);
    m_pReadout->show();
    m_pReadout->raise();
    m_pTracer->setVisible(volts.has_value());
    if (volts)
        m_pTracer->position->setCoords(hours, *volts);
    m_pTracer->layer()->replot();
}

void CCWGraph::HideTracer()
{
    if (!m_pTracer->visible())
        return;
    m_pTracer->setVisible(false);
    m_pTracer->layer()->replot();
}
