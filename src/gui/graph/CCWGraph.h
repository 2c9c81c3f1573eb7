#pragma once

#include "ResultReader.h"

#include <QPicture>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QCustomPlot;
class QCPTextElement;
class QCPItemText;
class QCPItemTracer;
class CGraphDetail;
class QLabel;
class CGraphPlots;
class QPainter;

// The graph control: one plot of voltage against time on a QCustomPlot,
// with the operations the program calls by their historical numbers.
//
//   Caption (-518)       the title above the plot.
//   method 19            ClearData(): removes the plotted data (and the
//                        result note) and shows the empty axes again.
//   BackColor (-501)     colour of the whole control's background.
//   property 8           colour of the plot area behind the curve.
//   property 1           colour of the frame drawn around the control.
//   property 22          frame style: 1 a sunken three-dimensional frame,
//                        0 a flat frame in the frame colour (white on paper).
//   GraphPicture (23)    the graph as drawn now, as a vector picture.
//   PlotCollection (10)  the plots; Item(1.0) is the first and only one.
//
// Colours are 0x00BBGGRR values. Text, axes and the curve take a dark or a
// light colour by the plot area's brightness, so a white page prints dark.
// The view zooms with the wheel around the pointer, pans by dragging, fits
// the simulated part of the run on a double click (and by the keys of
// CPlotNavigator while it has focus), and shows the curve's
// time and voltage at the pointer's time (the readout is not part of the
// picture). The note sits in a corner of the plot area where it covers no
// part of the curve, or beside the plot area when there is no such corner.
//
// A curve handed over decimated can name the file it came from
// (SetDetailSource): where the view is zoomed in past the held points'
// resolution, that part of the file is read again, off the GUI thread, and
// shown at full resolution.
class CCWGraph final : public QWidget
{
    Q_OBJECT

public:
    enum Property : int {
        kFrameColor = 1,
        kPlotAreaColor = 8,
        kFrameStyle = 22,
    };

    explicit CCWGraph(QWidget* parent = nullptr);
    ~CCWGraph() override;

    void SetCaption(const QString& caption);
    QString Caption() const;

    // Method 19.
    void ClearData();

    int BackColor() const { return m_nBackColor; }
    void SetBackColor(int color);
    int GetProperty(int id) const;
    void SetProperty(int id, int value);

    std::shared_ptr<QPicture> GraphPicture();
    // Draws a picture scaled to fill `target` on the painter's device.
    static void RenderPicture(QPainter& painter, const QPicture& picture, const QRectF& target);
    CGraphPlots PlotCollection();

    // What the plots hand on: the points of plot `index` (1 = the first).
    void SetPlotData(int index, const float* x, const float* y, std::size_t count);
    std::size_t PointCount() const;

    // Where the plotted points come from, to read a zoomed-in range again;
    // ClearData and the next SetPlotData forget it.
    void SetDetailSource(const battsim::CResultSource& source);
    // True while a range is being read again.
    bool DetailPending() const;

    // A note drawn where it covers no data (empty: none).
    void SetNote(const QString& text);
    QString Note() const;
    // True when the note is drawn beside the plot area rather than in it.
    bool NoteBesidePlot() const;
    // The note's box in the plot's pixels (empty when it is not shown).
    QRectF NoteRect() const;

    // Frames the simulated part of the run: up to the cut-off (the points
    // after it are at 0 V) and the voltages it spans.
    void FitAll();

    QCustomPlot* Plot() const { return m_pPlot; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Redraw();
    void ApplyColors();
    void UpdateReadout(const QPoint& position);
    void RefreshReadout();
    void HideTracer();
    void DrawFrame(QPainter& painter, const QRect& rect) const;
    std::optional<double> CurveValueAt(double key) const;
    void PlaceNote();
    QSizeF NoteSize() const;
    std::vector<QPointF> VisiblePixels() const;
    void SetNoteBeside(bool beside);

    QCustomPlot* m_pPlot;
    QCPTextElement* m_pTitle;
    QCPItemText* m_pNote;
    QLabel* m_pReadout;
    QCPItemTracer* m_pTracer;
    CGraphDetail* m_pDetail;
    QCPTextElement* m_pSideNote = nullptr;
    int m_nBackColor;
    int m_nPlotAreaColor;
    int m_nFrameColor;
    int m_nFrameStyle;
    bool m_bPlacementDirty = true;
    QPoint m_lastPointer;
    bool m_bPointerInside = false;
};
