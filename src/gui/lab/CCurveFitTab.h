#pragma once

#include "BuiltConstants.h"
#include "GenericModelFit.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <vector>

class CLegendPlacer;
class CPlotNavigator;
class CStatusLabel;
class QCheckBox;
class QComboBox;
class QCustomPlot;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

// The battery builder's tab "From measured curves": discharge curves read
// from CSV files (ReadMeasuredCurve, the current's sign turned round when
// the file counts a discharge as negative) are listed with their current
// and points, and the generic model is fitted to all of them at once
// (FitGenericModel), from a chemistry's values or from the curves
// themselves, with the constants the user gives held. After a fit each
// curve is drawn with the fitted model over it (the same colour, the model
// dashed), with its rms error, and the constants with their standard
// errors. A fit that cannot fix a constant says which and asks for it:
// curves at one current cannot tell R, so it asks for R.
class CCurveFitTab final : public QWidget
{
    Q_OBJECT

public:
    explicit CCurveFitTab(QWidget* parent = nullptr);

    // Reads each file and lists its curve; the files that cannot be read
    // are named with the reason in one box, lines a file skipped are said
    // in the fit's status line. Returns how many were listed.
    int AddCurveFiles(const QStringList& paths);
    // Takes the selected curves off the list.
    void RemoveSelected();
    // Fits the model to the listed curves and shows the result.
    void Fit();

    // The fitted constants, how they were found and the catalogue values
    // proposed with them; nullopt until a fit has fixed every constant,
    // and again once the curves or the fit's settings change.
    const std::optional<BuiltConstants>& Built() const { return m_built; }
    const std::optional<battsim::FitResult>& LastFit() const { return m_fit; }

    // A way for tests to answer the file chooser (empty: Cancel).
    std::function<QStringList(const QString& title, const QString& filter)> m_fnChooseFiles;

    QTableWidget* CurveTable() const { return m_table; }
    QPushButton* AddButton() const { return m_btnAdd; }
    QPushButton* RemoveButton() const { return m_btnRemove; }
    QPushButton* FitButton() const { return m_btnFit; }
    QCheckBox* FlipBox() const { return m_flip; }
    QComboBox* StartChoice() const { return m_start; }
    QCheckBox* GivenBox(std::size_t constant) const { return m_given.at(constant); }
    QLineEdit* GivenValue(std::size_t constant) const { return m_values.at(constant); }
    QLabel* FittedLabel(std::size_t constant) const { return m_fitted.at(constant); }
    CStatusLabel* StatusLabel() const { return m_status; }
    QCustomPlot* Plot() const { return m_plot; }

    // The table's columns.
    enum Column { kFile, kCurrent, kPoints, kRms, kColumnCount };

signals:
    // What the tab has built changed (or it has built nothing any more).
    void builtChanged();

private:
    struct Curve
    {
        QString path;
        battsim::FitCurve points;
        double meanCurrent = 0.0;
    };

    QWidget* BuildInputs();
    QWidget* BuildConstants();
    void BuildPlot();
    void OnChooseFiles();
    // Reads the listed files again (the current's sign was turned round).
    void ReadAgain();
    // Reads one file; false with `why`. `skipped` gets what lines it passed over.
    bool ReadCurve(const QString& path, Curve* curve, QString* why, QString* skipped) const;
    // The curves or the fit's settings changed: the last fit no longer holds.
    void Invalidate();
    // The request of a fit from the fields; nullopt with the status line
    // saying why (a given value that is no number above 0).
    std::optional<battsim::FitRequest> Request();
    void ShowFitResult();
    void ShowTable();
    void Redraw();
    void SayCannotRead(const QStringList& failures);

    std::vector<Curve> m_curves;
    std::optional<battsim::FitRequest> m_request; // of the last fit
    std::optional<battsim::FitResult> m_fit;
    const battsim::ChemistryPreset* m_fitChemistry = nullptr; // the last fit started from it
    std::optional<BuiltConstants> m_built;

    QPushButton* m_btnAdd = nullptr;
    QPushButton* m_btnRemove = nullptr;
    QPushButton* m_btnFit = nullptr;
    QTableWidget* m_table = nullptr;
    QCheckBox* m_flip = nullptr;
    QComboBox* m_start = nullptr;
    std::array<QCheckBox*, 6> m_given{};
    std::array<QLineEdit*, 6> m_values{};
    std::array<QLabel*, 6> m_fitted{};
    CStatusLabel* m_status = nullptr;
    QCustomPlot* m_plot = nullptr;
    CPlotNavigator* m_navigator = nullptr;
    CLegendPlacer* m_legend = nullptr;
};
