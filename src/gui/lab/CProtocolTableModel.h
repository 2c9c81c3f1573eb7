#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <memory>

struct ProtocolRunResult;

// One of the Load sequence window's two tables of a protocol's run, read
// straight from the run's figures, so that a run of a million steps needs
// no copy of them: the steps (one row per expanded step, those not run
// included: cycle, step within it, text, start and end in hours, how it
// ended, Ah and Wh, positive when the cell delivers, end voltage and
// current) or the cycles that ran (discharge and charge Ah and Wh, the
// coulombic and energy efficiency in %, the highest and lowest voltage).
// The columns are those of steps.csv and cycles.csv; a figure that is not
// known is an empty cell. Qt::UserRole gives a figure as its number.
class CProtocolTableModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum class Table { Steps, Cycles };

    explicit CProtocolTableModel(Table table, QObject* parent = nullptr);

    // Shows the run's steps or cycles; none: empties the table.
    void Show(std::shared_ptr<const ProtocolRunResult> result);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    static QStringList Headers(Table table);

private:
    QVariant StepCell(int row, int column, int role) const;
    QVariant CycleCell(int row, int column, int role) const;

    Table m_table;
    std::shared_ptr<const ProtocolRunResult> m_result;
};
