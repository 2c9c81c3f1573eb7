#pragma once

#include <QObject>
#include <QPointF>

#include <functional>

class QCustomPlot;
class QWidget;

// How a plot is looked around in: the wheel zooms around the pointer,
// dragging pans, a double click fits all; and the same from the keyboard
// while the plot has focus (it takes focus by tab and click): + and -
// zoom around the middle of the plot area, the arrows pan by a tenth of
// the view, Home fits all. `fit` frames what the plot holds; a log axis
// zooms and pans by factors, as it is drawn. The plot area keeps room for
// the widest usual tick labels, so that it does not shift under the
// pointer when a zoom changes their width.
//
// The view the user chose is kept: UserView() is true from the first zoom
// or pan until the next fit, so that a plot that follows growing data
// frames it again only while the user has not moved it.
class CPlotNavigator final : public QObject
{
    Q_OBJECT

public:
    // The keys come to the plot, which takes focus, unless `keys` names the
    // widget that has the focus for it (a control around the plot).
    CPlotNavigator(QCustomPlot* plot, std::function<void()> fit, QWidget* keys = nullptr);

    // factor < 1 zooms in, around `pixel` (the plot's coordinates).
    void ZoomAround(double factor, const QPointF& pixel);
    // Moves the view by shares of its width and height (right and up > 0).
    void PanBy(double across, double up);
    void Fit();
    bool UserView() const { return m_bUserView; }

    static constexpr double kKeyZoom = 0.8;
    static constexpr double kKeyPan = 0.1;

signals:
    // The user zoomed or panned (not a fit).
    void viewMovedByUser();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool OnKey(int key);
    void MovedByUser();

    QCustomPlot* m_plot;
    QWidget* m_keys;
    std::function<void()> m_fnFit;
    bool m_bUserView = false;
};
