#include "CGraphDetail.h"

#include <qcustomplot.h>

#include <algorithm>

namespace {

// Held points per pixel below which a zoomed-in view is read again.
constexpr double kPointsPerPixel = 2.0;
// Share of the view's width the range read reaches beyond each side, so
// that a short pan needs no new read.
constexpr double kReach = 0.5;
// How long the view has to stay before it is looked at, in milliseconds.
constexpr int kSettle = 60;

} // namespace

CGraphDetail::CGraphDetail(QCustomPlot* plot, QObject* parent)
    : QObject(parent)
    , m_pPlot(plot)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(kSettle);
    connect(&m_timer, &QTimer::timeout, this, [this] { Check(); });
}

CGraphDetail::~CGraphDetail()
{
    Stop();
}

void CGraphDetail::SetSource(const battsim::CResultSource& source)
{
    Stop();
    const auto data = m_pPlot->graph(0)->data();
    if (source.path.empty() || source.totalPoints <= static_cast<std::uint64_t>(data->size()))
        return;
    m_source = source;
    m_heldX.reserve(static_cast<std::size_t>(data->size()));
    m_heldY.reserve(static_cast<std::size_t>(data->size()));
    for (auto it = data->constBegin(); it != data->constEnd(); ++it) {
        m_heldX.push_back(static_cast<float>(it->key));
        m_heldY.push_back(static_cast<float>(it->value));
    }
    m_timer.start();
}

void CGraphDetail::JoinReader()
{
    if (m_reader.joinable()) {
        m_reader.request_stop();
        m_reader.join();
    }
}

void CGraphDetail::Stop()
{
    ++m_nGeneration;
    m_timer.stop();
    JoinReader();
    m_source.reset();
    m_heldX = {};
    m_heldY = {};
    m_dAskedFrom = 0.0;
    m_dAskedTo = -1.0;
    m_dAskedView = 0.0;
    m_bPending = false;
}

void CGraphDetail::ViewChanged()
{
    if (m_source)
        m_timer.start();
}

// Reads the view's part of the file again when the points shown there are
// fewer than the view's pixels want and the file holds more.
void CGraphDetail::Check()
{
    if (!m_source || m_heldX.size() < 2)
        return;
    const QCPRange view = m_pPlot->xAxis->range();
    const double pixels = std::max(1, m_pPlot->axisRect()->width());
    // A pan within the range read last, or a zoom of less than twice into
    // it, still has a point per pixel there.
    if (view.lower >= m_dAskedFrom && view.upper <= m_dAskedTo && 2.0 * view.size() >= m_dAskedView)
        return;
    const auto data = m_pPlot->graph(0)->data();
    const double shown = static_cast<double>(data->findEnd(view.upper, false) - data->findBegin(view.lower, false));
    const double first = m_heldX.front();
    const double last = m_heldX.back();
    const double inView = std::max(0.0, std::min(view.upper, last) - std::max(view.lower, first));
    const double inFile = last > first ? static_cast<double>(m_source->totalPoints) * inView / (last - first) : 0.0;
    if (shown >= kPointsPerPixel * pixels || shown >= inFile)
        return;

    const double reach = kReach * view.size();
    m_dAskedFrom = view.lower - reach;
    m_dAskedTo = view.upper + reach;
    m_dAskedView = view.size();
    const auto buckets = static_cast<std::size_t>(std::max(2048.0, 2.0 * kPointsPerPixel * pixels));
    JoinReader();
    m_bPending = true;
    m_reader = std::jthread([this, generation = m_nGeneration, source = *m_source, from = m_dAskedFrom,
                             to = m_dAskedTo, buckets](std::stop_token stop) {
        battsim::CResultSeries detail =
            battsim::ReadResultRange(source, from, to, buckets, [&stop] { return !stop.stop_requested(); });
        if (stop.stop_requested())
            return;
        // Queued to the GUI thread; dropped if this object is gone by then.
        QMetaObject::invokeMethod(
            this, [this, generation, detail = std::move(detail), from, to] { Apply(generation, detail, from, to); },
            Qt::QueuedConnection);
    });
}

// Shows the range read in place of the held points there.
void CGraphDetail::Apply(std::uint64_t generation, const battsim::CResultSeries& detail, double from, double to)
{
    if (generation != m_nGeneration)
        return;
    m_bPending = false;
    if (detail.Size() == 0)
        return; // the file changed: the held points stay
    QVector<QCPGraphData> points;
    points.reserve(static_cast<qsizetype>(m_heldX.size() + detail.Size()));
    std::size_t i = 0;
    for (; i < m_heldX.size() && m_heldX[i] < from; ++i)
        points.emplaceBack(m_heldX[i], m_heldY[i]);
    for (std::size_t k = 0; k < detail.Size(); ++k)
        points.emplaceBack(detail.hours[k], detail.volts[k]);
    for (; i < m_heldX.size(); ++i) {
        if (m_heldX[i] > to)
            points.emplaceBack(m_heldX[i], m_heldY[i]);
    }
    // A file whose times go back (not the simulator's) is sorted here.
    const bool sorted = std::is_sorted(points.cbegin(), points.cend(),
                                       [](const QCPGraphData& a, const QCPGraphData& b) { return a.key < b.key; });
    m_pPlot->graph(0)->data()->set(points, sorted);
    emit shown();
}
