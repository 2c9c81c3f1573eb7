#include "SteppedLoad.h"

namespace battsim {

namespace {

// The node each term's source drives: its name without the leading "v".
std::string NodeOf(const LoadTerm& term)
{
    return std::string(term.source + 1);
}

} // namespace

LoadTerms TermsOf(const StudyLoad& load)
{
    LoadTerms terms{LoadTerm{"vlamps", 0.0}, LoadTerm{"vlsiemens", 0.0}, LoadTerm{"vlvolts", 0.0},
                    LoadTerm{"vlwatts", 0.0}};
    switch (load.kind) {
    case LoadKind::Current:
        terms[0].value = load.value;
        break;
    case LoadKind::Resistance:
        terms[1].value = 1.0 / load.value;
        break;
    case LoadKind::Voltage:
        terms[1].value = 1.0 / kHoldOhms;
        terms[2].value = load.value;
        break;
    case LoadKind::Power:
        terms[3].value = load.value;
        break;
    }
    return terms;
}

std::string SteppedLoadCards(const LoadSequence& sequence, double floorVolts)
{
    const LoadTerms terms = TermsOf(sequence.FirstLoad());
    std::string cards;
    for (const LoadTerm& term : terms)
        cards += std::string(term.source) + " " + NodeOf(term) + " 0 dc " + SpiceNumber(term.value) + "\n";
    const std::string amps = "v(" + NodeOf(terms[0]) + ")";
    const std::string siemens = "v(" + NodeOf(terms[1]) + ")";
    const std::string volts = "v(" + NodeOf(terms[2]) + ")";
    const std::string watts = "v(" + NodeOf(terms[3]) + ")";
    // The ramp's corners are breakpoints of the simulator, so that it
    // takes a point at the ramp's end (min(time, 1) would have it step
    // across the corner and take a little less or more charge than the
    // ramp's half second).
    cards += "vlramp lramp 0 pwl(0 0 1 1)\n";
    cards += "bload aa 0 I = v(lramp)*(" + amps + " + " + siemens + "*(v(aa) - " + volts + ") + " + watts
        + "/max(v(aa), " + SpiceNumber(floorVolts) + "))\n";
    return cards;
}

} // namespace battsim
