#pragma once

#include <QDialog>

class QTextBrowser;

// The help viewer: the HTML help file beside the executable, named after it,
// opened at a context number (each topic is an anchor named by its number).
class CHelpWindow final : public QDialog
{
    Q_OBJECT

public:
    // The help file's path: <executable's folder>/<application name>.html,
    // or in an installed tree <prefix>/share/battsim/<application name>.html.
    static QString HelpFilePath();

    // Opens (or raises) the help window of `owner`'s window at `context`.
    // Shows "Failed to launch help." when the help file is missing. Returns
    // the window, or null.
    static CHelpWindow* ShowContext(QWidget* owner, int context);
    // The same at the anchor named `anchor` ("studies").
    static CHelpWindow* ShowContext(QWidget* owner, const QString& anchor);
    // Makes F1 in `window` (a dialog or a window of its own) open the help
    // at `anchor`.
    static void BindHelpKey(QWidget* window, const QString& anchor);

    QTextBrowser* Browser() const { return m_pBrowser; }

private:
    explicit CHelpWindow(QWidget* parent);

    QTextBrowser* m_pBrowser;
};
