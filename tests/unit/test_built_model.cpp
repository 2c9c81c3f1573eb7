// A built cell going into a catalogue: the catalogue made when missing, its
// two model files scrambled beside it, a name or a file already there
// refused unless replacing was asked for, another entry's files never
// written over, and a failed write leaving the folder as it was.
#include "BatteryModel.h"
#include "BuiltModel.h"
#include "GenericModelText.h"
#include "ModelCatalog.h"
#include "ModelText.h"
#include "Scrambler.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>

using namespace battsim;

namespace {

// A model that passes BuiltModelRefusal; each test starts from it and changes one field to reach
// its case.
BuiltModel MyCell()
{
    BuiltModel model;
    model.name = "My cell";
    model.description = "built from datasheet points";
    model.modelFile = "MYCELL.CIR";
    model.paramFile = "MYCELLP.CIR";
    model.constants = {1.29798, 0.012, 0.11, 2.3077, 0.0046, 7.0};
    model.origin = {"from a test"};
    model.irat = 1.3;
    model.emin = 1.0;
    model.emax = 1.4;
    model.capacityAh = 6.5;
    model.selfDischarge = 0.15;
    return model;
}

TEST(SaveBuiltModel, MakesTheCatalogueAndWritesTheScrambledFilesBesideIt)
{
    CTestDir dir;
    const std::string catalogue = dir / "cells.md";
    std::string error;
    // {} asks for no replacing; later tests pass {true, false} to replace the catalogue entry and
    // {false, true} to write over a file already in the folder.
    ASSERT_EQ(SaveBuiltModel(catalogue, MyCell(), {}, &error), BuiltModelSave::Saved) << error;
    const BuiltModel model = MyCell();
    // The saved files are scrambled, so their content is compared after unscrambling against the
    // generic texts built from the same model.
    EXPECT_EQ(UnscrambledFile(dir / "MYCELL.CIR"), GenericCircuitText("MYCELL.CIR"));
    EXPECT_EQ(UnscrambledFile(dir / "MYCELLP.CIR"),
              GenericParameterText("MYCELLP.CIR", model.constants, 0.15, model.origin));
    EXPECT_NE(UnscrambledFile(dir / "MYCELLP.CIR").find("\n.param SDRATE = 0.15\n"), std::string::npos);

    CModelCatalog read(catalogue);
    ASSERT_EQ(read.GetCount(), 1u);
    const CBatteryModel& entry = *read.GetAt(0);
    EXPECT_EQ(entry.m_strName, "My cell");
    EXPECT_EQ(entry.m_strDescr, "built from datasheet points");
    EXPECT_EQ(entry.m_strModelFile, "MYCELL.CIR");
    EXPECT_EQ(entry.m_strParamFile, "MYCELLP.CIR");
    // The output file name comes from the model file's: MYCELL.CIR gives MYCELL.FIG.
    EXPECT_EQ(entry.m_strOutputFile, "MYCELL.FIG");
    EXPECT_EQ(entry.m_dIrat, 1.3);
    EXPECT_EQ(entry.m_dEmin, 1.0);
    EXPECT_EQ(entry.m_dEmax, 1.4);
    EXPECT_EQ(entry.m_extras.capacityAh, 6.5);
    // Exactly three entries: no temporary file is left over from the save.
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"MYCELL.CIR", "MYCELLP.CIR", "cells.md"}));
}

