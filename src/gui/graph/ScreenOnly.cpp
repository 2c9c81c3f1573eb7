/*
 * Tags objects as screen-only through a dynamic property. CScreenOnlyHidden hides a plot's visible
 * tagged items until it is destroyed.
 */
#include "ScreenOnly.h"

#include <qcustomplot.h>

void MarkScreenOnly(QObject* object)
{
    object->setProperty(kScreenOnlyProperty, true);
}

bool IsScreenOnly(const QObject* object)
{
    return object->property(kScreenOnlyProperty).toBool();
}

CScreenOnlyHidden::CScreenOnlyHidden(QCustomPlot* plot)
{
    for (int i = 0; i < plot->itemCount(); ++i) {
        QCPAbstractItem* item = plot->item(i);
        // Only items shown now are hidden and recorded, so the destructor never shows one that was
        // already hidden.
        if (item->visible() && IsScreenOnly(item)) {
            item->setVisible(false);
            m_hidden.emplace_back(item);
        }
    }
}

CScreenOnlyHidden::~CScreenOnlyHidden()
{
    for (const QPointer<QCPAbstractItem>& item : m_hidden) {
        if (item)
            item->setVisible(true);
    }
}
