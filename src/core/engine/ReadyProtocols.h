#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace battsim {

// Protocols the editor offers ready made, by name ("CC-CV charge"): their
// currents are C-rates, their voltages the cell's own, the voltage of a
// full cell (`fullVolts`, a model's EMAX) and of an empty one
// (`emptyVolts`, its EMIN).
std::vector<std::string> ReadyProtocolNames();

// The protocol's text; empty for a name that is not one of
// ReadyProtocolNames().
std::string ReadyProtocolText(std::string_view name, double fullVolts, double emptyVolts);

} // namespace battsim
