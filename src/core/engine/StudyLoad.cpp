#include "StudyLoad.h"

#include <cstdio>

namespace battsim {

const char* LoadUnit(LoadKind kind)
{
    switch (kind) {
    case LoadKind::Current:
        return "A";
    case LoadKind::Power:
        return "W";
    case LoadKind::Resistance:
        return "ohm";
    }
    return "";
}

std::string SpiceNumber(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

std::string LoadCards(const StudyLoad& load, double floorVolts)
{
    const std::string value = SpiceNumber(load.value);
    switch (load.kind) {
    case LoadKind::Current:
        return "iload aa 0 pulse(0 " + value + " 0 1)\n";
    case LoadKind::Power:
        // Ramped in: at full power from the start the operating point may
        // settle on the low-voltage solution of P = v*i.
        return "bload aa 0 I = min(time, 1)*" + value + "/max(v(aa), " + SpiceNumber(floorVolts) + ")\n";
    case LoadKind::Resistance:
        // The resistor goes through the model's own switch, closed over
        // the first second, as the basic constant-load analysis does.
        return "rload aa mid " + value + "\n"
               "xsw mid 0 dum 0 sw1\n"
               "vcont dum 0 pulse(0 1 0 1)\n";
    }
    return {};
}

} // namespace battsim
