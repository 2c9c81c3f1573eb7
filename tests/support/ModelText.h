#pragma once

#include <string>
#include <vector>

// The text of a scrambled model file (read as the engine reads model files;
// a refused file is a test failure).
std::string UnscrambledFile(const std::string& path);

// The lines of a SPICE text that the simulator reads: no comments, no blank
// lines, carriage returns dropped.
std::vector<std::string> CardLines(const std::string& text);
