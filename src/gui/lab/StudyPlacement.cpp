/*
 * Places a study window from the main window's frame, the screen and how many study windows came
 * before.
 */
#include "StudyPlacement.h"

#include <algorithm>

namespace battsim::lab {

namespace {

constexpr int kGap = 8;          // between the main window and the first study
constexpr int kCascadeStep = 32; // from one study window to the next
constexpr int kCascadeLength = 8;

} // namespace

QRect StudyWindowPlace(const QRect& host, const QSize& wanted, const QRect& screen, int index)
{
    const QSize size(std::min(wanted.width(), screen.width()), std::min(wanted.height(), screen.height()));
    // right() is the last pixel, hence the +1: a host ending at 999 fits a 600-wide window on a
    // screen ending at 1919, as 1607 <= 1920.
    const bool besideFits = host.right() + kGap + size.width() <= screen.right() + 1;
    QPoint origin = besideFits ? QPoint(host.right() + 1 + kGap, host.top())
                               : host.topLeft() + QPoint(kCascadeStep, kCascadeStep);
    origin += QPoint(1, 1) * (kCascadeStep * (index % kCascadeLength));
    const int x = std::clamp(origin.x(), screen.left(), screen.right() + 1 - size.width());
    const int y = std::clamp(origin.y(), screen.top(), screen.bottom() + 1 - size.height());
    return QRect(QPoint(x, y), size);
}

} // namespace battsim::lab
