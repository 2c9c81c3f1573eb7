#pragma once

#include <QPointer>

#include <vector>

class QCustomPlot;
class QCPLayerable;
class QObject;

// What a plot shows only on screen (the cursor's crosshair, its lines and
// readouts) carries the QObject property "screenOnly" set to true; an
// exported picture leaves it out.
inline constexpr const char* kScreenOnlyProperty = "screenOnly";

// Marks `object` as drawn on screen only.
void MarkScreenOnly(QObject* object);

// Hides, while it lives, every layerable of a plot (item, graph, layout
// element) marked screen-only that is visible, and shows them again after.
class CScreenOnlyHidden final
{
public:
    explicit CScreenOnlyHidden(QCustomPlot* plot);
    ~CScreenOnlyHidden();
    CScreenOnlyHidden(const CScreenOnlyHidden&) = delete;
    CScreenOnlyHidden& operator=(const CScreenOnlyHidden&) = delete;

private:
    std::vector<QPointer<QCPLayerable>> m_hidden;
};
