// battsim-cli on odd values and quiet failures: numbers out of range or
// not plain decimals, catalogue entries whose values no run can use, a
// catalogue that lists far more models than it holds, a full private disk,
// and Ctrl+C or a kill in the middle of a study (the real ngspice on the
// Li-ion sample).
#include "CliProcess.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// The Li-ion sample's entry, its files where the build laid them out, with
// `keys` added to it or taking the place of its own.
std::string SampleCatalogue(const std::map<std::string, std::string>& keys = {})
{
    std::map<std::string, std::string> entry = {
        {"MODEL_NAME", "Li-ion"},         {"MODEL_DESCR", "sample"},
        {"MODEL_FILE", std::string(BATTSIM_SAMPLE_DIR) + "/LIPO850.CIR"},
        {"PARAM_FILE", std::string(BATTSIM_SAMPLE_DIR) + "/LIPO850P.CIR"},
        {"OUTPUT_FILE", "LIPO850.FIG"},   {"IRAT", "0.85"},
        {"EMAX", "4.1"},                  {"EMIN", "3"},
    };
    for (const auto& [key, value] : keys)
        entry[key] = value;
    std::string text = "[COMMON]\nNUMBER=1\n\n[MODEL_0]\n";
    for (const auto& [key, value] : entry)
        text += key + "=" + value + "\n";
    return text;
}

