/*
 * Shows the program's HTML help in a separate, non-modal window owned by the calling window,
 * opened at an anchor. ShowContext checks that the help file exists, reuses the owner's existing
 * help child or creates one, then loads the file with the anchor as the URL fragment. BindHelpKey
 * ties F1 in a window to the same call.
 */
#include "CHelpWindow.h"

#include "CMessageBox.h"
#include "InstallLayout.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QKeySequence>
#include <QShortcut>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

CHelpWindow::CHelpWindow(QWidget* parent)
    : QDialog(parent, Qt::Window)
    , m_pBrowser(new QTextBrowser(this))
{
    setObjectName(QStringLiteral("helpWindow"));
    setWindowTitle(QCoreApplication::applicationName() + QStringLiteral(" help"));
    // The window is destroyed when closed, so the next ShowContext finds no child and builds a
    // fresh one.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pBrowser);
    m_pBrowser->setOpenLinks(true);
    // Links are followed inside the browser itself; external links are not handed to the desktop.
    m_pBrowser->setOpenExternalLinks(false);
    resize(640, 560);
}

QString CHelpWindow::HelpFilePath()
{
    return battsim::install::HelpFile(QCoreApplication::applicationDirPath(),
                                      QCoreApplication::applicationName() + QStringLiteral(".html"));
}

CHelpWindow* CHelpWindow::ShowContext(QWidget* owner, int context)
{
    // A numeric context becomes its decimal text as the anchor: 132 opens "#132".
    return ShowContext(owner, QString::number(context));
}

void CHelpWindow::BindHelpKey(QWidget* window, const QString& anchor)
{
    auto* key = new QShortcut(QKeySequence(Qt::Key_F1), window);
    // F1 fires only while that window is the active one.
    key->setContext(Qt::WindowShortcut);
    QObject::connect(key, &QShortcut::activated, window, [window, anchor] { ShowContext(window, anchor); });
}

CHelpWindow* CHelpWindow::ShowContext(QWidget* owner, const QString& anchor)
{
    QWidget* window = owner ? owner->window() : nullptr;
    const QString path = HelpFilePath();
    // With no help file, the user gets a warning and no window opens; the caller receives null.
    if (!QFileInfo(path).isFile()) {
        CMessageBox::Framework(window, QStringLiteral("Failed to launch help."), QMessageBox::Warning);
        return nullptr;
    }
    // Only a direct child of the owner's top-level window is reused; with no owner, each call
    // makes a new parentless window.
    auto* help = window ? window->findChild<CHelpWindow*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    if (!help)
        help = new CHelpWindow(window);
    QUrl url = QUrl::fromLocalFile(path);
    url.setFragment(anchor);
    help->m_pBrowser->setSource(url);
    help->m_pBrowser->scrollToAnchor(anchor);
    help->show();
    help->raise();
    help->activateWindow();
    return help;
}
