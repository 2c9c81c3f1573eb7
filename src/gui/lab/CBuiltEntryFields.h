#pragma once

#include "BuildOrigin.h"

#include <QGroupBox>
#include <QString>

#include <cstddef>
#include <functional>
#include <set>

class QLineEdit;

namespace battsim {
class CModelCatalog;
struct BuiltModel;
} // namespace battsim

// The catalogue entry of a battery being built, common to both ways of
// building it: its name, its two model files (proposed from the name as it
// is typed: ProposeModelFileNames), its values EMIN, EMAX, IRAT and
// CAPACITY and the self-discharge its parameter file holds, in % a month
// (proposed by the way the constants were found, the self-discharge from
// the chemistry started from). A field the user has typed into keeps what
// was typed; the others follow the proposals.
class CBuiltEntryFields final : public QGroupBox
{
    Q_OBJECT

public:
    enum class Field { Name, CircuitFile, ParameterFile, SelfDischarge, Emin, Emax, Irat, Capacity };
    static constexpr std::size_t kFieldCount = 8;

    // `catalog` gives the catalogue the file names are proposed for.
    explicit CBuiltEntryFields(std::function<const battsim::CModelCatalog&()> catalog, QWidget* parent = nullptr);

    // The fields the user has not typed into show these values (CAPACITY
    // empty when there is none).
    void Propose(const battsim::ProposedEntry& proposal);

    // Puts the fields' name, file names and values into `model`; false
    // with `why` (a sentence) when a value field holds no number, or the
    // self-discharge is not at least 0 and below 100 %, that field then
    // having the focus.
    bool Read(battsim::BuiltModel* model, QString* why) const;

    QLineEdit* Edit(Field field) const;
    // The controls in tab order, for the window that holds them.
    QWidget* FirstControl() const;
    QWidget* LastControl() const;

private:
    QLineEdit* AddField(Field field, const QString& label, const QString& name, int row, int column);
    void ProposeFileNames();
    void SetProposed(Field field, const QString& text);
    // Selects the field's text and gives it the focus, for a refusal.
    void PointAt(Field field) const;

    std::function<const battsim::CModelCatalog&()> m_fnCatalog;
    QLineEdit* m_edits[kFieldCount] = {};
    std::set<Field> m_typed; // fields the user typed into: proposals leave them
};
