#include "CSimulatorApp.h"

#include "AppSetup.h"
#include "CSimulatorDlg.h"
#include "CTerminationWatcher.h"

#include <QApplication>

bool CSimulatorApp::InitInstance(int& argc, char** argv)
{
    QApplication application(argc, argv);
    ConfigureApplication();
    // Ended from outside, the program closes its window as the user would,
    // a dialog or message box open over it first; the window's runs and its
    // private folder go with it. A signal while the window goes only sets
    // the exit status.
    CSimulatorDlg* shown = nullptr;
    const CTerminationWatcher watcher([&shown] {
        if (!shown)
            return;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* open = qobject_cast<QDialog*>(window);
            if (open && open != shown && open->isVisible())
                open->reject();
        }
        shown->reject();
    });
    {
        CSimulatorDlg dialog;
        shown = &dialog;
        dialog.DoModal();
        shown = nullptr;
    }
    m_nExitStatus = watcher.ExitStatus();
    return false;
}
