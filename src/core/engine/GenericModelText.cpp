/*
 * Writes the two text files of a built cell: a fixed SPICE-style battery sub-circuit and its
 * parameter file. GenericCircuitText adds a heading line with the file name to the circuit body.
 * GenericParameterText writes a header on the model form, the origin lines as comments, the six
 * constants and SDRATE as .param lines, then the numerical limits and the sw1 switch. The circuit
 * reads every value by name in braces (E0, KPOL, AEXP, BEXP, RINT, QMAX, SDRATE, SOCEPS, SOCMIN,
 * SEMPTY, VEPS, GHOLD). The parameter names written here must therefore match those in
 * kCircuitBody.
 */
#include "GenericModelText.h"

#include "NumberText.h"

namespace battsim {

namespace {

// The circuit of the generic model, after its first line. The netlist
// includes it as it includes every model's plain copy: one `battery`
// sub-circuit with the nodes pos and neg.
constexpr std::string_view kCircuitBody = R"(*
* Generic battery model, in the closed form of O. Tremblay, L.-A. Dessaint
* and A.-I. Dekkiche, "A generic battery model for the dynamic simulation
* of hybrid electric vehicles", IEEE VPPC 2007, for both directions of the
* current:
*   E    = E0 - K*Q/(Q - it) + A*exp(-B*it)     (no-load voltage)
*   Vbat = E - R*i
* with it the charge taken from the cell [Ah], Q its maximum capacity [Ah],
* i the cell current (positive on discharge, negative on charge). E depends
* on the charge taken only, so it is continuous when the current changes
* sign; the terminal voltage steps by R times the change of current. The
* constants are in the parameter file, which is included after this file.
*
* How the circuit is built:
*  - the state of charge SOC = 1 - it/Q is a 1 F capacitor to ground fed by
*    a B-source current equal to dSOC/dt; so Q/(Q - it) = 1/SOC. The feed is
*    on only for time > 0; during the operating point a conductance GHOLD
*    holds SOC at 1, so the cell starts full whatever the netlist forces on
*    its terminals.
*  - SOC stays within [0, 1]: near empty the discharge stops being
*    integrated, near full the charge stops (a full cell takes no more
*    charge), over the last SOCEPS of the range.
*  - self-discharge: a leak term -SOC*SDRATE/2592000 in dSOC/dt
*    (2592000 s = 30 days), on for time > 0 as the rest of the feed. At
*    rest SOC decays as exp(-SDRATE*t/30 days), time constant
*    tau = 2592000/SDRATE s: the cell loses SDRATE of its present charge
*    per 30 days. SDRATE is in the parameter file; 0 takes the leak away.
*  - 1/SOC is limited to 1/SOCMIN; below SEMPTY the terminal voltage is
*    brought down to 0 V, and it is never negative (smooth max with 0,
*    width VEPS): an empty cell delivers 0 V instead of minus infinity.
*
* Nodes: pos (positive terminal), neg (negative terminal).
.subckt battery pos neg
* current sense: i(Vi) > 0 while the cell delivers current (discharge)
Vi pint pos 0

* state of charge
Csoc soc 0 1
Bsoc 0 soc I = (time > 0) ? -(max(i(Vi), 0)*min(1, v(sc)/{SOCEPS}) + min(i(Vi), 0)*min(1, (1 - v(sc))/{SOCEPS}))/(3600*{QMAX}) - v(sc)*{SDRATE}/2592000 : 0
Bsoch soc 0 I = (time > 0) ? 0 : {GHOLD}*(v(soc) - 1)
Bsc sc 0 V = min(max(v(soc), 0), 1)

* no-load voltage E, with it = QMAX*(1 - SOC)
Be e 0 V = {E0} - {KPOL}/max(v(sc), {SOCMIN}) + {AEXP}*exp(-{BEXP}*{QMAX}*(1 - v(sc)))

* terminal voltage E - R*i, faded to 0 when empty
Bvt vt 0 V = min(1, v(sc)/{SEMPTY})*(v(e) - {RINT}*i(Vi))
Bt pint neg V = 0.5*(v(vt) + sqrt(v(vt)*v(vt) + {VEPS}*{VEPS}))
.ends battery
)";

// The numerical limits of the circuit and the switch, after the constants.
constexpr std::string_view kParameterTail = R"(
* numerical limits (see the circuit file): SOC band where charge/discharge
* stops, smallest SOC used in K*Q/(Q - it), SOC below which the terminal
* voltage goes to 0, smoothing of the 0 V floor [V], conductance holding
* SOC during the operating point [S]
.param SOCEPS = 1e-3
.param SOCMIN = 1e-3
.param SEMPTY = 5e-3
.param VEPS = 1e-3
.param GHOLD = 1e3

* sw1: voltage-controlled switch, nodes: switched +, switched -,
* control +, control -. Conductance goes smoothly (log scale) from 1e-10 S
* (10 Gohm) at a control voltage of 0 V to 1e4 S (0.1 mohm) at 1 V.
.subckt sw1 a b cp cn
Bsw a b I = v(a, b)*pow(10, -10 + 14*min(max(v(cp, cn), 0), 1))
.ends sw1
)";

} // namespace

std::string GenericCircuitText(std::string_view fileName)
{
    // The heading is a comment line, and the body carries on with its own "*" lines.
    std::string text = "* " + std::string(fileName) + " - circuit of a cell built by battsim on the generic model\n";
    text += kCircuitBody;
    return text;
}

std::string GenericParameterText(std::string_view fileName, const GenericConstants& c, double selfDischarge,
                                 const std::vector<std::string>& origin)
{
    // The header is built of comment lines only, so it adds no statement before the constants.
    std::string text = "* " + std::string(fileName) + " - parameters of a cell built by battsim\n*\n";
    text += "* Model form: the 2007 closed form of the generic battery model\n"
            "* (Tremblay, Dessaint, Dekkiche, IEEE VPPC 2007), K in volts:\n"
            "*   E = E0 - K*Q/(Q - it) + A*exp(-B*it),  V = E - R*i\n"
            "* for discharge (i > 0) and charge (i < 0) alike. These constants belong\n"
            "* to this form only: the 2009 form's constants differ (its K is in V/Ah).\n*\n";
    // Each origin line becomes one comment line, so an origin string holding a newline would leave
    // its remainder uncommented.
    for (const std::string& line : origin)
        text += "* " + line + "\n";
    text += "\n* model constants: E0, KPOL (K) and AEXP (A) in V, BEXP (B) in 1/Ah, RINT (R) in ohm,\n* QMAX (Q) in Ah\n";
    // Maps the struct's fields to the parameter names the circuit reads, in the order E0, K, A, B,
    // R, Q.
    const struct
    {
        const char* name;
        double value;
    } constants[] = {
        {"E0", c.e0}, {"KPOL", c.k}, {"AEXP", c.a}, {"BEXP", c.b}, {"RINT", c.r}, {"QMAX", c.q},
    };
    for (const auto& constant : constants)
        text += ".param " + std::string(constant.name) + " = " + FormatExact(constant.value) + "\n";
    text += "\n* self-discharge rate: the share of its present charge the cell loses per\n"
            "* 30 days at rest (SOC decays as exp(-SDRATE*t/30 days)); 0 for none\n";
    // The circuit divides SDRATE by 2592000 s, the same 30 days as kSelfDischargeMonth. A value of
    // 0 removes the leak term.
    text += ".param SDRATE = " + FormatExact(selfDischarge) + "\n";
    // The fixed limits and the sw1 sub-circuit come last, after the cell's own values.
    text += kParameterTail;
    return text;
}

} // namespace battsim
