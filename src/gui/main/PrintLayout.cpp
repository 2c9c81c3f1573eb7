/*
 * Sizes the printout: the width comes from the printable millimetres, the height from the graph's
 * aspect ratio, and both are converted to screen and printer pixels.
 */
#include "PrintLayout.h"

PrintLayout ComputePrintLayout(int printableWidthMm, const QRect& graphRect, int screenDpiX, int screenDpiY,
                               int printerDpiX, int printerDpiY)
{
    PrintLayout layout;
    layout.widthInches = printableWidthMm * 0.03937007874015748;
    // The rectangle's right and bottom are exclusive, as a window rectangle's are.
    const double width = graphRect.width();
    const double height = graphRect.height();
    // For example, 190 mm gives 7.48 in, and an 800x400 graph gives 3.74 in. At 96 and 1200 dpi
    // that makes a capture of 718x359 and a printRect of 8976x4488. A zero width gives height 0.
    layout.heightInches = width > 0 ? layout.widthInches * height / width : 0.0;
    layout.captureSize = QSize(static_cast<int>(screenDpiX * layout.widthInches),
                               static_cast<int>(screenDpiY * layout.heightInches));
    layout.printRect = QRect(0, 0, static_cast<int>(printerDpiX * layout.widthInches),
                             static_cast<int>(printerDpiY * layout.heightInches));
    return layout;
}
