/*
 * Adds zoom, pan and fit to a QCustomPlot, from the mouse and from the keys. One event filter
 * watches the plot and the key widget. Keys go to OnKey, which calls ZoomAround, PanBy or Fit.
 * Wheel and drag events mark the view as user-chosen and are then left to QCustomPlot's own range
 * interactions. Every user move sets m_bUserView and emits viewMovedByUser, and only Fit clears it
 * again.
 */
#include "CPlotNavigator.h"

#include <qcustomplot.h>

#include <QKeyEvent>
#include <QMouseEvent>

#include <cmath>

namespace {

// Moves an axis's range by a share of its span, as it is drawn.
void Shift(QCPAxis* axis, double share)
{
    const QCPRange range = axis->range();
    if (axis->scaleType() == QCPAxis::stLogarithmic) {
        // A log axis moves by a ratio. For 1 to 100 with share 0.1, the factor is 100^0.1, about
        // 1.585, so the view becomes about 1.585 to 158.5: a tenth of the drawn span.
        const double factor = std::pow(range.upper / range.lower, share);
        axis->setRange(range.lower * factor, range.upper * factor);
    } else {
        const double step = share * range.size();
        axis->setRange(range.lower + step, range.upper + step);
    }
}

} // namespace

CPlotNavigator::CPlotNavigator(QCustomPlot* plot, std::function<void()> fit, QWidget* keys)
    : QObject(plot)
    , m_plot(plot)
    , m_keys(keys ? keys : plot)
    , m_fnFit(std::move(fit))
{
    m_plot->setInteractions(m_plot->interactions() | QCP::iRangeDrag | QCP::iRangeZoom);
    m_keys->setFocusPolicy(Qt::StrongFocus);
    // The plot gets its filter below anyway, so it is installed here only on a distinct key
    // widget, to avoid a second install.
    if (m_keys != m_plot)
        m_keys->installEventFilter(this);
    // Room for the widest usual tick labels, so that zooming does not shift
    // the plot area under the pointer when the labels change width.
    m_plot->axisRect()->setMinimumMargins(QMargins(64, 12, 16, 12));
    connect(m_plot, &QCustomPlot::mouseDoubleClick, this, [this] { Fit(); });
    m_plot->installEventFilter(this);
}

void CPlotNavigator::ZoomAround(double factor, const QPointF& pixel)
{
    QCPAxisRect* rect = m_plot->axisRect();
    for (QCPAxis* axis : rect->rangeZoomAxes(Qt::Horizontal))
        axis->scaleRange(factor, axis->pixelToCoord(pixel.x()));
    for (QCPAxis* axis : rect->rangeZoomAxes(Qt::Vertical))
        axis->scaleRange(factor, axis->pixelToCoord(pixel.y()));
    MovedByUser();
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

void CPlotNavigator::PanBy(double across, double up)
{
    QCPAxisRect* rect = m_plot->axisRect();
    for (QCPAxis* axis : rect->rangeDragAxes(Qt::Horizontal))
        Shift(axis, across * (axis->rangeReversed() ? -1.0 : 1.0));
    for (QCPAxis* axis : rect->rangeDragAxes(Qt::Vertical))
        Shift(axis, up * (axis->rangeReversed() ? -1.0 : 1.0));
    MovedByUser();
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

void CPlotNavigator::Fit()
{
    // Cleared before the fit runs, so that code called by the fit sees the view as no longer the
    // user's.
    m_bUserView = false;
    if (m_fnFit)
        m_fnFit();
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

void CPlotNavigator::MovedByUser()
{
    m_bUserView = true;
    emit viewMovedByUser();
}

bool CPlotNavigator::OnKey(int key)
{
    const QPointF middle = QRectF(m_plot->axisRect()->rect()).center();
    switch (key) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        ZoomAround(kKeyZoom, middle);
        return true;
    case Qt::Key_Minus:
        ZoomAround(1.0 / kKeyZoom, middle);
        return true;
    case Qt::Key_Left:
        PanBy(-kKeyPan, 0.0);
        return true;
    case Qt::Key_Right:
        PanBy(kKeyPan, 0.0);
        return true;
    case Qt::Key_Up:
        PanBy(0.0, kKeyPan);
        return true;
    case Qt::Key_Down:
        PanBy(0.0, -kKeyPan);
        return true;
    case Qt::Key_Home:
        Fit();
        return true;
    default:
        return false;
    }
}

bool CPlotNavigator::eventFilter(QObject* watched, QEvent* event)
{
    // Keys OnKey does not handle return false and go on to the widget as usual.
    if (watched == m_keys && event->type() == QEvent::KeyPress)
        return OnKey(static_cast<QKeyEvent*>(event)->key());
    if (watched != m_plot)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Wheel:
        // The plot zooms around the pointer itself.
        MovedByUser();
        break;
    case QEvent::MouseMove:
        // Only a move with the left button held is a drag pan; plain pointer moves are left alone.
        if (static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton)
            MovedByUser();
        break;
    default:
        break;
    }
    // No plot event is consumed, so QCustomPlot still does the zooming and dragging.
    return QObject::eventFilter(watched, event);
}
