#pragma once

#include "BuiltConstants.h"
#include "GenericModel.h"

#include <QString>
#include <QWidget>

#include <array>
#include <optional>
#include <string_view>

class CLegendPlacer;
class CPlotNavigator;
class CStatusLabel;
class QComboBox;
class QCPItemText;
class QCustomPlot;
class QLabel;
class QLineEdit;

// The battery builder's tab "From a datasheet": the three points of a
// datasheet discharge curve (with the cell's maximum capacity, resistance
// and the curve's current) give the generic model's six constants in
// closed form (ExtractConstants). A chemistry list fills the fields with a
// published cell's points and names its datasheet. As the user types, the
// constants are shown, and a preview plot draws the model's curve at the
// datasheet current with the three points on it and says how far it passes
// from each; points that cannot make a cell show the reason instead, and
// the tab has built nothing.
class CDatasheetTab final : public QWidget
{
    Q_OBJECT

public:
    // The fields, in the order they are shown.
    enum class Field { Q, Vfull, Vexp, Qexp, Vnom, Qnom, R, I, Count };

    explicit CDatasheetTab(QWidget* parent = nullptr);

    // Fills the fields with the preset `key` ("nimh") as picking it in the
    // list does.
    void PickChemistry(std::string_view key);

    // The constants, how they were found and the catalogue values proposed
    // with them; nullopt while the fields make no cell.
    const std::optional<BuiltConstants>& Built() const { return m_built; }
    // Why the fields make no cell (ExtractConstants' sentence, or which
    // field is empty or no number); empty when they make one.
    const QString& Refusal() const { return m_refusal; }

    QComboBox* ChemistryList() const { return m_chemistry; }
    QLineEdit* Edit(Field field) const { return m_edits[static_cast<int>(field)]; }
    QLabel* SourceLabel() const { return m_source; }
    CStatusLabel* ConstantsLabel() const { return m_constants; }
    QLabel* MissesLabel() const { return m_misses; }
    QCustomPlot* Plot() const { return m_plot; }

signals:
    // What the tab has built changed (or it has built nothing any more).
    void builtChanged();

private:
    QWidget* BuildFields();
    void BuildPlot();
    void OnChemistryChosen(int index);
    void OnFieldEdited();
    // Reads the fields; nullopt with m_refusal set when one is empty or no
    // number.
    std::optional<battsim::DatasheetPoints> ReadPoints();
    void Recompute();
    void ShowPreview(const battsim::GenericConstants& constants, const battsim::DatasheetPoints& points);
    void ClearPreview(const QString& why);
    // The preset the list shows, or nullptr for own values.
    const battsim::ChemistryPreset* ShownChemistry() const;

    QComboBox* m_chemistry = nullptr;
    QLabel* m_source = nullptr;
    QLineEdit* m_edits[static_cast<int>(Field::Count)] = {};
    CStatusLabel* m_constants = nullptr;
    QLabel* m_misses = nullptr;
    QCustomPlot* m_plot = nullptr;
    CPlotNavigator* m_navigator = nullptr;
    CLegendPlacer* m_legend = nullptr;
    std::array<QCPItemText*, 3> m_pointNames{}; // Vfull, Vexp, Vnom beside their markers
    std::optional<BuiltConstants> m_built;
    QString m_refusal;
    bool m_bFilling = false; // the fields are being filled from a preset
};
