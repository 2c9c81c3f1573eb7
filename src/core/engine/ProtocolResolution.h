#pragma once

#include "ProtocolText.h"

#include <optional>
#include <string>
#include <vector>

namespace battsim {

// What a resolved step holds the cell at.
enum class ResolvedSourceKind {
    Current,    // A; Rest is a current of 0
    Power,      // W
    Resistance, // ohm across the cell, which discharges it
    Voltage,    // V held at the cell's terminals
};

// What ends a resolved step before its duration.
enum class ResolvedEndKind {
    VoltageFallsTo, // a discharge: the terminal voltage falls to the value (V)
    VoltageRisesTo, // a charge: the terminal voltage rises to the value (V)
    CurrentFallsTo, // a hold: the magnitude of the current falls to the value (A)
};

struct ResolvedEnd
{
    ResolvedEndKind kind = ResolvedEndKind::VoltageFallsTo;
    double value = 0.0;
};

// A written step for one cell: C-rates brought to amps, the direction in
// the sign, a duration always.
struct ResolvedStep
{
    ResolvedSourceKind source = ResolvedSourceKind::Current;
    // A current or a power is positive when the cell delivers it
    // (Discharge) and negative when it takes it (Charge); a resistance is
    // positive; a voltage is the one held.
    double value = 0.0;
    // The step's "for", or its default bound (see ProtocolDefaultBound)
    // when it gives only "until": it then ends on its duration when its
    // condition does not come.
    double durationSeconds = 0.0;
    bool durationWritten = false;
    std::optional<ResolvedEnd> end;
    std::optional<double> periodSeconds;
};

// How long a step that gives only "until" may last, in seconds: for a
// current, twice the time it takes to move the charge of 1C for an hour
// (2 h at 1C, 40 h at C/20), and at least 1 hour; for a hold, a power or a
// resistance, whose current is not known beforehand, 24 hours.
// `oneCAmps` is the cell's 1C current, above 0.
double ProtocolDefaultBound(const ResolvedStep& step, double oneCAmps);

// The same in a sentence, for the grammar's help text.
std::string ProtocolDefaultBoundText();

// The protocol's written steps for a cell whose 1C current is `oneCAmps`:
// one resolved step for each of Protocol::steps, in the same order (an
// ExpandedStep's writtenStep indexes both). False with `refusal`, and
// `steps` left as it was, when the protocol needs 1C (a C-rate, or the
// default bound of a current step that gives only "until") and `oneCAmps`
// is not a number above 0.
bool ResolveProtocol(const Protocol& protocol, double oneCAmps, std::vector<ResolvedStep>* steps,
                     std::string* refusal);

} // namespace battsim
