#pragma once

#include "ProtocolText.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace battsim {

// A step as the protocol runs it, its blocks' passes laid out one after
// the other.
struct ExpandedStep
{
    std::size_t writtenStep = 0; // its step's index in Protocol::steps
    std::size_t cycle = 0;       // from 0 (see ProtocolText.h for what a cycle is)
    std::size_t stepInCycle = 0; // from 0 at each cycle's first step
};

// How many steps the protocol runs with its blocks expanded, every pass
// counted; the largest std::uint64_t when the count goes beyond it.
std::uint64_t CountExpandedSteps(const Protocol& protocol);
// The same for one entry: 1 for a step, its entries' steps times its passes
// for a block.
std::uint64_t CountExpandedSteps(const ProtocolItem& item);

// The protocol's steps in the order they run, each with its cycle and its
// number within that cycle. False with `refusal` when the protocol has no
// step, runs more than kMostExpandedSteps, has a block of no pass or of no
// entry, or refers to a step it does not have (ParseProtocol gives none of
// these); `steps` is then left as it was.
bool ExpandProtocol(const Protocol& protocol, std::vector<ExpandedStep>* steps, std::string* refusal);

} // namespace battsim
