// Engine runs followed while ngspice works: the points handed over as the
// raw file grows add up to the run's series, the progress moves on, and the
// run still ends at the first point below the cut-off.
#include "ChildProcess.h"
#include "ModelCatalog.h"
#include "SampleModel.h"
#include "StudyPlan.h"
#include "StudyPool.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <sys/stat.h>

using namespace battsim;

namespace {

class LiveRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(FindRunPrograms(&m_programs, &error)) << error;
        m_model = SampleModel(0);
    }

    RunSettings OneC(double step, double hours) const
    {
        RunSettings settings;
        settings.load = LoadSequence::Constant({LoadKind::Current, OneCAmps(m_model)}, hours * 3600.0);
        settings.stepSeconds = step;
        settings.cutoffVolts = m_model.m_dEmin;
        return settings;
    }

    RunPrograms m_programs;
    CBatteryModel m_model;
    CTestDir m_dir;
};

// What the observer heard of one run.
struct Heard
{
    std::mutex lock;
    RunSeries points;
    int pointCalls = 0;
    std::vector<double> progress;
};

StudyObserver Listening(Heard* heard)
{
    StudyObserver observer;
    observer.points = [heard](std::size_t, const RunSeries& fresh) {
        const std::lock_guard<std::mutex> hold(heard->lock);
        ++heard->pointCalls;
        heard->points.time.insert(heard->points.time.end(), fresh.time.begin(), fresh.time.end());
        heard->points.voltage.insert(heard->points.voltage.end(), fresh.voltage.begin(), fresh.voltage.end());
        heard->points.current.insert(heard->points.current.end(), fresh.current.begin(), fresh.current.end());
    };
    observer.progress = [heard](std::size_t, double seconds) {
        const std::lock_guard<std::mutex> hold(heard->lock);
        heard->progress.push_back(seconds);
    };
    return observer;
}

TEST_F(LiveRunTest, PointsArriveWhileTheSimulatorWorksAndAddUpToTheRunsSeries)
{
    // 0.01 s over about an hour of discharge: a few seconds of simulator
    // time, so the raw file is read many times before the run ends.
    Heard heard;
    std::vector<RunReport> reports;
    std::string error;
    ASSERT_TRUE(RunStudyPool({{m_model, OneC(0.01, 2.0)}}, {0}, 1, m_programs, Listening(&heard), &reports, &error))
        << error;
    const RunReport& report = reports.at(0);
    ASSERT_EQ(report.figures.end, RunEnd::Cutoff) << report.failure;
    EXPECT_GT(heard.pointCalls, 3);
    EXPECT_EQ(heard.points.time, report.series.time);
    EXPECT_EQ(heard.points.voltage, report.series.voltage);
    EXPECT_EQ(heard.points.current, report.series.current);
    // The run ends at the first point below the cut-off.
    const std::size_t n = report.series.Size();
    ASSERT_GT(n, 100000u);
    EXPECT_LT(report.series.voltage[n - 1], m_model.m_dEmin);
    EXPECT_GE(report.series.voltage[n - 2], m_model.m_dEmin);
    EXPECT_GT(report.figures.runtimeSeconds, report.series.time[n - 2]);
    EXPECT_LE(report.figures.runtimeSeconds, report.series.time[n - 1]);
    // Progress: several readings, in order, within the run's duration. The
    // simulator may have worked a little past the cut-off before the run
    // ended it, so the last reading is bounded by the duration, not by the
    // last point kept.
    ASSERT_GE(heard.progress.size(), 2u);
    EXPECT_TRUE(std::is_sorted(heard.progress.begin(), heard.progress.end()));
    EXPECT_GT(heard.progress.front(), 0.0);
    EXPECT_LE(heard.progress.back(), 2.0 * 3600.0);
}

TEST_F(LiveRunTest, ARunThatEndsAtItsDurationKeepsItsLastPoint)
{
    Heard heard;
    std::vector<RunReport> reports;
    std::string error;
    ASSERT_TRUE(RunStudyPool({{m_model, OneC(1.0, 0.25)}}, {0}, 1, m_programs, Listening(&heard), &reports, &error))
        << error;
    const RunReport& report = reports.at(0);
    ASSERT_EQ(report.figures.end, RunEnd::Duration) << report.failure;
    EXPECT_NEAR(report.series.time.back(), 900.0, 1e-9);
    EXPECT_EQ(heard.points.time, report.series.time);
}

