// Models written for other simulators: the compatibility start-up script
// handed to ngspice, and what the user is told about a model's errors and
// traps. The simulator's messages below are those ngspice 39 writes.

#include "CompatInit.h"
#include "ModelDiagnosis.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using namespace battsim;

namespace {

// True when any text contains part as a substring, so a hint or trap only has to include the
// expected phrase; an empty vector gives false.
bool HasText(const std::vector<std::string>& texts, const std::string& part)
{
    for (const std::string& text : texts) {
        if (text.find(part) != std::string::npos)
            return true;
    }
    return false;
}

// Puts every text on its own line, with a newline after the last one too, so a failed assertion
// prints all hints or traps readably; an empty vector gives "".
std::string Joined(const std::vector<std::string>& texts)
{
    std::string joined;
    for (const std::string& text : texts)
        joined += text + "\n";
    return joined;
}

// The mode line goes after the system script's text. A missing final newline is added before it,
// the mode is lowered (LTA becomes lta), and an empty script leaves only the mode line.
TEST(CompatInit, SetsTheModeAfterTheSystemsScript)
{
    EXPECT_EQ(CompatInitText("lt", "* system\ncodemodel x.cm\n"), "* system\ncodemodel x.cm\nset ngbehavior=lt\n");
    EXPECT_EQ(CompatInitText("LTA", "* no final newline"), "* no final newline\nset ngbehavior=lta\n");
    EXPECT_EQ(CompatInitText("ps", ""), "set ngbehavior=ps\n");
}

TEST(CompatInit, FindsTheSystemsScriptBesideTheSimulator)
{
    // From dir/bin/ngspice the script is expected at dir/share/ngspice/scripts/spinit, one folder
    // above bin; the simulator file only has to exist, so it is left empty.
    CTestDir dir;
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::create_directories(dir / "share/ngspice/scripts");
    WriteFile(dir / "bin/ngspice", "");
    WriteFile(dir / "share/ngspice/scripts/spinit", "* here\n");
    EXPECT_EQ(SystemSpinitPath(dir / "bin/ngspice"), dir / "share/ngspice/scripts/spinit");
}

// One setting handed to PrepareCompatInit. label names the instantiated test, compat is the raw
// setting, and written says whether the script file must appear in the folder.
struct PrepareCase
{
    const char* label;
    const char* compat;
    bool written;
    const char* refusal; // part of the message, nullptr when none
};

class CompatPrepare : public ::testing::TestWithParam<PrepareCase>
{
};

TEST_P(CompatPrepare, WritesTheScriptOnlyForAUsableSetting)
{
    // An empty setting writes nothing and refuses nothing. A usable one writes the script and
    // appends SPICE_SCRIPTS, naming the folder, after the entries already present.
    const PrepareCase& c = GetParam();
    CTestDir dir;
    // An entry that is already present shows that the environment is appended to, not replaced.
    std::vector<std::string> environment{"BATTSIM_X=1"};
    const std::string refusal = PrepareCompatInit(dir.Path(), c.compat, "/usr/bin/ngspice", &environment);
    if (c.refusal)
        EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    else
        EXPECT_EQ(refusal, "");
    EXPECT_EQ(FileExists(dir / kCompatInitName), c.written);
    if (c.written) {
        EXPECT_EQ(environment, (std::vector<std::string>{"BATTSIM_X=1", "SPICE_SCRIPTS=" + dir.Path()}));
        const std::string text = ReadFile(dir / kCompatInitName);
        // Only the text from the last "set " to the end is compared, so whatever the system script
        // puts before it does not matter here.
        EXPECT_EQ(text.substr(text.rfind("set ")), std::string("set ngbehavior=") + c.compat + "\n");
    } else {
        // On a refusal, and for an empty setting, the environment keeps exactly its one earlier
        // entry.
        EXPECT_EQ(environment, std::vector<std::string>{"BATTSIM_X=1"});
    }
}

// A setting that carries a newline and a second word is refused as not being a mode, and two words
// separated by a space are refused with a message that nothing was run; neither writes a file.
INSTANTIATE_TEST_SUITE_P(
    Settings, CompatPrepare,
    ::testing::Values(PrepareCase{"none", "", false, nullptr}, PrepareCase{"lt", "lt", true, nullptr},
                      PrepareCase{"lta", "lta", true, nullptr},
                      PrepareCase{"a_command", "lt\nshell", false, "is not one of the simulator's modes"},
                      PrepareCase{"two_words", "lt ps", false, "Nothing was run"}),
    [](const ::testing::TestParamInfo<PrepareCase>& info) { return std::string(info.param.label); });

TEST(CompatPrepare, AFolderThatCannotBeWrittenIsReported)
{
    std::vector<std::string> environment;
    // A folder that does not exist cannot take the script, so the refusal says so and the
    // environment gets no SPICE_SCRIPTS entry.
    const std::string refusal = PrepareCompatInit("/nonexistent-battsim-folder", "lt", "/usr/bin/ngspice", &environment);
    EXPECT_NE(refusal.find("could not be written"), std::string::npos) << refusal;
    EXPECT_TRUE(environment.empty());
}

// An LTspice-style cell as a user downloads it: braces inside braces, a
// parameter named e, a capacitor started with IC=, an LTspice function.
const std::string kCircuit = "* LTspice-style cell\n"
                             ".subckt battery pos neg\n"
                             ".param cap_ah=1 soc0=1\n"
                             ".param csoc={3600*{cap_ah}}\n"
                             "Csoc soc 0 {csoc} IC={soc0}\n"
                             "Bd soc 0 I=i(Vsense)/1\n"
                             "Bocv ocv neg V=uplim(3+1.2*v(soc),4.2,0.01)\n"
                             "+ \n"
                             "Vsense ocv mid 0\n"
                             "Rs mid pos 0.05\n"
                             "Q1 pos neg neg qmissing\n"
                             ".ends battery\n";
const std::string kParams = "* parameters\n"
                            ".param e=0.3 k = 2\n"
                            ".subckt sw1 a b cp cn\n"
                            "L1 a b 1u ic=0\n"
                            ".ends sw1\n";

// Both model files in order, each given as description, file name and text; Describe() of a found
// line begins with that description and file name.
std::vector<ModelSource> Sources()
{
    return {{"circuit file", "CELL.CIR", kCircuit}, {"parameter file", "CELLP.CIR", kParams}};
}

struct LocateCase
{
    const char* label;
    std::string errorText;
    std::vector<std::string> expected; // Describe() of each line found, in order
};

class ModelLines : public ::testing::TestWithParam<LocateCase>
{
};

TEST_P(ModelLines, PointIntoTheModelFiles)
{
    const LocateCase& c = GetParam();
    const std::vector<ModelSource> sources = Sources();
    std::vector<std::string> found;
    // Describe() gives description, file name, line number and the line's text, and the order is
    // the one LocateModelLines returns.
    for (const ModelLineRef& ref : LocateModelLines(c.errorText, sources))
        found.push_back(ref.Describe());
    EXPECT_EQ(found, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ModelLines,
    ::testing::Values(
        LocateCase{"nested_braces_by_expression",
                   "Netlist line no. 5:\nSubckt call, symbol } not understood\nNetlist line no. 5:\nSyntax error: "
                   "letter [{]\nNetlist line no. 5:\n Expression err: 3600*{cap_ah\nNetlist line no. 5:\n Formula() "
                   "error.\n",
                   {"circuit file CELL.CIR, line 4: .param csoc={3600*{cap_ah}}"}},
        LocateCase{"card_inside_the_subcircuit",
                   "Error: no such function 'uplim'\nError on line:\n  b.x1.bocv x1.ocv 0 v= uplim ( 3 , 4.2 , 0.01 )\n"
                   "parameter value out of range or the wrong type\n",
                   {"circuit file CELL.CIR, line 7: Bocv ocv neg V=uplim(3+1.2*v(soc),4.2,0.01)"}},
        LocateCase{"warning_with_its_card", "warning, can't find model 'qmissing' from line\n    q.x1.q1 aa 0 0 qmissing\n",
                   {"circuit file CELL.CIR, line 11: Q1 pos neg neg qmissing"}},
        LocateCase{"second_file", "Error on line:\n  l.xsw.l1 mid 0 1u ic=0\n  unknown parameter (rser)\n",
                   {"parameter file CELLP.CIR, line 4: L1 a b 1u ic=0"}},
        LocateCase{"dot_command", "Error on line:\n  .ends battery\n unimplemented control card - error\n",
                   {"circuit file CELL.CIR, line 12: .ends battery"}},
        LocateCase{"card_of_the_test_circuit_is_not_the_models",
                   "Error on line:\n  iin aa 0 pulse(0 1 0 1)\n", {}},
        LocateCase{"nothing_quoted", "Undefined parameter [x]\nCannot compute substitute\n", {}},
        LocateCase{"progress_only", " Reference value :  1.0e+00\r Reference value :  2.0e+00\r", {}}),
    [](const ::testing::TestParamInfo<LocateCase>& info) { return std::string(info.param.label); });

// A message and a compatibility setting given to ModelErrorHints.
struct HintCase
{
    const char* label;
    const char* errorText;
    const char* compat;
    const char* expected; // part of a hint; nullptr: no hint at all
};

class ModelHints : public ::testing::TestWithParam<HintCase>
{
};

TEST_P(ModelHints, SayWhatTheUserCanDo)
{
    const HintCase& c = GetParam();
    // With no expected part the hints must be empty; otherwise at least one hint must contain it,
    // and every hint is printed if it fails.
    const std::vector<std::string> hints = ModelErrorHints(c.errorText, c.compat);
    if (!c.expected)
        EXPECT_TRUE(hints.empty()) << Joined(hints);
    else
        EXPECT_TRUE(HasText(hints, c.expected)) << Joined(hints);
}

// A brace error gets advice to set the compatibility. When ps is already set, the hint names that
// setting instead. An unknown function, an unimplemented dot command and an rser parameter each
// get their own advice, and a singular matrix gets no hint.
INSTANTIATE_TEST_SUITE_P(
    Causes, ModelHints,
    ::testing::Values(
        HintCase{"braces", "Syntax error: letter [{]\n", "", "Set the model's Compatibility to lt (LTspice) or ps"},
        HintCase{"braces_with_a_setting", "Syntax error: letter [{]\n", "ps", "The model's Compatibility is ps"},
        HintCase{"function", "Error: no such function 'if'\n", "", "ngspice has no function if()"},
        HintCase{"dot_command", "  .step param x 1 2 1\n unimplemented control card - error\n", "", "remove it"},
        HintCase{"rser", "  unknown parameter (rser)\n", "", "put a resistor in series"},
        HintCase{"other", "Error: singular matrix\n", "", nullptr}),
    [](const ::testing::TestParamInfo<HintCase>& info) { return std::string(info.param.label); });

TEST(ModelErrors, DescriptionQuotesTheLinesThenTheHints)
{
    const std::vector<ModelSource> sources = Sources();
    const std::string text =
        DescribeModelErrors("Syntax error: letter [{]\n Expression err: 3600*{cap_ah\n", sources, "");
    // rfind with position 0 returns 0 only when the expected text is a prefix. The description
    // must begin with the heading, then each located line indented by two spaces, then the hints,
    // the first starting "Braces inside".
    EXPECT_EQ(text.rfind("The simulator's messages point to these lines of the model:\n"
                         "  circuit file CELL.CIR, line 4: .param csoc={3600*{cap_ah}}\nBraces inside",
                         0),
              0u)
        << text;
    // A message that neither locates a model line nor gives a hint is described as the empty
    // string.
    EXPECT_EQ(DescribeModelErrors("Error: singular matrix\n", sources, ""), "");
}

// A single circuit file and the simulator's output, given to FindModelTraps.
struct TrapCase
{
    const char* label;
    std::string circuit;
    std::string errorText;
    std::size_t count;                 // traps reported
    std::vector<const char*> expected; // parts of what is reported
};

class ModelTraps : public ::testing::TestWithParam<TrapCase>
{
};

TEST_P(ModelTraps, AreReportedWithTheirLines)
{
    const TrapCase& c = GetParam();
    // Each case's text is the only model source, described as circuit file C.CIR, so each report
    // quotes a C.CIR line.
    const std::vector<ModelSource> sources{{"circuit file", "C.CIR", c.circuit}};
    const std::vector<std::string> traps = FindModelTraps(sources, c.errorText);
    // The number of traps must match exactly, and each expected part must appear in at least one
    // of them.
    EXPECT_EQ(traps.size(), c.count) << Joined(traps);
    for (const char* part : c.expected)
        EXPECT_TRUE(HasText(traps, part)) << part << "\n" << Joined(traps);
}

INSTANTIATE_TEST_SUITE_P(
    Models, ModelTraps,
    ::testing::Values(
        TrapCase{"parameter_e", "* c\n.param a=1 E = 2\n", "", 1, {"named e", "C.CIR, line 2: .param a=1 E = 2"}},
        TrapCase{"parameter_e_on_a_continuation", ".param a=1\n+ e=2\n", "", 1, {"C.CIR, line 2: + e=2"}},
        TrapCase{"subckt_parameter_e", ".subckt cell p n params: e=1\n.ends\n", "", 1, {"named e"}},
        TrapCase{"names_ending_in_e_are_fine", ".param rate=1 vmaxe=2\nB1 a 0 V=e*2\n", "", 0, {}},
        TrapCase{"capacitor_ic", "C1 soc 0 3600 IC=1\n", "", 1,
                 {"The model's initial conditions were ignored", "C.CIR, line 1: C1 soc 0 3600 IC=1"}},
        TrapCase{"inductor_ic_on_a_continuation", "L1 a b 1m\n+ ic = 0.1\n", "", 1, {"initial conditions were ignored"}},
        TrapCase{"ic_elsewhere_is_not_a_capacitors", "R1 a b 1 ic=1\n* C1 a 0 1 IC=1\n", "", 0, {}},
        TrapCase{"ignored_card", "Q1 a b c qx\n", "warning, can't find model 'qx' from line\n    q.x1.q1 a b c qx\n", 1,
                 {"ignored part of the model", "C.CIR, line 1: Q1 a b c qx"}},
        TrapCase{"redefined_subcircuit", "* c\n.subckt cell p n\nR1 p n 1\n.ends\n.SUBCKT Cell p n\nR2 p n 2\n.ends\n",
                 "Warning: redefinition of .subckt cell, ignored\n", 1,
                 {"Warning: redefinition of .subckt cell, ignored (circuit file C.CIR, line 5: .SUBCKT Cell p n)"}},
        TrapCase{"two_traps", "C1 a 0 1 ic=1\n.param e=1\n", "", 2, {"named e", "initial conditions"}},
        TrapCase{"options", "* c\n.OPTIONS reltol=1e-6\n.option method=gear\n.opt\n+ abstol=1e-15\n", "", 1,
                 {"sets simulator options", "C.CIR, line 2: .OPTIONS reltol=1e-6", "C.CIR, line 3: .option method=gear",
                  "C.CIR, line 4: .opt"}},
        TrapCase{"options_in_a_comment_or_a_name", "* .options reltol=1\n.param options=1\n.optimize\n", "", 0, {}},
        TrapCase{"clean", "R1 a b 1\n", "Note: No compatibility mode selected!\n", 0, {}}),
    [](const ::testing::TestParamInfo<TrapCase>& info) { return std::string(info.param.label); });

} // namespace
