#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// battsim-cli started with `args` in a private temporary folder of the
// test's (TMPDIR, no XDG_RUNTIME_DIR); standard output and error go to the
// files OUTPUTS.out and OUTPUTS.err. Killed when the object goes, unless it
// ended and was waited for.
class CliProcess
{
public:
    CliProcess(const std::vector<std::string>& args, const std::string& tmpdir, const std::string& outputs);
    ~CliProcess();
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    pid_t Pid() const { return m_pid; }

    // The wait status once the process ended, within `seconds`; -1 if not.
    int Wait(int seconds);

    std::string ErrorText() const;

private:
    std::string m_errorPath;
    pid_t m_pid = -1;
    bool m_bReaped = false;
};