TEST_F(LiveRunTest, StopEndsALiveRunAtOnce)
{
    CWakeup stop;
    Heard heard;
    StudyObserver observer = Listening(&heard);
    observer.stop = &stop;
    // Stop once the first points have come.
    const auto points = observer.points;
    observer.points = [&stop, points](std::size_t index, const RunSeries& fresh) {
        points(index, fresh);
        stop.Signal();
    };
    std::vector<RunReport> reports;
    std::string error;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunStudyPool({{m_model, OneC(0.001, 2.0)}}, {0}, 1, m_programs, observer, &reports, &error)) << error;
    EXPECT_EQ(reports.at(0).failure, "stopped");
    EXPECT_GT(heard.points.Size(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

} // namespace

namespace {

// Stand-ins for the simulator, run in the sandbox as it is: what they leave
// in the raw file's place.
struct FakeCase
{
    const char* label;
    const char* script; // after "#!/bin/sh"; the raw file is $4
    const char* words;  // in the run's failure
};

class LiveRunFake : public LiveRunTest, public ::testing::WithParamInterface<FakeCase>
{
};

TEST_P(LiveRunFake, ARawFileThatCannotBeReadFailsTheRunAtOnce)
{
    const std::string script = m_dir / "fake-ngspice";
    WriteFile(script, std::string("#!/bin/sh\n") + GetParam().script + "\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    RunPrograms programs = m_programs;
    programs.simulator = script;
    std::vector<RunReport> reports;
    std::string error;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunStudyPool({{m_model, OneC(1.0, 1.0)}}, {0}, 1, programs, {}, &reports, &error)) << error;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "the fake sleeps for 60 s";
    EXPECT_EQ(reports.at(0).figures.end, RunEnd::Failed);
    EXPECT_NE(reports.at(0).failure.find(GetParam().words), std::string::npos) << reports.at(0).failure;
}

INSTANTIATE_TEST_SUITE_P(
    Fakes, LiveRunFake,
    ::testing::Values(FakeCase{"NoRawFile", "printf 'Title: x\\nNo. Variables: 3\\n' > \"$4\"; echo 'giving up' >&2; exit 3",
                               "the simulator stopped with exit code 3"},
                      FakeCase{"NotARawFile", "printf 'this is no header\\n' > \"$4\"; exec sleep 60",
                               "header line without a colon"},
                      FakeCase{"LinkInItsPlace", "ln -s /etc/passwd \"$4\"; exec sleep 60", "could not be opened"},
                      FakeCase{"WrongColumns",
                               "printf 'No. Variables: 2\\nVariables:\\n\\t0\\ttime\\ttime\\n\\t1\\tv(x)\\tvoltage\\n"
                               "Values:\\n0\\t0.0\\n\\t1.0\\n' > \"$4\"; exec sleep 60",
                               "holds no v(aa)"}),
    [](const auto& info) { return std::string(info.param.label); });

// A study that records its runs' points (as the command line and the
// window do) keeps none in the reports: the recorder has the curve, point
// for point that of a run that keeps them, and the figures are the same.
TEST_F(LiveRunTest, ARecordedRunHoldsNoPointsAndRecordsTheCurveAKeptRunHolds)
{
    const RunSettings settings = OneC(0.1, 2.0);
    std::vector<RunReport> kept;
    std::string error;
    ASSERT_TRUE(RunStudyPool({{m_model, settings}}, {0}, 1, m_programs, StudyObserver{}, &kept, &error)) << error;

    Heard recorded;
    StudyObserver observer;
    observer.record = [&recorded](std::size_t, const RunSeries& fresh) {
        const std::lock_guard<std::mutex> hold(recorded.lock);
        recorded.points.time.insert(recorded.points.time.end(), fresh.time.begin(), fresh.time.end());
        recorded.points.voltage.insert(recorded.points.voltage.end(), fresh.voltage.begin(), fresh.voltage.end());
        recorded.points.current.insert(recorded.points.current.end(), fresh.current.begin(), fresh.current.end());
    };
    std::vector<RunReport> streamed;
    ASSERT_TRUE(RunStudyPool({{m_model, settings}}, {0}, 1, m_programs, observer, &streamed, &error)) << error;

    const RunReport& whole = kept.at(0);
    const RunReport& report = streamed.at(0);
    ASSERT_EQ(report.figures.end, RunEnd::Cutoff) << report.failure;
    EXPECT_EQ(report.series.Size(), 0u);
    ASSERT_GT(whole.series.Size(), 1000u);
    EXPECT_EQ(report.pointCount, whole.series.Size());
    EXPECT_EQ(whole.pointCount, whole.series.Size());
    EXPECT_EQ(recorded.points.time, whole.series.time);
    EXPECT_EQ(recorded.points.voltage, whole.series.voltage);
    EXPECT_EQ(recorded.points.current, whole.series.current);
    EXPECT_EQ(report.figures.runtimeSeconds, whole.figures.runtimeSeconds);
    EXPECT_EQ(report.figures.capacityAh, whole.figures.capacityAh);
    EXPECT_EQ(report.figures.energyWh, whole.figures.energyWh);
    EXPECT_EQ(report.figures.meanVoltage, whole.figures.meanVoltage);
}

} // namespace
