// The check that keeps model files to circuit text: cards that make the
// simulator run commands, and files a model asks it to read.

#include "ModelContentCheck.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <sys/stat.h>

using namespace battsim;

namespace {

// One text the scan must flag, with the 1-based line the finding must report and a fragment its
// reason must contain.
struct FindingCase
{
    const char* name;
    const char* text;
    std::size_t line;
    const char* reason; // a fragment of the reason
};

// Lets gtest name a failing parameter by its case name rather than dumping the struct's bytes.
void PrintTo(const FindingCase& c, std::ostream* os)
{
    *os << c.name;
}

class ScanFindsCommands : public ::testing::TestWithParam<FindingCase>
{
};

TEST_P(ScanFindsCommands, AtItsLineWithTheReason)
{
    // Each case passes its whole text to ScanModelText. The first finding decides both the line
    // and the reason.
    const FindingCase& c = GetParam();
    const ContentScan scan = ScanModelText(c.text);
    ASSERT_TRUE(scan.finding.has_value());
    EXPECT_EQ(scan.finding->line, c.line);
    EXPECT_NE(scan.finding->reason.find(c.reason), std::string::npos) << scan.finding->reason;
}

INSTANTIATE_TEST_SUITE_P(
    Cards, ScanFindsCommands,
    ::testing::Values(
        FindingCase{"ControlBlock", "* cell\n.subckt battery p n\nR1 p n 1\n.ends\n.control\nshell touch /tmp/x\n.endc\n",
                    5, "\".control\" opens a block"},
        FindingCase{"UpperCase", ".CONTROL\nSHELL touch /tmp/x | cat\n.ENDC\n", 1, "\".control\""},
        FindingCase{"MixedCaseAfterBlanks", "* a\n  \t.CoNtRoL\n", 2, "\".control\""},
        // ngspice opens a block on any card that begins with ".control".
        FindingCase{"LongerWord", ".controls\nshell id\n", 1, "\".control\""},
        FindingCase{"EndAlone", "R1 a b 1\n.endc\n", 2, "\".endc\""},
        FindingCase{"ExecBlock", ".exec\nshell id\n.endc\n", 1, "\".exec\""},
        FindingCase{"CompiledLibrary", ".osdi /tmp/x.osdi\n", 1, "compiled library"},
        FindingCase{"StarHash", "* fine\n*# shell touch /tmp/x\n", 2, "\"*#\""},
        FindingCase{"StarHashAfterABanner", "*#####\n*####shell id\n", 2, "\"*#\""},
        FindingCase{"StarHashAfterBlanks", "\n\n   *#source /tmp/x\n", 3, "\"*#\""},
        FindingCase{"ContinuedControl", "R1 a b\n+ 1\n+ .control\nshell id\n", 3, "(on a continued line)"},
        FindingCase{"ContinuedStarHash", ".param a=1\n+*# shell id\n", 2, "\"*#\""},
        FindingCase{"ShellContinuedInsideTheBlock", "* x\n.control\nshell touch\n+ /tmp/x\n.endc\n", 2, "\".control\""},
        // ngspice drops every carriage return as it reads a line.
        FindingCase{"CarriageReturnInsideTheCard", "* a\n.con\rtrol\necho x\nquit 7\n.en\rdc\n", 2, "\".control\""},
        FindingCase{"CarriageReturnInsideStarHash", "* a\n*\r#quit 7\n", 2, "\"*#\""},
        FindingCase{"CarriageReturnBeforeTheCard", "\r\r.control\n", 1, "\".control\""},
        FindingCase{"CrLfCountsOnce", "* a\r\n* b\r\n.control\r\n", 3, "\".control\""},
        FindingCase{"AfterAByteOrderMark", "\xEF\xBB\xBF.control\n", 1, "\".control\""},
        // Analysis cards change what runs: the run sets up its own.
        FindingCase{"Transient", "* cell\n.tran 1n 36 0 1n\n", 2, "\".tran\" sets up an analysis"},
        FindingCase{"TransientUpperCaseWithCommas", ".TRAN,1n,36\n", 1, "\".tran\""},
        FindingCase{"TransientWithAParenthesis", "  .tran(1n 36)\n", 1, "\".tran\""},
        FindingCase{"OperatingPoint", "R1 a b 1\n.op\n", 2, "\".op\""},
        FindingCase{"SmallSignal", ".ac dec 10 1 1k\n", 1, "\".ac\""},
        FindingCase{"Sweep", ".DC V1 0 1 0.1\n", 1, "\".dc\""},
        FindingCase{"Noise", ".noise v(a) V1 dec 10 1 1k\n", 1, "\".noise\""},
        FindingCase{"TransferFunction", ".tf v(a) V1\n", 1, "\".tf\""},
        FindingCase{"Sensitivity", ".sens v(a)\n", 1, "\".sens\""},
        FindingCase{"PoleZero", ".pz a 0 b 0 vol pz\n", 1, "\".pz\""},
        FindingCase{"AnalysisHiddenByACarriageReturn", ".tr\ran 1n 36\n", 1, "\".tran\""}),
    [](const auto& info) { return std::string(info.param.name); });

// Texts that must raise no finding and name no file.
class ScanPasses : public ::testing::TestWithParam<const char*>
{
};

TEST_P(ScanPasses, OrdinaryCircuitText)
{
    const ContentScan scan = ScanModelText(GetParam());
    // The message after << is evaluated only when the expectation fails, and finding then holds a
    // value.
    EXPECT_FALSE(scan.finding.has_value()) << scan.finding->reason;
    EXPECT_TRUE(scan.references.empty());
}

// Words such as shell or control are ignored in comments opened by "*", "$" or ";", inside names
// and parameters, and after a card that only begins like one. ".lib tt" with one word names a
// section, not a file, so no reference is collected. "*#" with nothing after it also passes, as
// the vendor banner shows.
INSTANTIATE_TEST_SUITE_P(
    Text, ScanPasses,
    ::testing::Values("", "* a .control block would be refused; this comment is fine\n",
                      "* shell touch /tmp/x\n", "$ .control in a comment\n", "R1 a b 1 ; .control\n",
                      ".param shell=1 control=2\n", "Bshell a 0 V=1\nScontrol a 0 c 0 sw1\n",
                      ".subckt controller a b\nR1 a b 1\n.ends controller\n", ".lib tt\n.param x=1\n.endl tt\n",
                      ".model sw1 sw(vt=0.5 ron=1e-6 roff=1e9)\n.end\n", "R1 a b\n+ 1\n+ tc=0.1\n",
                      "*##########################\n* Vendor cell model\n*#\n*# ### #\n",
                      // Options are reported after a run, not refused; a word that only
                      // begins like an analysis is no analysis.
                      ".options reltol=1e-4\n.option method=gear\n.opt abstol=1e-12\n", ".param tran=1 op=2\n",
                      "R1 a b 1\n+ .tran\n", "* .tran 1n 36\n", "Rop a b 1\n",
                      // A lone carriage return ends no line: this is one resistor card.
                      "R1 a b 1\r.control\n"));

TEST(ScanModelText, ANulByteEndsTheLineItStandsOn)
{
    using namespace std::string_literals;
    // ngspice reads ".con" here, which runs nothing; the text it runs has no NUL.
    EXPECT_EQ(NormaliseModelText("* a\n.con\0trol\n.param x=1\0\n"s), "* a\n.con\n.param x=1\n");
    // The s suffix builds a std::string that keeps the bytes after each NUL. A plain literal would
    // end at the first NUL and test nothing.
    EXPECT_FALSE(ScanModelText("* a\n.con\0trol\n"s).finding.has_value());
    const ContentScan scan = ScanModelText("* a\n*\0 x\n.control\n"s);
    ASSERT_TRUE(scan.finding.has_value());
    EXPECT_EQ(scan.finding->line, 3u);
    // A leading byte order mark is removed, "\r\n" becomes "\n", and a final lone "\r" is dropped.
    EXPECT_EQ(NormaliseModelText("\xEF\xBB\xBF.param a=1\r\n\r"), ".param a=1\n");
}

TEST(ScanModelText, CollectsTheFilesItNames)
{
    // Names may be quoted with either quote mark and may contain blanks. ".include" with no name
    // picks up the name from a later "+" line, skipping a comment line in between, and the
    // reference keeps the line of the card. ".includes" counts as ".include", and ".lib tt" with
    // no file is not collected.
    const ContentScan scan = ScanModelText(".include x.lib\n"
                                           ".INC 'with blank.lib'\n"
                                           "* .include commented.lib\n"
                                           ".lib lib.l tt\n"
                                           ".lib tt\n"
                                           ".includes other.lib\n"
                                           ".include\n"
                                           "* between\n"
                                           "+ \"continued.lib\"\n"
                                           ".lib ../up/sec\n");
    ASSERT_FALSE(scan.finding.has_value());
    const std::vector<std::pair<std::size_t, std::string>> expected = {
        {1, "x.lib"}, {2, "with blank.lib"}, {4, "lib.l"}, {6, "other.lib"}, {7, "continued.lib"}, {10, "../up/sec"}};
    ASSERT_EQ(scan.references.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(scan.references[i].line, expected[i].first) << i;
        EXPECT_EQ(scan.references[i].name, expected[i].second) << i;
    }
    // Each reference records its card in the canonical lower-case spelling. The longer ".includes"
    // card is recorded as ".include".
    EXPECT_EQ(scan.references[2].card, ".lib");
    EXPECT_EQ(scan.references[3].card, ".include");
}

TEST(ScanModelText, SampleModelsPass)
{
    int files = 0;
    // BATTSIM_MODELS_SRC_DIR is supplied by the build. Every file in that folder is scanned, and
    // at least four are expected, so an empty or wrong folder also fails.
    for (const auto& entry : std::filesystem::directory_iterator(BATTSIM_MODELS_SRC_DIR)) {
        const ContentScan scan = ScanModelText(ReadFile(entry.path().string()));
        EXPECT_FALSE(scan.finding.has_value()) << entry.path() << ": " << scan.finding->reason;
        EXPECT_TRUE(scan.references.empty()) << entry.path();
        ++files;
    }
    EXPECT_GE(files, 4);
}

// A model in its own folder, and a working folder elsewhere.
class ModelCheck : public ::testing::Test
{
protected:
    // The model and the working folder are siblings inside the test folder. Working-folder files
    // are therefore not beside the model.
    void SetUp() override
    {
        std::filesystem::create_directory(dir / "models");
        std::filesystem::create_directory(dir / "work");
    }
    std::string Model(const std::string& name) const { return dir / ("models/" + name); }
    // A new check for each call, so nothing is carried between calls. m.CIR is never written: the
    // text is passed in, and the path places the model in the models folder, where its includes
    // are looked for.
    std::optional<ModelRefusal> Check(const std::string& text)
    {
        CModelContentCheck check(dir / "work");
        return check.Check("Model file", Model("m.CIR"), text);
    }

