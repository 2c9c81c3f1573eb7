#pragma once

#include "ProtocolStep.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace battsim {

// A battery test protocol as text: one step a line (see ParseProtocolStep),
// blocks that repeat steps, and an end for the whole protocol.
//
//   # Three cycles to see the capacity fade.
//   Until 80 % capacity
//   Charge at C/2 until 4.2 V
//   Repeat 3 times:
//       Discharge at 1C until 3.0 V     # the first cycle's capacity is 100 %
//       Rest for 30 minutes
//       Charge at C/2 until 4.2 V
//       Hold at 4.2 V until C/20
//   End
//
// Blocks: "Repeat N times:" (N a whole number from 1 to kMostRepeats)
// runs the lines down to its "End" N times. A block may hold one more
// block; a third level is refused.
//
// Cycles: each pass of a top-level block is a cycle, and a block inside it
// repeats steps within that cycle. The steps before, between and after the
// top-level blocks make a cycle of their own, one cycle for each run of
// consecutive steps. Cycles are numbered in order from 0; a protocol
// without a block is cycle 0 alone.
//
// The capacity end: "Until P % capacity" (or "P% capacity"), on a line of
// its own outside the blocks, anywhere; at most one, with P above 0 and at
// most 100. The protocol ends after the first cycle whose discharge
// capacity (the charge the cell delivers during it) is below P % of that of
// the first cycle that delivers charge (see CCapacityEndWatch).
//
// A "#" starts a comment that runs to the end of its line; blank lines,
// letter case and blanks between words do not matter.

// One entry of a sequence: a written step, or a Repeat block of entries.
struct ProtocolItem
{
    bool isBlock = false;
    std::size_t step = 0;           // a step's index in Protocol::steps
    int repeatCount = 1;            // a block's number of passes
    int line = 0;                   // a block's Repeat line (a step's line is its step's)
    std::vector<ProtocolItem> items; // a block's entries, in order
};

struct ProtocolCapacityEnd
{
    double percent = 0.0; // above 0 and at most 100
    int line = 0;
};

struct Protocol
{
    std::vector<ProtocolStep> steps; // every step line, in the order written
    std::vector<ProtocolItem> items; // the top-level sequence
    std::optional<ProtocolCapacityEnd> capacityEnd;
};

// A line that cannot be read. `line` is from 1, or 0 for the protocol as a
// whole (it has no steps); `text` is the whole message, line included:
// "Line 3: \"Dischrage at 1C\" — expected Discharge, Charge, Hold, Rest,
// Repeat or End".
struct ProtocolProblem
{
    int line = 0;
    std::string text;
};

// The bounds of a protocol: its lines (comments and blank lines counted),
// the bytes of one line, a block's passes and the steps it runs once its
// blocks are expanded.
inline constexpr std::size_t kMostProtocolLines = 10000;
inline constexpr std::size_t kMostProtocolLineBytes = 1000;
inline constexpr int kMostRepeats = 10000;
inline constexpr std::size_t kMostExpandedSteps = 1000000;

// Reads a protocol's text. False with `problems` holding one problem for
// each line that cannot be read, in line order, and for each block left
// open at the end; `protocol` is then left as it was. True with `problems`
// empty when every line reads and the protocol has at least one step and
// runs at most kMostExpandedSteps. Lines past kMostProtocolLines are not
// read: the first of them is a problem.
bool ParseProtocol(std::string_view text, Protocol* protocol, std::vector<ProtocolProblem>* problems);

// The grammar in a few lines, for the protocol editor's help and
// battsim-cli --help: the steps, their ends and period, the blocks and
// cycles, the capacity end, the default bound of a step that gives only
// "until" (see ProtocolDefaultBound) and the limits.
std::string DescribeProtocolGrammar();

} // namespace battsim