TEST(SaveBuiltModel, ANameAlreadyThereIsRefusedUnlessTheEntryIsReplacedInPlace)
{
    CTestDir dir;
    const std::string catalogue = dir / "cells.md";
    std::string error;
    ASSERT_EQ(SaveBuiltModel(catalogue, MyCell(), {}, &error), BuiltModelSave::Saved) << error;
    BuiltModel other = MyCell();
    other.modelFile = "OTHER.CIR";
    other.paramFile = "OTHERP.CIR";
    other.name = "Other";
    ASSERT_EQ(SaveBuiltModel(catalogue, other, {}, &error), BuiltModelSave::Saved) << error;
    // Snapshot of the catalogue, to show a refusal leaves it byte for byte the same.
    const std::string before = ReadFile(catalogue);

    BuiltModel again = MyCell();
    again.irat = 2.0;
    EXPECT_EQ(SaveBuiltModel(catalogue, again, {}, &error), BuiltModelSave::Refused);
    EXPECT_NE(error.find("already has a model named \"My cell\""), std::string::npos) << error;
    EXPECT_EQ(ReadFile(catalogue), before);

    // Replacing keeps the entry in place: still two entries, My cell at index 0 with the new IRAT,
    // Other after it.
    ASSERT_EQ(SaveBuiltModel(catalogue, again, {true, false}, &error), BuiltModelSave::Saved) << error;
    CModelCatalog read(catalogue);
    ASSERT_EQ(read.GetCount(), 2u);
    EXPECT_EQ(read.GetAt(0)->m_strName, "My cell");
    EXPECT_EQ(read.GetAt(0)->m_dIrat, 2.0);
    EXPECT_EQ(read.GetAt(1)->m_strName, "Other");
}

TEST(SaveBuiltModel, AFileThereIsKeptUnlessReplacingAndAnotherEntrysFileNever)
{
    CTestDir dir;
    const std::string catalogue = dir / "cells.md";
    WriteFile(dir / "MYCELL.CIR", "someone's own file");
    std::string error;
    EXPECT_EQ(SaveBuiltModel(catalogue, MyCell(), {}, &error), BuiltModelSave::Refused);
    EXPECT_NE(error.find("A file MYCELL.CIR is already in the catalogue's folder"), std::string::npos) << error;
    EXPECT_EQ(ReadFile(dir / "MYCELL.CIR"), "someone's own file");
    // The refusal comes before anything is written, so a missing catalogue is not made either.
    EXPECT_FALSE(FileExists(catalogue));

    ASSERT_EQ(SaveBuiltModel(catalogue, MyCell(), {false, true}, &error), BuiltModelSave::Saved) << error;
    EXPECT_EQ(UnscrambledFile(dir / "MYCELL.CIR"), GenericCircuitText("MYCELL.CIR"));

    // A second entry that would take the first one's parameter file.
    BuiltModel thief = MyCell();
    // Only the model file changes; the parameter file is still MYCELLP.CIR, which the entry My
    // cell uses, so even with both replace flags the save is refused.
    thief.name = "Thief";
    thief.modelFile = "THIEF.CIR";
    const std::string before = ReadFile(dir / "MYCELLP.CIR");
    EXPECT_EQ(SaveBuiltModel(catalogue, thief, {true, true}, &error), BuiltModelSave::Refused);
    EXPECT_NE(error.find("is a model file of the entry \"My cell\""), std::string::npos) << error;
    EXPECT_EQ(ReadFile(dir / "MYCELLP.CIR"), before);
    EXPECT_FALSE(FileExists(dir / "THIEF.CIR"));
}

TEST(SaveBuiltModel, AFailedWriteLeavesNoNewFileBehind)
{
    CTestDir dir;
    const std::string catalogue = dir / "cells.md";
    // The parameter file's name is a folder: its replacement fails after the
    // circuit file was written.
    ASSERT_EQ(::mkdir((dir / "MYCELLP.CIR").c_str(), 0755), 0);
    std::string error;
    EXPECT_EQ(SaveBuiltModel(catalogue, MyCell(), {false, true}, &error), BuiltModelSave::NotWritten);
    EXPECT_FALSE(error.empty());
    // The circuit file written earlier is gone again and no catalogue was made; only the folder
    // made by the test remains.
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"MYCELLP.CIR"});

    // A catalogue that cannot be read is not written over.
    CTestDir other;
    // A folder named like the catalogue cannot be read as one, so the save stops without writing
    // anything.
    ASSERT_EQ(::mkdir((other / "cells.md").c_str(), 0755), 0);
    EXPECT_EQ(SaveBuiltModel(other / "cells.md", MyCell(), {}, &error), BuiltModelSave::NotWritten);
    EXPECT_EQ(FolderEntries(other.Path()), std::vector<std::string>{"cells.md"});
}

