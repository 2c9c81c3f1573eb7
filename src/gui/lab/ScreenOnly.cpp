#include "ScreenOnly.h"

#include <qcustomplot.h>

#include <QSet>

void MarkScreenOnly(QObject* object)
{
    object->setProperty(kScreenOnlyProperty, true);
}

CScreenOnlyHidden::CScreenOnlyHidden(QCustomPlot* plot)
{
    // Items, graphs and layout elements are QObject children of the plot or
    // of a layerable on it; a layerable may also sit on a layer only.
    QSet<QCPLayerable*> layerables;
    for (QCPLayerable* layerable : plot->findChildren<QCPLayerable*>())
        layerables.insert(layerable);
    for (int i = 0; i < plot->layerCount(); ++i) {
        for (QCPLayerable* layerable : plot->layer(i)->children())
            layerables.insert(layerable);
    }
    for (QCPLayerable* layerable : layerables) {
        if (layerable->visible() && layerable->property(kScreenOnlyProperty).toBool()) {
            layerable->setVisible(false);
            m_hidden.emplace_back(layerable);
        }
    }
}

CScreenOnlyHidden::~CScreenOnlyHidden()
{
    for (const QPointer<QCPLayerable>& layerable : m_hidden) {
        if (layerable)
            layerable->setVisible(true);
    }
}
