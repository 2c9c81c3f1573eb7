#pragma once

#include "StudyValues.h"

#include <QDialog>

#include <string>
#include <vector>

class CCompareList;
class QLabel;
class QLineEdit;

// The values of a study, asked before it runs: the list of values (C-rates,
// currents or powers), the longest run in hours, the longest time between
// two points of a curve in seconds and the cut-off voltage. OK accepts only
// values that hold; the field at fault is named and gets the focus.
class CStudyDlg final : public QDialog
{
    Q_OBJECT

public:
    // `valuesLabel` names the values ("C-rates", "Powers (W)"); `single`
    // asks for one value only.
    CStudyDlg(const QString& title, const QString& valuesLabel, bool single, QWidget* parent = nullptr);

    std::vector<double> m_values;
    double m_dHours = battsim::kDefaultStudyHours;
    double m_dStep = 1.0;
    double m_dCutoff = 0.0;

    // Offers further catalogue entries to compare with (a list with check
    // boxes under the fields); m_compared holds the indices checked into
    // `names` once OK is pressed.
    void OfferComparison(const QStringList& names);
    std::vector<int> m_compared;
    CCompareList* CompareList() const { return m_compare; }

    // Shows the members in the fields.
    void Load();
    QLineEdit* ValuesEdit() const { return m_editValues; }
    QLineEdit* HoursEdit() const { return m_editHours; }
    QLineEdit* StepEdit() const { return m_editStep; }
    QLineEdit* CutoffEdit() const { return m_editCutoff; }
    // Why the fields were refused on the last OK (empty once they held).
    QString LastError() const { return m_lastError; }

    void accept() override;

private:
    QLineEdit* AddField(const QString& label, const QString& name, int row);

    bool m_bSingle;
    QLineEdit* m_editValues = nullptr;
    QLineEdit* m_editHours = nullptr;
    QLineEdit* m_editStep = nullptr;
    QLineEdit* m_editCutoff = nullptr;
    QLabel* m_error = nullptr;
    CCompareList* m_compare = nullptr;
    QString m_lastError;
};
