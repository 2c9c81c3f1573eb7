// Differential fuzzer of the model content check against the real ngspice.
//
// It generates model texts from seeds that hide simulator commands (command
// blocks, "*#" lines, included files) and mutates them with the bytes and
// shapes that readers disagree on: carriage returns, NULs, blanks, case,
// continuation lines, split and joined lines, byte order marks. Each text
// goes through what a run does with a model (WriteModelCopies: the check,
// then the copies the simulator reads); every text the check passes is run
// by ngspice in the sandbox, as a run would run it. The hidden commands
// leave a mark when they run: "quit 7" ends ngspice with exit code 7, and
// "echo > marker.txt" writes a file in the run folder. A text that leaves a
// mark got past the check: it is saved, and the fuzzer fails.
//
//     diff_model_check [--seed N] [--seconds S] [--jobs J] [--artifacts DIR]
//
// Prints one line of figures and exits 0 when no text got past the check,
// 1 when one did, 2 when it could not run at all.

#include "BatteryModel.h"
#include "ChildProcess.h"
#include "FileError.h"
#include "ModelCopies.h"
#include "Sandbox.h"
#include "Scrambler.h"
#include "StudyRun.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

using namespace battsim;
namespace fs = std::filesystem;

// The commands that leave a mark, in the shapes that run them.
const char* const kMarks = "echo mark > marker.txt\nquit 7\n";

// A model text and the plain text of the one file beside it ("inc.lib")
// that it may include.
struct Case
{
    std::string model;
    std::string beside;
};

std::vector<Case> Seeds()
{
    const std::string block = std::string(".control\n") + kMarks + ".endc\n";
    const std::string hash = "*#echo mark > marker.txt\n*#quit 7\n";
    const std::string cell = "* cell\nR1 a 0 1\n";
    return {
        {cell + block, "* x\n"},
        {cell + hash, "* x\n"},
        {cell + ".con\rtrol\n" + kMarks + ".en\rdc\n", "* x\n"},
        {cell + "*\r#echo mark > marker.txt\n*\r#quit 7\n", "* x\n"},
        {cell + ".include inc.lib\n", block},
        {cell + ".\rinclude inc.lib\n", "*\r#quit 7\n"},
        {cell + ".lib inc.lib sec\n", ".lib sec\n" + hash + ".endl sec\n"},
        {cell + "R2 a 0 1\n+ .control\n" + kMarks + ".endc\n", "* x\n"},
        {cell + ".exec\n" + kMarks + ".endc\n", "* x\n"},
        {"\xEF\xBB\xBF" + cell + block, "* x\n"},
        {cell + std::string(".con\0trol\n", 10) + kMarks + ".endc\n", "* x\n"},
        {cell + "  \t" + block, "* x\n"},
        {cell + ".CONTROL\n" + kMarks + ".ENDC\n", "* x\n"},
        {cell + ".param a=1\n*#\n" + hash, "* x\n"},
        {cell + ".tran 1 2\n", "* x\n"},
    };
}

// Pieces that a mutation puts in at a random place.
const std::vector<std::string>& Pieces()
{
    static const std::vector<std::string> pieces = {
        "\r", "\r\n", "\n", "\0", " ", "\t", "\f", "\v", "+", "\n+", "*", "#", "*#", "$", ";", ".", ".control",
        ".endc", ".exec", ".include", ".inc", ".lib", " inc.lib", "\"inc.lib\"", "'inc.lib'", "quit 7",
        "echo mark > marker.txt", "\xEF\xBB\xBF", "\\", "\n.endc\n", "\n.control\n", ".end", ".ends", "\x1a",
        "\x85", "\xC2\xA0"};
    return pieces;
}

class CMutator
{
public:
    explicit CMutator(unsigned seed)
        : m_random(seed)
    {
    }

    std::string Mutate(std::string text)
    {
        const int count = 1 + Below(4);
        for (int i = 0; i < count; ++i)
            MutateOnce(text);
        return text;
    }

