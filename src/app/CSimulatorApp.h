#pragma once

// The application: sets up Qt, runs the main window modally and ends the
// program when it closes.
class CSimulatorApp final
{
public:
    // Returns false in every case: the program ends once the main window
    // has closed, whatever its result.
    bool InitInstance(int& argc, char** argv);

    // The program's exit status: 0, or 128 + the signal (SIGINT, SIGTERM,
    // SIGHUP) that closed the window.
    int ExitStatus() const { return m_nExitStatus; }

private:
    int m_nExitStatus = 0;
};
