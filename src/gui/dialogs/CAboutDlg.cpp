#include "CAboutDlg.h"

#include <QLabel>

CAboutDlg::CAboutDlg(QWidget* parent)
    : CTemplateDialog(battsim::IDD_ABOUTBOX, parent)
{
    // The version, on the line under the program's name.
    auto* version = new QLabel(QStringLiteral("Version %1").arg(QStringLiteral(BATTSIM_VERSION)), ClientArea());
    version->setObjectName(QStringLiteral("version"));
    version->setTextFormat(Qt::PlainText);
    version->setGeometry(Layout().ToPixels(30, 22, 141, 8));
}
