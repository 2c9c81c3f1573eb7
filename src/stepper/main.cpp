// battsim-stepper: runs a load whose steps end on a condition (a voltage
// reached, a current tapered off) in one simulation, through ngspice as a
// shared library, so that the cell's state carries over from step to step
// exactly. battsim starts it in the simulator's sandbox, in the run folder:
//
//   battsim-stepper NETLIST PLAN RESULT LOG
//
// It reads the netlist and the plan (StepPlan.h), writes the run's points
// into the raw file RESULT as they come, as `ngspice -b -r RESULT` would,
// and each step's start and end into LOG (StepResult.h). Exit status 0 when
// every step ended, 1 when one failed or a file could not be written or
// read, 2 for wrong arguments.

#include "CPointStream.h"
#include "CSharedSimulator.h"
#include "CStepRunner.h"
#include "RawFileWriter.h"
#include "StepPlan.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace {

using namespace battsim;

int Fail(const std::string& why)
{
    std::fprintf(stderr, "battsim-stepper: %s\n", why.c_str());
    return 1;
}

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// A new file (never through a link) for the log.
std::unique_ptr<std::FILE, FileCloser> CreateLog(const char* path)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    std::FILE* file = ::fdopen(fd, "w");
    if (!file)
        ::close(fd);
    return std::unique_ptr<std::FILE, FileCloser>(file);
}

bool ReadText(const char* path, std::string* text)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    *text = bytes.str();
    return in.good() || in.eof();
}

int RunPlan(const char* netlist, const char* planPath, const char* resultPath, const char* logPath)
{
    std::string text;
    if (!ReadText(planPath, &text))
        return Fail(std::string("the plan ") + planPath + " could not be read");
    StepPlan plan;
    std::string error;
    if (!ReadStepPlan(text, &plan, &error))
        return Fail(std::string("the plan ") + planPath + " is not one: " + error);
    const auto log = CreateLog(logPath);
    if (!log)
        return Fail(std::string("the log ") + logPath + " could not be made: " + std::strerror(errno));
    CRawFileWriter writer;
    if (!writer.Create(resultPath, "battsim stepped run", {"time", "v(aa)", "i(vsense)"}, &error))
        return Fail(error);
    CPointStream points(writer);
    CSharedSimulator simulator([&points](const SimPoint& point) { points.Add(point); });
    if (!simulator.Load(netlist))
        return Fail(std::string("the simulator found no circuit in ") + netlist);
    CStepRunner runner(simulator, points, plan, log.get());
    const bool ran = runner.Run(&error);
    std::string finishError;
    if (!writer.Finish(&finishError))
        return Fail(finishError);
    return ran ? 0 : Fail(error);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fputs("Usage: battsim-stepper NETLIST PLAN RESULT LOG\n"
                   "Runs the netlist's transient step by step as the plan says, writing its points\n"
                   "into the raw file RESULT and each step's start and end into LOG. battsim starts\n"
                   "it in the simulator's sandbox; it is not meant to be run by hand.\n",
                   stderr);
        return 2;
    }
    return RunPlan(argv[1], argv[2], argv[3], argv[4]);
}
