// battsim-cli with the real ngspice and an entry that has a MASS: the
// figures per kilogram are the summary's divided by the mass, the Ragone
// plot is per kilogram, summary.csv keeps its columns, and a study of an
// entry without MASS leaves no earlier figures per kilogram behind.
#include "StudyFiles.h"
#include "StudySpecific.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>
#include <sstream>

namespace {

using namespace battsim;

constexpr double kMassKg = 0.0165;

std::vector<std::vector<std::string>> Rows(const std::string& text)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream each(line);
        std::string field;
        while (std::getline(each, field, ','))
            fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

// The sample catalogue with absolute model file names and, for `mass`, a
// MASS key in the Li-ion entry.
void WriteCatalogue(const std::string& path, bool mass)
{
    const std::string sample = BATTSIM_SAMPLE_DIR;
    std::istringstream in(ReadFile(sample + "/models.md"));
    std::string text;
    std::string line;
    while (std::getline(in, line)) {
        for (const char* key : {"MODEL_FILE=", "PARAM_FILE="}) {
            if (line.rfind(key, 0) == 0)
                line = key + sample + "/" + line.substr(std::string(key).size());
        }
        text += line + "\n";
        if (mass && line == "EMIN=3")
            text += "MASS=0.0165\n";
    }
    WriteFile(path, text);
}

int Cli(const std::string& arguments, const std::string& log)
{
    const std::string command = std::string(BATTSIM_BIN_DIR) + "/battsim-cli " + arguments + " 2>" + log;
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StudyMassTest, ARagoneStudyOfAnEntryWithAMassGivesItsFiguresPerKilogram)
{
    CTestDir dir;
    WriteCatalogue(dir / "mass.md", true);
    WriteCatalogue(dir / "plain.md", false);
    const std::string out = dir / "out";
    ASSERT_EQ(Cli("study --catalog " + (dir / "mass.md") + " --model 0 --kind ragone --values 1,6 --jobs 2 --out " + out,
                  dir / "log"),
              0)
        << ReadFile(dir / "log");

    const auto summary = Rows(ReadFile(out + "/summary.csv"));
    ASSERT_EQ(summary.size(), 3u);
    EXPECT_EQ(ReadFile(out + "/summary.csv").substr(0, std::string(kSummaryHeader).size() + 1),
              std::string(kSummaryHeader) + "\n");
    const auto specific = Rows(ReadFile(out + "/specific.csv"));
    ASSERT_EQ(specific.size(), 3u);
    ASSERT_EQ(specific[0].size(), 4u);
    for (std::size_t run = 1; run <= 2; ++run) {
        ASSERT_EQ(specific[run].size(), 4u);
        EXPECT_EQ(specific[run][0], summary[run][0]);
        EXPECT_DOUBLE_EQ(std::stod(specific[run][1]), kMassKg);
        const double power = std::stod(summary[run][4]);
        const double energy = std::stod(summary[run][7]);
        EXPECT_NEAR(std::stod(specific[run][2]), power / kMassKg, power / kMassKg * 1e-8);
        EXPECT_NEAR(std::stod(specific[run][3]), energy / kMassKg, energy / kMassKg * 1e-8);
    }
    const std::string derived = ReadFile(out + "/derived.svg");
    EXPECT_NE(derived.find("Specific energy, Wh/kg"), std::string::npos);

    // The same folder, an entry without MASS: no figures per kilogram.
    ASSERT_EQ(Cli("study --catalog " + (dir / "plain.md") + " --model 0 --kind ragone --values 1 --jobs 1 --out " + out,
                  dir / "log"),
              0)
        << ReadFile(dir / "log");
    EXPECT_FALSE(FileExists(out + "/specific.csv"));
    EXPECT_EQ(ReadFile(out + "/derived.svg").find("W/kg"), std::string::npos);
}

} // namespace