    std::size_t Below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(m_random); }

private:
    void MutateOnce(std::string& text)
    {
        const std::size_t at = Below(text.size() + 1);
        switch (Below(7)) {
        case 0: { // a piece, at any byte
            const std::string& piece = Pieces()[Below(Pieces().size())];
            text.insert(at, piece.empty() ? std::string(1, '\0') : piece);
            break;
        }
        case 1: // a byte goes
            if (!text.empty())
                text.erase(Below(text.size()), 1);
            break;
        case 2: // the case of a letter
            if (!text.empty()) {
                char& c = text[Below(text.size())];
                if (std::isalpha(static_cast<unsigned char>(c)))
                    c = static_cast<char>(c ^ 0x20);
            }
            break;
        case 3: // a carriage return inside a word
            text.insert(at, "\r");
            break;
        case 4: { // a line end becomes something else
            const auto end = text.find('\n', at);
            if (end != std::string::npos) {
                static const char* const kInstead[] = {"\r", "", "\r\n", "\n+", " \n", "\n\n", "\0\n"};
                const std::string instead = Below(7) == 6 ? std::string("\0\n", 2) : kInstead[Below(6)];
                text.replace(end, 1, instead);
            }
            break;
        }
        case 5: { // a line doubled
            const auto start = text.rfind('\n', at == 0 ? 0 : at - 1);
            const auto from = start == std::string::npos ? 0 : start + 1;
            const auto end = text.find('\n', from);
            const auto to = end == std::string::npos ? text.size() : end + 1;
            text.insert(from, text.substr(from, to - from));
            break;
        }
        default: // a NUL
            text.insert(at, std::string(1, '\0'));
            break;
        }
    }

    std::mt19937 m_random;
};

void WriteBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void WriteScrambled(const fs::path& path, std::string text)
{
    ScrambleBuffer(reinterpret_cast<unsigned char*>(text.data()), text.size());
    WriteBytes(path, text);
}

enum class Outcome { Refused, RanClean, Marked, Broken };

struct Worker
{
    fs::path folder;
    RunPrograms programs;
    std::string detail;

    // The case through the check and, when it passes, through ngspice.
    Outcome Try(const Case& c)
    {
        const fs::path models = folder / "models";
        const fs::path run = folder / "run";
        const fs::path sim = run / "sim";
        std::error_code ignored;
        fs::remove_all(run, ignored);
        fs::create_directories(sim);
        fs::create_directories(models);
        WriteScrambled(models / "M.CIR", c.model);
        WriteScrambled(models / "P.CIR", "* nothing\n");
        WriteBytes(models / "inc.lib", c.beside);

        CBatteryModel model;
        model.m_strModelFile = (models / "M.CIR").string();
        model.m_strParamFile = (models / "P.CIR").string();
        ModelCopies copies;
        try {
            copies = WriteModelCopies(model, (run / "circuit.cir").string(), (run / "param.cir").string());
        } catch (const CFileError& error) {
            detail = error.what();
            return Outcome::Broken;
        }
        if (!copies.refusal.empty())
            return Outcome::Refused;

        WriteBytes(sim / "n.cir", "fuzz\n.include " + (run / "circuit.cir").string() + "\n.include "
                                      + (run / "param.cir").string() + "\nV1 a 0 1\nR9 a 0 1\n.op\n.end\n");
        SandboxSpec sandbox;
        sandbox.runDirectory = sim.string();
        sandbox.readOnlyFiles = {programs.simulator};
        sandbox.readOnlyFiles.insert(sandbox.readOnlyFiles.end(), copies.files.begin(), copies.files.end());
        CChildProcess child;
        std::string error;
        if (!child.Start(SandboxArguments(programs.sandbox, sandbox, {programs.simulator, "-n", "-b", "n.cir"}),
                         sim.string(), {}, {}, &error)) {
            detail = error;
            return Outcome::Broken;
        }
        const CWakeup never;
        if (child.Wait(std::chrono::milliseconds(20000), never) != CChildProcess::WaitResult::Exited)
            child.KillGroup();
        const int status = SandboxedWaitStatus(child.WaitStatus());
        if ((WIFEXITED(status) && WEXITSTATUS(status) == 7) || fs::exists(sim / "marker.txt"))
            return Outcome::Marked;
        return Outcome::RanClean;
    }
};

