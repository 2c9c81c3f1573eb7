#pragma once

#include <QFont>
#include <QPointer>

#include <vector>

class QCPAxis;
class QCPLegend;
class QCPTextElement;
class QCustomPlot;

// A plot's texts at a figure's font size while it lives: the tick labels,
// axis labels and legend at `points`, the title a fifth larger; the fonts
// the plot had come back after.
class CFigureFonts final
{
public:
    CFigureFonts(QCustomPlot* plot, double points);
    ~CFigureFonts();
    CFigureFonts(const CFigureFonts&) = delete;
    CFigureFonts& operator=(const CFigureFonts&) = delete;

private:
    struct AxisFonts
    {
        QPointer<QCPAxis> axis;
        QFont label;
        QFont ticks;
    };
    struct TitleFont
    {
        QPointer<QCPTextElement> title;
        QFont font;
    };

    std::vector<AxisFonts> m_axes;
    std::vector<TitleFont> m_titles;
    QPointer<QCPLegend> m_legend;
    QFont m_legendFont;
};
