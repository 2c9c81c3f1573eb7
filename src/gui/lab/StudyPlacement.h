#pragma once

#include <QRect>
#include <QSize>

namespace battsim::lab {

// Where the `index`th study window opened from the main window goes: beside
// the main window's frame `host` when it fits on `screen` there, otherwise
// cascaded from its top-left corner; each further window a step down and
// to the right of the one before (starting over after eight). The window
// keeps its size `wanted` as far as the screen has room and lies wholly on
// the screen.
QRect StudyWindowPlace(const QRect& host, const QSize& wanted, const QRect& screen, int index);

} // namespace battsim::lab
