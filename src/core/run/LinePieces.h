#pragma once

#include <string>
#include <vector>

namespace battsim {

// The lines of `text`, each cut further at its carriage returns (the
// simulator rewrites its progress with them), in order. An empty line
// stays as an empty string, so the index of a line without carriage
// returns is its line number less one; a piece ending a line in a carriage
// return gives no empty piece after it.
std::vector<std::string> LinePieces(const std::string& text);

} // namespace battsim