    // Constructed before SetUp runs, so the folders are created inside it.
    CTestDir dir;
};

struct ReferenceCase
{
    const char* name;
    const char* text;               // the model's plain text
    const char* refusal;            // a fragment of the message; nullptr: accepted
};

void PrintTo(const ReferenceCase& c, std::ostream* os)
{
    *os << c.name;
}

// Joins the folder setup of ModelCheck with a parameter table.
class ModelReferences : public ModelCheck, public ::testing::WithParamInterface<ReferenceCase>
{
};

TEST_P(ModelReferences, OnlyCleanFilesBesideTheModel)
{
    const ReferenceCase& c = GetParam();
    // The files that each case may name. bad.lib and hash.lib hold commands. outer.lib reaches
    // bad.lib one file deeper. self.lib includes itself. secret.lib lies outside the models
    // folder, one level up.
    WriteFile(Model("clean.lib"), ".param a=1\n");
    WriteFile(Model("bad.lib"), "* looks harmless\n.Control\nshell id\n.endc\n");
    WriteFile(Model("hash.lib"), ".lib tt\n*# shell id\n.endl tt\n");
    WriteFile(Model("outer.lib"), ".include bad.lib\n");
    WriteFile(Model("self.lib"), ".include self.lib\n.param b=2\n");
    WriteFile(dir / "secret.lib", ".param s=1\n");
    const auto refusal = Check(c.text);
    if (!c.refusal) {
        EXPECT_FALSE(refusal.has_value()) << refusal->Message();
        return;
    }
    ASSERT_TRUE(refusal.has_value());
    EXPECT_NE(refusal->Message().find(c.refusal), std::string::npos) << refusal->Message();
}

// A path leading out of the models folder, into a subfolder, or through "~" is refused the same
// way as a file that does not exist. ".LIBRARY" is read as ".lib". A file's own commands are
// reported with that file's path and line, and a file two levels down also names the file that
// included it.
INSTANTIATE_TEST_SUITE_P(
    Includes, ModelReferences,
    ::testing::Values(
        ReferenceCase{"SystemFile", "* x\n.include /etc/passwd\n", "line 2: \".include\" names /etc/passwd, which is "
                                                                   "not a file beside the model file"},
        ReferenceCase{"ParentFolder", ".include ../secret.lib\n", "names ../secret.lib, which is not a file beside"},
        ReferenceCase{"SubFolder", ".inc sub/x.lib\n", "not a file beside"},
        ReferenceCase{"HomeFolder", ".include ~/x.lib\n", "not a file beside"},
        ReferenceCase{"LibOfASystemFile", ".LIB /usr/share/x.lib tt\n", "\".lib\" names /usr/share/x.lib"},
        ReferenceCase{"LibLongerWord", ".LIBRARY /usr/share/x.lib tt\n", "\".lib\" names /usr/share/x.lib"},
        ReferenceCase{"Missing", ".include absent.lib\n", "names absent.lib, which is not a file beside"},
        ReferenceCase{"NoName", ".include\n", "\".include\" names no file"},
        ReferenceCase{"CleanFileBeside", ".include clean.lib\n.lib clean.lib tt\n", nullptr},
        ReferenceCase{"QuotedCleanFileBeside", ".include \"clean.lib\"\n", nullptr},
        ReferenceCase{"CommandsInAFileBeside", "* m\n.include bad.lib\n", "models/bad.lib, line 2: \".control\""},
        ReferenceCase{"StarHashInALibrarySection", ".lib hash.lib tt\n", "models/hash.lib, line 2: a line that"},
        ReferenceCase{"CommandsTwoFilesDown", ".include outer.lib\n", "It is included by File "},
        // ngspice crashes on a file that includes itself.
        ReferenceCase{"IncludesItself", ".include self.lib\n", "which includes this file again"},
        ReferenceCase{"CarriageReturnInTheCard", ".\rinclude /etc/passwd\n", "names /etc/passwd, which is not"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelCheck, AnAbsolutePathIntoTheModelsFolderIsAcceptedAndOneOutOfItIsNot)
{
    WriteFile(Model("clean.lib"), ".param a=1\n");
    // An absolute path is accepted when it leads into the models folder. A file with the same name
    // in the working folder is refused, so relative names are not resolved against the working
    // folder.
    EXPECT_FALSE(Check(".include " + Model("clean.lib") + "\n").has_value());
    WriteFile(dir / "work/clean.lib", ".param a=1\n");
    const auto refusal = Check(".include " + (dir / "work/clean.lib") + "\n");
    ASSERT_TRUE(refusal.has_value());
    EXPECT_NE(refusal->Message().find("not a file beside"), std::string::npos);
}

TEST_F(ModelCheck, ALinkBesideTheModelCountsWhereItLeads)
{
    // The link is beside the model but leads to a system file. It is refused whether named
    // relatively or by its absolute path, because the target decides. A link to a sibling file is
    // accepted.
    std::filesystem::create_symlink("/etc/passwd", Model("passwd.lib"));
    for (const std::string& name : {std::string("passwd.lib"), Model("passwd.lib")}) {
        const auto refusal = Check(".include " + name + "\n");
        ASSERT_TRUE(refusal.has_value()) << name;
        EXPECT_NE(refusal->Message().find("not a file beside"), std::string::npos) << refusal->Message();
    }
    WriteFile(Model("real.lib"), ".param a=1\n");
    std::filesystem::create_symlink("real.lib", Model("alias.lib"));
    EXPECT_FALSE(Check(".include alias.lib\n").has_value());
}

TEST_F(ModelCheck, TheRunTextIsTheCheckedTextAndNamesCheckedCopies)
{
    WriteFile(Model("x.lib"), ".param a=1\r\n.include y.lib\r\n");
    WriteFile(Model("y.lib"), ".lib tt\n.param b=2\n.endl tt\n");
    // The working folder here, "copies", receives the copies the run will read.
    CModelContentCheck check(dir / "copies");
    std::string runText;
    const auto refusal = check.Check("Model file", Model("m.CIR"),
                                     "* cell\r\n.include\n* between\n+ x.lib\n.LIB 'y.lib' tt\n.inc x.lib\n", &runText);
    ASSERT_FALSE(refusal.has_value()) << refusal->Message();
    const std::string copyX = dir / "copies/include-2.cir";
    // As expected here, y.lib, which is reached both directly and through x.lib, gets the copy
    // numbered 1, and x.lib gets number 2. IncludedCopies lists them in that order.
    const std::string copyY = dir / "copies/include-1.cir";
    // Same lines, carriage returns gone, every card naming a copy; a file
    // named twice is copied once.
    EXPECT_EQ(runText, "* cell\n.include " + copyX + "\n* between\n*\n.lib " + copyY + " tt\n.include " + copyX + "\n");
    const std::vector<IncludedCopy>& copies = check.IncludedCopies();
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0].copyPath, copyY);
    EXPECT_EQ(copies[0].text, ".lib tt\n.param b=2\n.endl tt\n");
    EXPECT_EQ(copies[1].copyPath, copyX);
    // The copy of x.lib loses its carriage returns, and its own include now names y.lib's copy.
    EXPECT_EQ(copies[1].text, ".param a=1\n.include " + copyY + "\n");
    EXPECT_EQ(copies[1].source, Model("x.lib"));
    // The working folder plays no part any more: the copies are named by
    // absolute paths.
    EXPECT_FALSE(ScanModelText(runText).finding.has_value());
}

TEST_F(ModelCheck, IncludesNestOnlySoDeep)
{
    // With kMaxDepth written as K, files n0 to nK each include the next, and n(K+1) only sets a
    // parameter. That puts K + 2 files below the model.
    const int files = CModelContentCheck::kMaxDepth + 1;
    for (int i = 0; i < files; ++i)
        WriteFile(Model("n" + std::to_string(i) + ".lib"), ".include n" + std::to_string(i + 1) + ".lib\n");
    WriteFile(Model("n" + std::to_string(files) + ".lib"), ".param end=1\n");
    const auto refusal = Check(".include n0.lib\n");
    ASSERT_TRUE(refusal.has_value());
    EXPECT_NE(refusal->Message().find("nest more than"), std::string::npos) << refusal->Message();
    // Ending the chain one file earlier keeps it within the bound.
    WriteFile(Model("n" + std::to_string(CModelContentCheck::kMaxDepth - 1) + ".lib"), ".param end=1\n");
    EXPECT_FALSE(Check(".include n0.lib\n").has_value());
}

TEST_F(ModelCheck, AnIncludedFifoIsRefusedWithoutWaitingForAWriter)
{
    // Opening a FIFO for reading blocks until a writer opens it, so the check runs on another
    // thread and is given five seconds.
    ASSERT_EQ(mkfifo(Model("pipe.lib").c_str(), 0600), 0);
    auto checked = std::async(std::launch::async, [this] { return Check(".include pipe.lib\n"); });
    if (checked.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Let the blocked reader go before failing.
        WriteFile(Model("pipe.lib"), "");
        FAIL() << "the check waits on a FIFO";
    }
    const auto refusal = checked.get();
    ASSERT_TRUE(refusal.has_value());
    // With a line given, the message names the including file and its line after "It is included
    // by".
    EXPECT_EQ(refusal->Message(), "File " + Model("pipe.lib") + " is not a regular file. It is included by Model file "
                                      + Model("m.CIR") + ", line 1. The analysis was not run.");
}

TEST(ModelRefusal, MessageNamesFileLineAndReason)
{
    EXPECT_EQ((ModelRefusal{"Parameter file", "P.CIR", 7, "why", {}}.Message()),
              "Parameter file P.CIR, line 7: why. The analysis was not run.");
    EXPECT_EQ((ModelRefusal{"Model file", "/dev/zero", 0, "is not a regular file", {}}.Message()),
              "Model file /dev/zero is not a regular file. The analysis was not run.");
}

} // namespace
