/*
 * Sets a plot's texts to a figure's size for as long as a CFigureFonts lives, and gives the old
 * fonts back when it goes. The constructor saves each axis's label and tick label fonts, each text
 * element's font and the legend's font before changing them. The destructor restores them through
 * QPointer, skipping any object deleted meanwhile.
 */
#include "FigureFonts.h"

#include <qcustomplot.h>

namespace {

QFont Sized(QFont font, double points)
{
    font.setPointSizeF(points);
    return font;
}

} // namespace

CFigureFonts::CFigureFonts(QCustomPlot* plot, double points)
{
    for (QCPAxisRect* rect : plot->axisRects()) {
        for (QCPAxis* axis : rect->axes()) {
            m_axes.push_back({axis, axis->labelFont(), axis->tickLabelFont()});
            axis->setLabelFont(Sized(axis->labelFont(), points));
            axis->setTickLabelFont(Sized(axis->tickLabelFont(), points));
        }
    }
    for (QCPTextElement* title : plot->findChildren<QCPTextElement*>()) {
        m_titles.push_back({title, title->font()});
        // The title is 1.2 times the size: 10 pt gives 12 pt.
        title->setFont(Sized(title->font(), 1.2 * points));
    }
    if (plot->legend) {
        m_legend = plot->legend;
        m_legendFont = plot->legend->font();
        // Its entries take it too.
        plot->legend->setFont(Sized(m_legendFont, points));
    }
}

CFigureFonts::~CFigureFonts()
{
    for (const AxisFonts& fonts : m_axes) {
        if (fonts.axis) {
            fonts.axis->setLabelFont(fonts.label);
            fonts.axis->setTickLabelFont(fonts.ticks);
        }
    }
    for (const TitleFont& title : m_titles) {
        if (title.title)
            title.title->setFont(title.font);
    }
    if (m_legend)
        m_legend->setFont(m_legendFont);
}
