/*
 * Test helpers that read a model file as the engine does, running ScrambleBuffer over its bytes in
 * place, and that cut SPICE text down to its card lines.
 */
#include "ModelText.h"

#include "Scrambler.h"

#include <gtest/gtest.h>

#include <sstream>

std::string UnscrambledFile(const std::string& path)
{
    battsim::ModelFileBytes file = battsim::ReadModelFile(path);
    EXPECT_TRUE(file.refusal.empty()) << file.refusal;
    battsim::ScrambleBuffer(reinterpret_cast<unsigned char*>(file.bytes.data()), file.bytes.size());
    return file.bytes;
}

std::vector<std::string> CardLines(const std::string& text)
{
    std::vector<std::string> cards;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // With the CR gone, CR LF files compare equal to LF ones.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] != '*')
            cards.push_back(line);
    }
    return cards;
}
