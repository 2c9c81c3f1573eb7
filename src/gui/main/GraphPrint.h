#pragma once

#include <functional>

class CCWGraph;
class QPrinter;
class QScreen;
class QWidget;

// Who answers the print dialog: a test or another front end (false for
// Cancel), or (empty) the user.
using PrinterChooser = std::function<bool(QPrinter&)>;

// Runs `work` with the graph in print colours (white background and plot
// area, no frame), then puts its own colours back.
void WithPrintColors(CCWGraph& graph, const std::function<void()>& work);

// Asks for a printer (through `chooser` when there is one, else the print
// dialog, which offers printing to a file when no printer is installed) and
// prints the graph on it as "test run": the graph's screen size scaled to
// the page's printable width, in print colours. False when cancelled.
bool PrintGraph(QWidget* parent, CCWGraph& graph, const PrinterChooser& chooser);
