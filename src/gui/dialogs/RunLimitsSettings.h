#pragma once

#include "RunLimits.h"

// The run limits the user set under Analysis > Run limits, kept in the
// user's settings (QSettings of "Vantellaris"/"battsim", group RunLimits:
// memory, output and quiet, in the forms the dialog takes: "8G", "500M",
// "120", "none"). A missing or unreadable value is the default; the
// messages of a run that reaches one point to Analysis > Run limits.
battsim::RunLimits LoadRunLimits();

// Keeps `limits`; a value equal to its default is removed, so that the
// default (half the physical memory) follows the machine.
void SaveRunLimits(const battsim::RunLimits& limits);
