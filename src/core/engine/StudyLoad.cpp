#include "StudyLoad.h"

#include <charconv>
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
    case LoadKind::Voltage:
        return "V";
    }
    return "";
}

std::string SpiceNumber(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

std::string ExactNumber(double value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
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
    case LoadKind::Voltage:
        return "bload aa 0 I = (v(aa) - " + value + ")/" + SpiceNumber(kHoldOhms) + "\n";
    }
    return {};
}

} // namespace battsim
