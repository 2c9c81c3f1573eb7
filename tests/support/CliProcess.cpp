/*
 * Runs battsim-cli as a child process through posix_spawn. Descriptors 1 and 2 are opened on the
 * two output files, and the environment is copied from this process with TMPDIR replaced and
 * XDG_RUNTIME_DIR dropped. Wait polls the child without blocking, and the destructor kills and
 * reaps any child that Wait has not reaped, so a test that gives up leaves no process behind.
 */
#include "CliProcess.h"

#include "TempDir.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX declares environ in no header, and the environment copy below reads it.
extern char** environ;

CliProcess::CliProcess(const std::vector<std::string>& args, const std::string& tmpdir, const std::string& outputs)
    : m_errorPath(outputs + ".err")
{
    std::vector<std::string> argv = {std::string(BATTSIM_BIN_DIR) + "/battsim-cli"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env;
    for (char** variable = environ; *variable; ++variable) {
        const std::string text = *variable;
        // Both names are dropped whatever their value, so the single TMPDIR added next is the only
        // one the child sees.
        if (text.rfind("TMPDIR=", 0) != 0 && text.rfind("XDG_RUNTIME_DIR=", 0) != 0)
            env.push_back(text);
    }
    env.push_back("TMPDIR=" + tmpdir);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (outputs + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, m_errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> list;
        for (std::string& text : texts)
            list.push_back(text.data());
        list.push_back(nullptr);
        return list;
    };
    std::vector<char*> argvList = pointers(argv);
    std::vector<char*> envList = pointers(env);
    // On failure m_pid stays -1, so Wait returns -1 at once and the destructor does nothing.
    if (posix_spawn(&m_pid, argvList[0], &actions, nullptr, argvList.data(), envList.data()) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
}

CliProcess::~CliProcess()
{
    if (m_pid > 0 && !m_bReaped) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

int CliProcess::Wait(int seconds)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (m_pid > 0 && std::chrono::steady_clock::now() < giveUp) {
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_bReaped = true;
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

std::string CliProcess::ErrorText() const
{
    return ReadFile(m_errorPath);
}
