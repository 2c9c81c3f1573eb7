#pragma once

#include "StandardTests.h"

#include <QWidget>

class QCustomPlot;
class QLabel;
class QTableWidget;

// A standard test's own result in the Load sequence window: the sentence
// that says it, and for the pulse power test the table of each pulse set
// (state of charge, the voltage before each pulse, the four resistances,
// the two pulse powers) and the pulse powers plotted against the state of
// charge.
class CStandardTestView final : public QWidget
{
    Q_OBJECT

public:
    explicit CStandardTestView(QWidget* parent = nullptr);

    void Show(const battsim::StandardTestResult& result);

    QLabel* Summary() const { return m_summary; }
    QTableWidget* PulseTable() const { return m_table; }
    QCustomPlot* PowerPlot() const { return m_plot; }

private:
    void ShowPulses(const std::vector<battsim::PulseFigures>& pulses);

    QLabel* m_summary = nullptr;
    QTableWidget* m_table = nullptr;
    QCustomPlot* m_plot = nullptr;
};
