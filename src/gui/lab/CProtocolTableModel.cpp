/*
 * Presents a shared ProtocolRunResult as a Qt table without copying its figures. Show swaps the
 * pointer inside a model reset, so views ask again for rows and columns. rowCount picks the
 * expanded steps or the cycles by m_table, and data sends each cell to StepCell or CycleCell by
 * the same choice. Figures pass through Figure: a value that is not finite gives an empty cell,
 * Qt::UserRole gives the raw double and other roles give fixed-decimal text. Percent scales an
 * optional share by 100 first. Alignment is settled in data before any row is read.
 */
#include "CProtocolTableModel.h"

#include "CProtocolRunner.h"
#include "ProtocolTables.h"

#include <cmath>
#include <optional>

namespace {

constexpr double kHourSeconds = 3600.0;

// The column index is compared with these values, so their order must match Headers(Table::Steps).
enum StepColumn { kStepCycle, kStep, kText, kStart, kEnd, kEnded, kCharge, kEnergy, kEndVolts, kEndAmps };
// Likewise, this order must match Headers(Table::Cycles).
enum CycleColumn {
    kCycle,
    kDischargeAh,
    kChargeAh,
    kDischargeWh,
    kChargeWh,
    kCoulombic,
    kEnergyEff,
    kMaxVolts,
    kMinVolts
};

// A figure in a cell: its number for Qt::UserRole, shown with `decimals`;
// nothing when it is not known.
QVariant Figure(double value, int role, int decimals = 4)
{
    // A value that is NaN or infinite stands for a figure that is not known.
    if (!std::isfinite(value))
        return {};
    // The raw number lets a view sort numerically rather than by text.
    if (role == Qt::UserRole)
        return value;
    // 3.14159265 with 4 decimals shows as "3.1416".
    return QString::number(value, 'f', decimals);
}

QVariant Percent(const std::optional<double>& share, int role)
{
    // A share of 0.9876 becomes 98.76 with two decimals; no share gives an empty cell.
    return share ? Figure(*share * 100.0, role, 2) : QVariant();
}

} // namespace

CProtocolTableModel::CProtocolTableModel(Table table, QObject* parent)
    : QAbstractTableModel(parent)
    , m_table(table)
{
}

QStringList CProtocolTableModel::Headers(Table table)
{
    if (table == Table::Steps)
        return {QStringLiteral("Cycle"),     QStringLiteral("Step"),       QStringLiteral("Text"),
                QStringLiteral("Start (h)"), QStringLiteral("End (h)"),    QStringLiteral("Ended"),
                QStringLiteral("Charge (Ah)"), QStringLiteral("Energy (Wh)"), QStringLiteral("End voltage (V)"),
                QStringLiteral("End current (A)")};
    return {QStringLiteral("Cycle"),
            QStringLiteral("Discharge (Ah)"),
            QStringLiteral("Charge (Ah)"),
            QStringLiteral("Discharge (Wh)"),
            QStringLiteral("Charge (Wh)"),
            QStringLiteral("Coulombic efficiency (%)"),
            QStringLiteral("Energy efficiency (%)"),
            QStringLiteral("Max voltage (V)"),
            QStringLiteral("Min voltage (V)")};
}

void CProtocolTableModel::Show(std::shared_ptr<const ProtocolRunResult> result)
{
    beginResetModel();
    m_result = std::move(result);
    endResetModel();
}

int CProtocolTableModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent has no rows, and with no result there are none.
    if (parent.isValid() || !m_result)
        return 0;
    // Step rows follow the expanded plan, so steps that never ran still get a row.
    return static_cast<int>(m_table == Table::Steps ? m_result->expanded.size() : m_result->cycles.size());
}

int CProtocolTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(Headers(m_table).size());
}

QVariant CProtocolTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    // Row headers count from 1.
    if (orientation == Qt::Vertical)
        return section + 1;
    return Headers(m_table).value(section);
}

QVariant CProtocolTableModel::data(const QModelIndex& index, int role) const
{
    // Any other role, such as a tooltip, gets nothing.
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::UserRole && role != Qt::TextAlignmentRole))
        return {};
    if (role == Qt::TextAlignmentRole) {
        // The text and ending columns read as words and align left; numbers align right.
        const bool words = m_table == Table::Steps && (index.column() == kText || index.column() == kEnded);
        return QVariant::fromValue(Qt::AlignVCenter | (words ? Qt::AlignLeft : Qt::AlignRight));
    }
    return m_table == Table::Steps ? StepCell(index.row(), index.column(), role)
                                   : CycleCell(index.row(), index.column(), role);
}

QVariant CProtocolTableModel::StepCell(int row, int column, int role) const
{
    // Row k reads index k of both expanded and steps, so the two lists are expected to match in
    // length; at() throws rather than reading past either.
    const battsim::ExpandedStep& step = m_result->expanded.at(static_cast<std::size_t>(row));
    const battsim::ProtocolStepFigures& figures = m_result->steps.at(static_cast<std::size_t>(row));
    switch (column) {
    case kStepCycle:
        // The identity columns return the same value for every role they get, so Qt::UserRole
        // gives the integer too.
        return static_cast<qulonglong>(step.cycle);
    case kStep:
        return static_cast<qulonglong>(step.stepInCycle);
    case kText:
        // writtenStep indexes the written texts; an index out of range gives an empty cell.
        return step.writtenStep < m_result->texts.size() ? QString::fromStdString(m_result->texts[step.writtenStep])
                                                         : QString();
    case kEnded:
        return QString::fromStdString(battsim::ProtocolStepEndText(figures));
    default:
        break;
    }
    // A step that did not run shows only its cycle, step, text and ending.
    if (!figures.ran)
        return {};
    // Charge and energy are known once the step has a point.
    const bool measured = std::isfinite(figures.endVolts);
    switch (column) {
    case kStart:
        return Figure(figures.result.startSeconds / kHourSeconds, role);
    case kEnd:
        return Figure(figures.result.endSeconds / kHourSeconds, role);
    case kCharge:
        return measured ? Figure(figures.chargeAh, role, 5) : QVariant();
    case kEnergy:
        return measured ? Figure(figures.energyWh, role, 5) : QVariant();
    case kEndVolts:
        return Figure(figures.endVolts, role);
    case kEndAmps:
        return Figure(figures.endAmps, role);
    default:
        return {};
    }
}

QVariant CProtocolTableModel::CycleCell(int row, int column, int role) const
{
    const battsim::ProtocolCycleFigures& cycle = m_result->cycles.at(static_cast<std::size_t>(row));
    switch (column) {
    case kCycle:
        return static_cast<qulonglong>(cycle.cycle);
    case kDischargeAh:
        return Figure(cycle.dischargeAh, role, 5);
    case kChargeAh:
        return Figure(cycle.chargeAh, role, 5);
    case kDischargeWh:
        return Figure(cycle.dischargeWh, role, 5);
    case kChargeWh:
        return Figure(cycle.chargeWh, role, 5);
    case kCoulombic:
        // The efficiencies are optional; when there is none the cell is empty.
        return Percent(cycle.CoulombicEfficiency(), role);
    case kEnergyEff:
        return Percent(cycle.EnergyEfficiency(), role);
    case kMaxVolts:
        return Figure(cycle.maxVolts, role);
    case kMinVolts:
        return Figure(cycle.minVolts, role);
    default:
        return {};
    }
}