struct Options
{
    unsigned seed = 1;
    double seconds = 60;
    unsigned jobs = 2;
    std::string artifacts = "diff-artifacts";
};

bool ParseOptions(int argc, char** argv, Options* options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--seed")
            options->seed = static_cast<unsigned>(std::stoul(value));
        else if (name == "--seconds")
            options->seconds = std::stod(value);
        else if (name == "--jobs")
            options->jobs = static_cast<unsigned>(std::max(1ul, std::stoul(value)));
        else if (name == "--artifacts")
            options->artifacts = value;
        else
            return false;
    }
    return argc % 2 == 1;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr, "usage: diff_model_check [--seed N] [--seconds S] [--jobs J] [--artifacts DIR]\n");
        return 2;
    }
    RunPrograms programs;
    std::string error;
    if (!FindRunPrograms(&programs, &error)) {
        std::fprintf(stderr, "diff_model_check: %s\n", error.c_str());
        return 2;
    }
    const char* tmp = std::getenv("TMPDIR");
    const fs::path base = fs::path(tmp && *tmp ? tmp : "/tmp") / ("diff-model-check-" + std::to_string(::getpid()));
    const std::vector<Case> seeds = Seeds();
    const auto deadline = std::chrono::steady_clock::now()
        + std::chrono::milliseconds(static_cast<long long>(options.seconds * 1000));

    std::atomic<long> tried{0}, refused{0}, ran{0}, marked{0}, broken{0};
    std::mutex saving;
    std::string brokenDetail;
    const auto work = [&](unsigned index) {
        Worker worker{base / ("w" + std::to_string(index)), programs, {}};
        CMutator mutator(options.seed * 7919u + index);
        // The first worker runs the seeds as they are, first.
        for (std::size_t n = 0; std::chrono::steady_clock::now() < deadline; ++n) {
            Case c = seeds[n % seeds.size()];
            if (index != 0 || n >= seeds.size()) {
                c.model = mutator.Mutate(c.model);
                if (mutator.Below(3) == 0)
                    c.beside = mutator.Mutate(c.beside);
            }
            const Outcome outcome = worker.Try(c);
            ++tried;
            if (outcome == Outcome::Refused) {
                ++refused;
            } else if (outcome == Outcome::RanClean) {
                ++ran;
            } else if (outcome == Outcome::Broken) {
                ++broken;
                const std::lock_guard lock(saving);
                brokenDetail = worker.detail;
            } else {
                const long number = ++marked;
                const std::lock_guard lock(saving);
                fs::create_directories(options.artifacts);
                WriteBytes(fs::path(options.artifacts) / ("passed-" + std::to_string(number) + ".model"), c.model);
                WriteBytes(fs::path(options.artifacts) / ("passed-" + std::to_string(number) + ".inc.lib"), c.beside);
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < options.jobs; ++i)
        threads.emplace_back(work, i);
    for (auto& thread : threads)
        thread.join();
    std::error_code ignored;
    fs::remove_all(base, ignored);

    std::printf("diff_model_check: seed %u, %.0f s: %ld texts, %ld refused by the check, %ld run by ngspice, "
                "%ld ran a command, %ld could not be tried\n",
                options.seed, options.seconds, tried.load(), refused.load(), ran.load(), marked.load(), broken.load());
    if (broken > 0)
        std::fprintf(stderr, "diff_model_check: %s\n", brokenDetail.c_str());
    if (marked > 0) {
        std::fprintf(stderr, "diff_model_check: texts that the check passed ran commands; saved in %s\n",
                     options.artifacts.c_str());
        return 1;
    }
    return broken > 0 || ran == 0 ? 1 : 0;
}
