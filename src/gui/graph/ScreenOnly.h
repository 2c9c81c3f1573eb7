#pragma once

#include <QPointer>

#include <vector>

class QCustomPlot;
class QObject;
class QCPAbstractItem;

// Items drawn for the screen only (a tracer, cursor lines, readouts) carry
// the property "screenOnly" = true; exports leave them out.
inline constexpr const char* kScreenOnlyProperty = "screenOnly";
void MarkScreenOnly(QObject* object);
bool IsScreenOnly(const QObject* object);

// Hides a plot's screen-only items while it lives (for an export), and
// shows again those that were shown.
class CScreenOnlyHidden final
{
public:
    explicit CScreenOnlyHidden(QCustomPlot* plot);
    ~CScreenOnlyHidden();
    CScreenOnlyHidden(const CScreenOnlyHidden&) = delete;
    CScreenOnlyHidden& operator=(const CScreenOnlyHidden&) = delete;

private:
    std::vector<QPointer<QCPAbstractItem>> m_hidden;
};
