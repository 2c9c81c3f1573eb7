#pragma once

#include "ResultReader.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

class QCustomPlot;

// The full-resolution view of a curve that a graph holds decimated: once
// the view settles where the held points are fewer than the view's pixels
// want (and the file has more), that time range of the file is read again
// on a thread of its own, decimated to the view's width, and put in the
// graph's data in place of the held points there.
class CGraphDetail final : public QObject
{
    Q_OBJECT

public:
    explicit CGraphDetail(QCustomPlot* plot, QObject* parent = nullptr);
    ~CGraphDetail() override;

    // The file the graph's present points come from; they are kept as the
    // held copy. A source with no more points than the graph shows is none.
    void SetSource(const battsim::CResultSource& source);
    // Forgets the source and the held points; a read still going is
    // stopped and its result dropped.
    void Stop();
    // To be called when the view changed: looks again once it settles.
    void ViewChanged();

    // True while a range is being read.
    bool Pending() const { return m_bPending; }

signals:
    // The graph's data now hold a range read again.
    void shown();

private:
    void Check();
    void Apply(std::uint64_t generation, const battsim::CResultSeries& detail, double from, double to);
    void JoinReader();

    QCustomPlot* m_pPlot;
    std::optional<battsim::CResultSource> m_source;
    std::vector<float> m_heldX;
    std::vector<float> m_heldY;
    // The range read last and the width of the view it was read for.
    double m_dAskedFrom = 0.0;
    double m_dAskedTo = -1.0;
    double m_dAskedView = 0.0;
    std::uint64_t m_nGeneration = 0;
    bool m_bPending = false;
    QTimer m_timer;
    std::jthread m_reader;
};