TEST(BuiltModel, ProposedFileNamesAreFreeInTheFolderAndTheCatalogue)
{
    CTestDir dir;
    const std::string catalogue = dir / "cells.md";
    // MYCELLP.CIR is taken in the folder and MYCELL2.CIR by the catalogue's entry, so the expected
    // names skip both and arrive at the suffix 3.
    WriteFile(catalogue, "[COMMON]\nNUMBER=1\n[MODEL_0]\nMODEL_NAME=x\nMODEL_FILE=MYCELL2.CIR\nPARAM_FILE=Y.CIR\n");
    WriteFile(dir / "MYCELLP.CIR", "taken");
    const CModelCatalog read(catalogue);
    const ModelFileNames names = ProposeModelFileNames(read, "My cell");
    EXPECT_EQ(names.modelFile, "MYCELL3.CIR");
    EXPECT_EQ(names.paramFile, "MYCELL3P.CIR");
    EXPECT_EQ(ProposeModelFileNames(read, "\xC3\xA9\xC3\xA9").modelFile, "CELL.CIR") << "no letter a file name takes";
}

TEST(BuiltModel, InputThatCannotMakeAnEntryIsRefused)
{
    struct Case
    {
        const char* name;
        void (*change)(BuiltModel&);
        const char* says;
    };
    // Each case breaks one rule on a valid model; the refusal only has to contain the given
    // phrase.
    const Case cases[] = {
        {"no name", [](BuiltModel& m) { m.name.clear(); }, "needs a name"},
        {"line break", [](BuiltModel& m) { m.name = "a\nb"; }, "line break"},
        {"path", [](BuiltModel& m) { m.modelFile = "../X.CIR"; }, "without a slash"},
        {"same files", [](BuiltModel& m) { m.paramFile = m.modelFile; }, "names of their own"},
        {"IRAT 0", [](BuiltModel& m) { m.irat = 0; }, "IRAT"},
        {"EMIN above EMAX", [](BuiltModel& m) { m.emin = 1.5; }, "EMIN"},
        {"capacity", [](BuiltModel& m) { m.capacityAh = -1.0; }, "CAPACITY"},
        {"constant", [](BuiltModel& m) { m.constants.k = std::nan(""); }, "constants"},
        {"self-discharge", [](BuiltModel& m) { m.selfDischarge = -0.01; }, "The self-discharge is -1 % a month"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuiltModel model = MyCell();
        c.change(model);
        const std::string refusal = BuiltModelRefusal(model);
        EXPECT_NE(refusal.find(c.says), std::string::npos) << refusal;
    }
    EXPECT_EQ(BuiltModelRefusal(MyCell()), "");
}

// A cell's self-discharge is a share of its charge per 30 days: none (0)
// up to, not including, all of it.
TEST(BuiltModel, ASelfDischargeFromNoneToBelowAllOfTheChargeIsTaken)
{
    struct Case
    {
        double selfDischarge;
        const char* refusal; // "" when taken
    };
    // Taken from 0 up to but not including 1; the refusal shows the share as a percent, 2.5 as 250
    // %, while NaN and infinity get a wording with no number in it.
    const Case cases[] = {
        {0.0, ""},
        {0.02, ""},
        {0.999, ""},
        {-0.05, "The self-discharge is -5 % a month: it must be at least 0 % and below 100 %."},
        {1.0, "The self-discharge is 100 % a month: it must be at least 0 % and below 100 %."},
        {2.5, "The self-discharge is 250 % a month: it must be at least 0 % and below 100 %."},
        {std::nan(""), "The self-discharge must be a number, at least 0 % and below 100 % a month."},
        {HUGE_VAL, "The self-discharge must be a number, at least 0 % and below 100 % a month."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selfDischarge);
        EXPECT_EQ(SelfDischargeRefusal(c.selfDischarge), c.refusal);
    }
    // Refused, nothing is written.
    CTestDir dir;
    BuiltModel model = MyCell();
    model.selfDischarge = 1.0;
    std::string error;
    EXPECT_EQ(SaveBuiltModel(dir / "cells.md", model, {}, &error), BuiltModelSave::Refused);
    // cases[4] is the 1.0 case: SaveBuiltModel hands back the same refusal text that
    // SelfDischargeRefusal gives.
    EXPECT_EQ(error, cases[4].refusal);
    // Nothing at all is written, not even the catalogue.
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{});
}

} // namespace
