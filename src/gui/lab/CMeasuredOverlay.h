#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QCPGraph;
class QCustomPlot;
class QPushButton;
class QWidget;

// Measured data drawn over a study's simulated curves: "Add measured
// data..." reads a CSV file (ReadMeasuredCurve) and draws its voltage
// against time as a series of its own, named after the file in the legend,
// in black with dots so that it is not taken for a run; "Remove measured
// data" takes every such series away again. A file that cannot be read is
// said in a box, and nothing is drawn; lines of it that could not be read
// are named in a warning, and the rest is drawn. A file that gives the
// discharged charge but no time is refused: the window's curves run along
// their time. A study keeps at most kMostStudyMeasured files (its study
// file lists them).
class CMeasuredOverlay final : public QObject
{
    Q_OBJECT

public:
    CMeasuredOverlay(QCustomPlot* plot, QWidget* window);

    // The buttons, for the window to place.
    QPushButton* AddButton() const { return m_btnAdd; }
    QPushButton* RemoveButton() const { return m_btnRemove; }

    // Reads the file at `path` and draws it; false with `error` (a
    // sentence) when it cannot be read or the study has the most files.
    // Drawn without some of its lines, `warning` (when given) names them;
    // it is emptied otherwise.
    bool Add(const QString& path, QString* error, QString* warning = nullptr);
    void RemoveAll();

    // A measured series as drawn: hours, volts and the cell's current
    // (positive while it discharges; NaN when the file has none).
    struct Series
    {
        QString name;
        QString path; // the file's absolute path
        std::vector<double> hours;
        std::vector<double> volts;
        std::vector<double> amps;
        QCPGraph* graph = nullptr;
    };
    const std::vector<Series>& AllSeries() const { return m_series; }

    // A way for tests to answer the file chooser (empty: Cancel).
    std::function<QString(const QString& title, const QString& filter)> m_fnChooseFile;

signals:
    // A series was added or removed.
    void changed();

private:
    void OnAdd();

    QCustomPlot* m_plot;
    QWidget* m_window;
    QPushButton* m_btnAdd;
    QPushButton* m_btnRemove;
    std::vector<Series> m_series;
};
