#include "LoadTerms.h"

#include <algorithm>

namespace battsim {

namespace {

// The node each term's source drives: its name without the leading "v".
std::string NodeOf(const char* source)
{
    return std::string(source + 1);
}

// The ramp and the load source over the four terms.
std::string LoadSourceCards(const LoadTerms& terms, double floorVolts)
{
    const auto term = [&terms](std::size_t i) { return "v(" + NodeOf(terms[i].source) + ")"; };
    return "vlramp lramp 0 pwl(0 0 1 1)\n"
           "bload aa 0 I = v(lramp)*("
        + term(0) + " + " + term(1) + "*(v(aa) - " + term(2) + ") + " + term(3) + "/max(v(aa), "
        + SpiceNumber(floorVolts) + "))\n";
}

// Half the width of the edge at a step's end: narrow beside any step, so
// that a step keeps its value over nearly all of it.
double EdgeHalfWidth(const LoadSequence& sequence)
{
    double shortest = sequence.steps.front().durationSeconds;
    for (const LoadStep& step : sequence.steps)
        shortest = std::min(shortest, step.durationSeconds);
    return std::min(0.5e-3, shortest / 8.0);
}

// The card of term `index` over the sequence's steps: a constant when no
// step changes it, else piecewise linear with one edge per change, a
// change to a line of its own.
std::string TimedTermCard(const LoadSequence& sequence, std::size_t index, double half)
{
    const char* source = TermsOf(sequence.steps.front().source)[index].source;
    double value = TermsOf(sequence.steps.front().source)[index].value;
    std::string corners;
    double end = 0.0;
    for (std::size_t i = 0; i + 1 < sequence.steps.size(); ++i) {
        end += sequence.steps[i].durationSeconds;
        const double next = TermsOf(sequence.steps[i + 1].source)[index].value;
        if (next != value) {
            corners += "+ " + SpiceNumber(end - half) + " " + SpiceNumber(value) + " " + SpiceNumber(end + half) + " "
                + SpiceNumber(next) + "\n";
        }
        value = next;
    }
    const std::string first = SpiceNumber(TermsOf(sequence.steps.front().source)[index].value);
    if (corners.empty())
        return std::string(source) + " " + NodeOf(source) + " 0 dc " + first + "\n";
    return std::string(source) + " " + NodeOf(source) + " 0 pwl(0 " + first + "\n" + corners + "+ )\n";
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
        cards += std::string(term.source) + " " + NodeOf(term.source) + " 0 dc " + SpiceNumber(term.value) + "\n";
    return cards + LoadSourceCards(terms, floorVolts);
}

std::string TimedLoadCards(const LoadSequence& sequence, double floorVolts)
{
    const double half = EdgeHalfWidth(sequence);
    std::string cards;
    for (std::size_t i = 0; i < std::tuple_size_v<LoadTerms>; ++i)
        cards += TimedTermCard(sequence, i, half);
    return cards + LoadSourceCards(TermsOf(sequence.FirstLoad()), floorVolts);
}

} // namespace battsim