class CliRefusals : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_tmp);
        WriteFile(m_dir / "models.md", SampleCatalogue());
    }

    // Runs battsim-cli to its end; its exit status (-1: it did not exit),
    // standard error in *errorText.
    int Cli(const std::vector<std::string>& args, std::string* errorText = nullptr, int seconds = 60)
    {
        CliProcess cli(args, m_tmp, m_dir / "cli");
        const int status = cli.Wait(seconds);
        if (errorText)
            *errorText = cli.ErrorText();
        return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::vector<std::string> Study(const std::vector<std::string>& extra, const std::string& kind = "constant-current")
    {
        std::vector<std::string> args = {"study", "--catalog", m_dir / "models.md", "--model", "0", "--kind", kind,
                                         "--out", m_dir / "out"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    std::string PrivateFolder() const { return m_tmp + "/battsim-" + std::to_string(getuid()); }

    CTestDir m_dir;
    const std::string m_tmp = m_dir / "tmp";
};

struct OptionCase
{
    std::vector<std::string> options;
    const char* words;
};

// Each refused with exit status 2 and a message naming the option and what
// it takes, before anything is written.
TEST_F(CliRefusals, NumbersOutOfRangeOrNotPlainDecimalsAreRefused)
{
    const std::vector<OptionCase> cases = {
        {{"--values", "0x1p-1"},
         "--values: item 1 ('0x1p-1') is not a decimal number greater than 0 and at most 1000000"},
        {{"--values", "inf"}, "--values: item 1 ('inf') is not a decimal number"},
        {{"--values", "1;nan"}, "--values: item 2 ('nan') is not a decimal number"},
        {{"--values", "1,"}, "--values: item 2 is empty"},
        {{"--values", "1,,2"}, "--values: item 2 is empty"},
        {{"--values", "0"}, "--values: item 1 ('0') is not"},
        {{"--values", "1, -1"}, "--values: item 2 ('-1') is not"},
        {{"--values", "2e6"}, "--values: item 1 ('2e6') is not"},
        {{"--values", ""}, "option --values needs a value, not an empty text"},
        {{"--values", "1", "--hours", "1e308"},
         "--hours: '1e308' is not a decimal number of hours greater than 0 and at most 10000"},
        {{"--values", "1", "--hours", "0"}, "--hours: '0' is not"},
        {{"--values", "1", "--hours", "0x10"}, "--hours: '0x10' is not"},
        {{"--values", "1", "--step", "0"}, "--step: '0' is not a decimal number of seconds from 0.000001 to 18000"},
        {{"--values", "1", "--step", "nan"}, "--step: 'nan' is not"},
        {{"--values", "1", "--hours", "0.001", "--step", "4"},
         "--step: '4' is not a decimal number of seconds from 0.000001 to 3.6 (the length of the run, --hours)"},
        {{"--values", "1", "--cutoff", "99"},
         "--cutoff: 99 V is not below the model's maximum voltage EMAX (4.1 V), so every run would end at once"},
        {{"--values", "1", "--cutoff", "4.1"}, "--cutoff: 4.1 V is not below the model's maximum voltage EMAX"},
        {{"--values", "1", "--cutoff", "0"}, "--cutoff: '0' is not a decimal number of volts greater than 0"},
        {{"--values", "1", "--cutoff", "nan"}, "--cutoff: 'nan' is not"},
    };
    for (const OptionCase& c : cases) {
        std::string errorText;
        EXPECT_EQ(Cli(Study(c.options), &errorText), 2) << c.options.back();
        EXPECT_NE(errorText.find(c.words), std::string::npos) << c.options.back() << ": " << errorText;
        // The message is not buried under the whole help.
        EXPECT_EQ(errorText.find("Usage:"), std::string::npos) << c.options.back() << ": " << errorText;
        EXPECT_FALSE(FileExists(m_dir / "out")) << c.options.back();
    }
}

// An empty --out named the root folder: DIR/model became /model.
TEST_F(CliRefusals, AnEmptyOutputFolderIsRefused)
{
    for (const char* command : {"study", "prepare"}) {
        std::vector<std::string> args = {command, "--catalog", m_dir / "models.md", "--model", "0", "--out", ""};
        if (std::string(command) == "study")
            args.insert(args.end(), {"--kind", "constant-current", "--values", "1", "--hours", "0.01"});
        std::string errorText;
        EXPECT_EQ(Cli(args, &errorText), 2) << command;
        EXPECT_NE(errorText.find("--out"), std::string::npos) << command << ": " << errorText;
    }
}

struct EntryCase
{
    std::map<std::string, std::string> keys;
    const char* kind;
    const char* words;
};

// A catalogue entry whose values would make every run end wrong (EMIN=nan
// never cuts off, EMIN above EMAX cuts off at once) or whose CAPACITY or
// MASS cannot be read is refused by study and by prepare (whose copy would
// drop the unreadable key), with exit status 2 and nothing written.
TEST_F(CliRefusals, AnEntryWhoseValuesNoRunCanUseIsRefused)
{
    const std::vector<EntryCase> cases = {
        {{{"EMIN", "nan"}}, "constant-current", "its minimum voltage EMIN is nan, not a number of volts"},
        {{{"EMIN", "4.5"}}, "constant-current",
         "its minimum voltage EMIN (4.5 V) is not below its maximum voltage EMAX (4.1 V)"},
        {{{"EMAX", "inf"}}, "constant-power", "its maximum voltage EMAX is inf"},
        {{{"CAPACITY", "0.85 Ah"}}, "rate-capability",
         "has CAPACITY=0.85 Ah, which is not a positive number of ampere-hours"},
        {{{"CAPACITY", "0x1p-1"}}, "rate-capability", "has CAPACITY=0x1p-1, which is not"},
        {{{"MASS", "16 g"}}, "ragone", "has MASS=16 g, which is not a positive number of kilograms"},
    };
    for (const EntryCase& c : cases) {
        WriteFile(m_dir / "models.md", SampleCatalogue(c.keys));
        std::string errorText;
        EXPECT_EQ(Cli(Study({"--values", "1", "--hours", "0.01"}, c.kind), &errorText), 2) << c.words;
        EXPECT_NE(errorText.find(c.words), std::string::npos) << errorText;
        EXPECT_NE(errorText.find("The model \"Li-ion\""), std::string::npos) << errorText;
        EXPECT_FALSE(FileExists(m_dir / "out")) << c.words;
        EXPECT_EQ(Cli({"prepare", "--catalog", m_dir / "models.md", "--model", "0", "--out", m_dir / "out"},
                      &errorText),
                  2)
            << c.words;
        EXPECT_NE(errorText.find(c.words), std::string::npos) << errorText;
        EXPECT_FALSE(FileExists(m_dir / "out")) << c.words;
    }
}

// NUMBER far above the sections the file holds: the list still comes, and
// standard error says what the window's warning says.
TEST_F(CliRefusals, ModelsWarnsOfACatalogueThatListsMoreModelsThanItHolds)
{
    std::string catalogue = SampleCatalogue();
    catalogue.replace(catalogue.find("NUMBER=1"), 8, "NUMBER=10000");
    WriteFile(m_dir / "models.md", catalogue);
    std::string errorText;
    ASSERT_EQ(Cli({"models", "--catalog", m_dir / "models.md"}, &errorText), 0) << errorText;
    EXPECT_NE(errorText.find("gives NUMBER=10000"), std::string::npos) << errorText;
    EXPECT_NE(errorText.find("9999 of the 10000 models loaded have no section"), std::string::npos) << errorText;
    const std::string listed = ReadFile(m_dir / "cli.out");
    EXPECT_EQ(listed.rfind("0\tLi-ion\t0.85\t3\t4.1\t\t\t\n", 0), 0u);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 10000);

    // A catalogue that holds what it lists says nothing.
    WriteFile(m_dir / "models.md", SampleCatalogue());
    ASSERT_EQ(Cli({"models", "--catalog", m_dir / "models.md"}, &errorText), 0);
    EXPECT_EQ(errorText, "");
}

// The entry's capacity, mass and simulator dialect are listed after EMAX.
TEST_F(CliRefusals, ModelsListsCapacityMassAndCompat)
{
    WriteFile(m_dir / "models.md", SampleCatalogue({{"CAPACITY", "0.8"}, {"MASS", "0.0465"}, {"COMPAT", "lt"}}));
    std::string errorText;
    ASSERT_EQ(Cli({"models", "--catalog", m_dir / "models.md"}, &errorText), 0) << errorText;
    EXPECT_EQ(ReadFile(m_dir / "cli.out"), "0\tLi-ion\t0.85\t3\t4.1\t0.8\t0.0465\tlt\n");
    // A usage error of the command says where its options are told, not the
    // whole help.
    EXPECT_EQ(Cli({"models"}, &errorText), 2);
    EXPECT_EQ(errorText, "battsim-cli: models needs --catalog FILE\nRun 'battsim-cli models --help' for its options.\n");
}

struct SignalCase
{
    int signal;
    int status;
};

void PrintTo(const SignalCase& c, std::ostream* out)
{
    *out << "signal " << c.signal;
}

class CliSignal : public CliRefusals, public ::testing::WithParamInterface<SignalCase>
{
};

// Ctrl+C or a kill mid-study: the runs end, the private folder keeps no
// unscrambled copy, and the status is the shell's 128 + the signal.
TEST_P(CliSignal, EndsTheRunsRemovesTheirCopiesAndExitsWith128PlusTheSignal)
{
    // Two runs of the sample at a 10 ms step: half a minute each.
    CliProcess cli(Study({"--values", "0.1,0.2", "--jobs", "2", "--hours", "5", "--step", "0.01"}), m_tmp,
                   m_dir / "cli");
    ASSERT_GT(cli.Pid(), 0);
    // The simulator is under way once its raw file is there, beside the
    // unscrambled copies.
    const auto simulating = [this] {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(PrivateFolder(), ignored)) {
            if (entry.path().filename() == "result.raw")
                return FileExists(entry.path().parent_path().parent_path() / "circuit.cir");
        }
        return false;
    };
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!simulating() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(simulating()) << cli.ErrorText();
    ASSERT_EQ(::kill(cli.Pid(), GetParam().signal), 0);
    const int status = cli.Wait(10);
    ASSERT_NE(status, -1) << "still running";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), GetParam().status);
    EXPECT_TRUE(FolderEntries(PrivateFolder()).empty());
    EXPECT_NE(cli.ErrorText().find("ended by signal " + std::to_string(GetParam().signal)), std::string::npos)
        << cli.ErrorText();
    EXPECT_FALSE(FileExists(m_dir / "out/summary.csv"));
}

INSTANTIATE_TEST_SUITE_P(Signals, CliSignal, ::testing::Values(SignalCase{SIGINT, 130}, SignalCase{SIGTERM, 143}),
                         [](const auto& info) { return info.param.signal == SIGINT ? "sigint" : "sigterm"; });

// A private folder on a disk that fills up mid-run: the run's failure says
// so, with the folder and the room left, not only as the simulator's write
// error.
TEST_F(CliRefusals, AFullPrivateDiskIsNamedInTheFailure)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    CTinyMount disk(m_tmp, 2048);
    ASSERT_TRUE(disk.Mounted());
    std::string errorText;
    EXPECT_EQ(Cli(Study({"--values", "0.85", "--hours", "2", "--step", "0.01", "--jobs", "1"}), &errorText, 120), 1)
        << errorText;
    const std::string note = "the disk of the private folder " + PrivateFolder() + "/ is full (";
    EXPECT_NE(errorText.find(note), std::string::npos) << errorText;
    EXPECT_NE(ReadFile(m_dir / "out/summary.csv").find(note), std::string::npos);
    EXPECT_TRUE(FolderEntries(PrivateFolder()).empty());
}

} // namespace
