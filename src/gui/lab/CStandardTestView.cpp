/*
 * Shows a standard test's result: a selectable summary sentence above a table of pulse sets and a
 * plot of pulse power against the state of charge, side by side. The constructor builds a
 * nine-column table and a plot with two graphs, discharge added first and charge second;
 * ShowPulses reaches them only through graph(0) and graph(1), so that order must hold. Show sets
 * the summary, hides the table and the plot when the result has no pulses, and still refills both
 * through ShowPulses, so an empty result leaves zero rows and empty graphs behind the hidden
 * widgets.
 */
#include "CStandardTestView.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include <qcustomplot.h>

#include <algorithm>

namespace {

// A missing figure shows as a dash instead of a number; `scale` converts units, e.g. 0.0123 Ω with
// scale 1000 and 2 decimals gives "12.30" for a column in mΩ.
QString Figure(const std::optional<double>& value, double scale, int decimals)
{
    return value ? QString::number(*value * scale, 'f', decimals) : QStringLiteral("–");
}

// The line and its markers take the same colour, 2 pixels and 7 pixels wide; callers reach the
// graph by its index, which the order of these calls sets.
QCPGraph* PowerGraph(QCustomPlot* plot, const QString& name, const QColor& colour, QCPScatterStyle::ScatterShape shape)
{
    QCPGraph* graph = plot->addGraph();
    graph->setName(name);
    graph->setPen(QPen(colour, 2));
    graph->setScatterStyle(QCPScatterStyle(shape, colour, 7));
    return graph;
}

} // namespace

CStandardTestView::CStandardTestView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("standardTestView"));
    m_summary = new QLabel;
    m_summary->setObjectName(QStringLiteral("standardTestSummary"));
    m_summary->setWordWrap(true);
    // Selectable and able to take the focus, so the summary can be copied and reached from the
    // keyboard.
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_summary->setFocusPolicy(Qt::StrongFocus);

    // Nine columns, one for each of the nine cells that ShowPulses builds for every row, in the
    // same order.
    m_table = new QTableWidget(0, 9);
    m_table->setObjectName(QStringLiteral("pulseTable"));
    m_table->setAccessibleName(QStringLiteral("Pulse power table"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("SOC (%)"), QStringLiteral("Rest voltage (V)"),
                                        QStringLiteral("R discharge, first point (mΩ)"),
                                        QStringLiteral("R discharge, 10 s (mΩ)"),
                                        QStringLiteral("Rest voltage before charge (V)"),
                                        QStringLiteral("R charge, first point (mΩ)"), QStringLiteral("R charge, 10 s (mΩ)"),
                                        QStringLiteral("Discharge pulse power (W)"),
                                        QStringLiteral("Charge pulse power (W)")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);

    m_plot = new QCustomPlot;
    m_plot->setObjectName(QStringLiteral("pulsePowerPlot"));
    m_plot->setAccessibleName(QStringLiteral("Pulse power plot"));
    m_plot->setMinimumSize(320, 220);
    m_plot->xAxis->setLabel(QStringLiteral("State of charge (%)"));
    m_plot->yAxis->setLabel(QStringLiteral("Pulse power (W)"));
    // Added first, so this is graph(0) and the charge graph is graph(1) in ShowPulses.
    PowerGraph(m_plot, QStringLiteral("Discharge"), QColor(30, 80, 180), QCPScatterStyle::ssCircle);
    PowerGraph(m_plot, QStringLiteral("Charge"), QColor(210, 100, 20), QCPScatterStyle::ssSquare);
    // Discharge power grows with the state of charge and charge power
    // falls: the top left corner stays clear of both.
    m_plot->legend->setVisible(true);
    m_plot->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignLeft);

    auto* pulses = new QHBoxLayout;
    // The table takes three parts of the width and the plot two.
    pulses->addWidget(m_table, 3);
    pulses->addWidget(m_plot, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_summary);
    // The pulses row takes the spare height; the summary keeps only the height of its text.
    layout->addLayout(pulses, 1);
}

void CStandardTestView::Show(const battsim::StandardTestResult& result)
{
    m_summary->setText(QString::fromStdString(result.summary));
    m_summary->setAccessibleName(m_summary->text());
    // With no pulses, as for tests other than the power test, only the sentence shows.
    const bool pulses = !result.pulses.empty();
    m_table->setVisible(pulses);
    m_plot->setVisible(pulses);
    ShowPulses(result.pulses);
}

void CStandardTestView::ShowPulses(const std::vector<battsim::PulseFigures>& pulses)
{
    // Setting the row count first drops the rows of an earlier result past this one's count; zero
    // pulses leave the table empty.
    m_table->setRowCount(static_cast<int>(pulses.size()));
    QVector<double> soc;
    QVector<double> discharge;
    QVector<double> dischargeSoc;
    QVector<double> charge;
    QVector<double> chargeSoc;
    for (int row = 0; row < static_cast<int>(pulses.size()); ++row) {
        const battsim::PulseFigures& pulse = pulses[static_cast<std::size_t>(row)];
        // Resistances are kept in ohms and shown in mΩ with 2 decimals; voltages take 4 decimals
        // and powers 3.
        const QStringList cells{QString::number(pulse.socPercent, 'f', 2),
                                QString::number(pulse.restVolts, 'f', 4),
                                Figure(pulse.dischargeFirstOhms, 1000.0, 2),
                                Figure(pulse.dischargeEndOhms, 1000.0, 2),
                                QString::number(pulse.chargeRestVolts, 'f', 4),
                                Figure(pulse.chargeFirstOhms, 1000.0, 2),
                                Figure(pulse.chargeEndOhms, 1000.0, 2),
                                Figure(pulse.dischargeWatts, 1.0, 3),
                                Figure(pulse.chargeWatts, 1.0, 3)};
        for (int column = 0; column < cells.size(); ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            m_table->setItem(row, column, item);
        }
        // A set without a power shows a dash in the table and gives no point, so each graph has
        // its own x list filled alongside its y list, and the two graphs can differ in count.
        if (pulse.dischargeWatts) {
            dischargeSoc.push_back(pulse.socPercent);
            discharge.push_back(*pulse.dischargeWatts);
        }
        if (pulse.chargeWatts) {
            chargeSoc.push_back(pulse.socPercent);
            charge.push_back(*pulse.chargeWatts);
        }
    }
    m_plot->graph(0)->setData(dischargeSoc, discharge);
    m_plot->graph(1)->setData(chargeSoc, charge);
    // The y axis runs from zero to 10% above the largest power of either graph, e.g. 250 W gives 0
    // to 275; with no positive power it falls back to 0 to 1, so the axis keeps a span.
    double most = 0.0;
    for (const double watts : discharge + charge)
        most = std::max(most, watts);
    // The x axis always spans the whole state of charge, whatever states the pulses were taken at.
    m_plot->xAxis->setRange(0.0, 100.0);
    m_plot->yAxis->setRange(0.0, most > 0.0 ? most * 1.1 : 1.0);
    // Tells screen readers how many points each graph holds, since the plot itself gives them
    // nothing.
    m_plot->setAccessibleDescription(
        QStringLiteral("Pulse power against the state of charge: %1 discharge and %2 charge points.")
            .arg(discharge.size())
            .arg(charge.size()));
    m_plot->replot();
}
