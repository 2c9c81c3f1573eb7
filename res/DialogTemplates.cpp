/*
 * Holds the fixed layout of each dialog and looks one up by its number. A layout has a caption, a
 * size in dialog units, a font and a list of controls in creation and tab order. Each control
 * gives its id (-1 when no code addresses it), kind, text, x, y, width, height, flags and, where
 * needed, a name for assistive technology. The tables are namespace-scope constants, so the
 * references that GetDialogTemplate returns stay valid for the whole run.
 */
#include "DialogTemplates.h"

#include <stdexcept>

namespace battsim {

namespace {

using K = ControlKind;

// The icon's text is a resource path, not a caption. OK is the only control with an id (1). The
// labels and the icon keep -1 because no code looks them up.
const DialogTemplate kAbout{
    IDD_ABOUTBOX, "About Vantellaris Battery Simulator", 235, 140, "MS Sans Serif", 8,
    {
        {-1, K::Icon, ":/art/icon128.svg", 7, 7, 20, 23, CF_NONE},
        {-1, K::Label, "Vantellaris Battery Simulator", 30, 10, 141, 8, CF_NOPREFIX},
        {1, K::DefPushButton, "OK", 178, 7, 50, 14, CF_NONE},
        {-1, K::CenteredLabel, "VANTELLARIS DIGITIZES YOUR BATTERY !", 7, 66, 221, 8, CF_NONE},
        {-1, K::CenteredLabel, "Toward 21th century battery specification && standartization !", 36, 96, 162, 37, CF_NONE},
    }};

// Four command buttons, 1011 to 1014, sit in the left column inside the lower group box. That box
// runs from x 5 to 101 and y 140 to 284, and the buttons run from x 11 to 94, so they fit inside
// it. The progress bar 1017 and its label 1018 start hidden, and "Load sequence" and the stop
// button 1019 start disabled. Code that shows or enables them during a run must use these ids. The
// stop button is listed last, so it comes last in the tab order. The graph 1015 takes the right
// part of the 515 by 300 dialog.
const DialogTemplate kSimulator{
    IDD_SIMULATOR, "Vantellaris battery simulator 1.00", 515, 300, "Arial", 8,
    {
        {1011, K::PushButton, "&Select battery", 11, 153, 83, 14, CF_NONE},
        {1012, K::PushButton, "&Load sequence", 11, 173, 83, 14, CF_DISABLED},
        {1013, K::DefPushButton, "&Simulate", 11, 196, 83, 34, CF_NONE},
        {1014, K::PushButton, "&Real time demo", 11, 239, 83, 34, CF_NONE},
        {-1, K::Picture, ":/art/bitmap135.svg", 11, 9, 109, 20, CF_NATURALSIZE},
        {-1, K::Picture, ":/art/bitmap139.svg", 217, 9, 280, 48, CF_SUNKEN},
        {1016, K::HScrollBar, "", 217, 57, 280, 10, CF_NONE, "Analysis chain scroll bar"},
        {1017, K::ProgressBar, "Progress1", 12, 122, 73, 10, CF_BORDER | CF_HIDDEN, "Simulation progress"},
        {1018, K::CenteredLabel, "Simulation going on...", 12, 107, 72, 10, CF_BORDER | CF_HIDDEN},
        {-1, K::GroupBox, "", 5, 140, 96, 144, CF_NONE},
        {-1, K::GroupBox, "", 5, 0, 498, 74, CF_NONE},
        {1015, K::Graph, "", 105, 81, 404, 216, CF_NONE, "Battery voltage against time"},
        // Added beside the progress indicator: ends a run under way.
        {1019, K::PushButton, "St&op simulation", 12, 86, 73, 14, CF_DISABLED},
    }};

// Each edit field is listed just before the label at the same y to its left, and that label names
// it. The ids are not in order (1014, 1005, 1006, 1007), so code must look each field up by its
// own number. Run Analysis and Cancel use ids 1 and 2.
const DialogTemplate kConstantLoad{
    IDD_CONSTANT_LOAD, "Constant Load Analysis", 271, 156, "MS Sans Serif", 8,
    {
        {1, K::DefPushButton, "&Run Analysis", 123, 114, 50, 14, CF_NONE},
        {2, K::PushButton, "Cancel", 180, 114, 50, 14, CF_NONE},
        {-1, K::Picture, ":/art/bitmap137.svg", 7, 18, 103, 132, CF_NONE},
        {-1, K::Label, "Circuit of analysis", 7, 7, 103, 8, CF_NONE},
        {1014, K::Edit, "", 193, 19, 61, 13, CF_BORDER},
        {-1, K::Label, "Resistor's value (Ohm)", 113, 19, 79, 8, CF_NONE},
        {1005, K::Edit, "", 193, 40, 61, 13, CF_BORDER},
        {-1, K::Label, "Battery's voltage (V)", 113, 40, 68, 8, CF_NONE},
        {1006, K::Edit, "", 193, 62, 61, 13, CF_BORDER},
        {-1, K::Label, "Duration of analysis (hr)", 113, 62, 79, 8, CF_NONE},
        {1007, K::Edit, "", 193, 85, 61, 13, CF_BORDER},
        {-1, K::Label, "Time step (s)", 113, 85, 59, 8, CF_NONE},
    }};

// The list box 1000 holds the models. New, Edit and Delete take ids 3, 4 and 5, after OK (1) and
// Cancel (2), and their y steps of 20 put them in one column below Cancel.
const DialogTemplate kModelSelect{
    IDD_MODEL_SELECT, "Battary model selection", 252, 138, "Arial", 8,
    {
        {1, K::DefPushButton, "OK", 187, 7, 58, 14, CF_NONE},
        {2, K::PushButton, "Cancel", 187, 24, 58, 14, CF_NONE},
        {1000, K::ListBox, "", 7, 16, 167, 115, CF_BORDER},
        {-1, K::Label, "Battary models list:", 7, 7, 144, 8, CF_NONE},
        {3, K::PushButton, "&New model...", 187, 54, 58, 14, CF_NONE},
        {4, K::PushButton, "&Edit model...", 187, 74, 58, 14, CF_NONE},
        {5, K::PushButton, "&Delete model...", 187, 94, 58, 14, CF_NONE},
    }};

// The three number fields below "Output" are additions, and below them the
// optional capacity, mass and simulator compatibility; OK and Cancel move
// below them.
const DialogTemplate kModelEdit{
    IDD_MODEL_EDIT, "Add New Battery", 282, 209, "Arial", 8,
    {
        {1, K::DefPushButton, "OK", 172, 188, 50, 14, CF_NONE},
        {2, K::PushButton, "Cancel", 225, 188, 50, 14, CF_NONE},
        {-1, K::Label, "Name", 7, 7, 43, 12, CF_NONE},
        {1003, K::Edit, "", 55, 7, 193, 12, CF_BORDER},
        {-1, K::Label, "Description", 7, 23, 43, 12, CF_NONE},
        {1004, K::Edit, "", 55, 23, 193, 12, CF_BORDER},
        {-1, K::Label, "Circuit", 7, 40, 43, 12, CF_NONE},
        {1006, K::Edit, "", 55, 40, 193, 12, CF_BORDER},
        {-1, K::Label, "Parameters", 7, 56, 43, 12, CF_NONE},
        {1007, K::Edit, "", 55, 56, 193, 12, CF_BORDER},
        {-1, K::Label, "Output", 7, 72, 43, 12, CF_NONE},
        {1008, K::Edit, "", 55, 72, 193, 12, CF_BORDER},
        {1010, K::PushButton, "...", 252, 40, 23, 12, CF_NONE, "Choose the circuit file"},
        {1011, K::PushButton, "...", 252, 56, 23, 12, CF_NONE, "Choose the parameter file"},
        {1012, K::PushButton, "...", 252, 72, 23, 12, CF_NONE, "Choose the output file"},
        {-1, K::Label, "Rated current (A)", 7, 90, 80, 12, CF_NONE},
        {1020, K::Edit, "", 90, 90, 70, 12, CF_BORDER},
        {-1, K::Label, "Maximum voltage (V)", 7, 106, 80, 12, CF_NONE},
        {1021, K::Edit, "", 90, 106, 70, 12, CF_BORDER},
        {-1, K::Label, "Minimum voltage (V)", 7, 122, 80, 12, CF_NONE},
        {1022, K::Edit, "", 90, 122, 70, 12, CF_BORDER},
        {-1, K::Label, "Capacity (Ah)", 7, 138, 80, 12, CF_NONE},
        {1023, K::Edit, "", 90, 138, 70, 12, CF_BORDER},
        {-1, K::Label, "Mass (kg)", 7, 154, 80, 12, CF_NONE},
        {1024, K::Edit, "", 90, 154, 70, 12, CF_BORDER},
        {-1, K::Label, "Compatibility", 7, 170, 80, 12, CF_NONE},
        {1025, K::Edit, "", 90, 170, 70, 12, CF_BORDER},
        {-1, K::Label, "optional", 165, 138, 110, 12, CF_NONE},
        {-1, K::Label, "optional", 165, 154, 110, 12, CF_NONE},
        {-1, K::Label, "lt, ps, lta ...; empty: ngspice", 165, 170, 110, 12, CF_NONE},
    }};

// Keeps the constant-load layout and its ids 1005 to 1007 for voltage, duration and step. Only the
// first field differs: 1004 holds the current, and the circuit art is a different picture.
const DialogTemplate kConstantCurrent{
    IDD_CONSTANT_CURRENT, "Constant Current Analysis", 271, 156, "MS Sans Serif", 8,
    {
        {1, K::DefPushButton, "&Run Analysis", 123, 114, 50, 14, CF_NONE},
        {2, K::PushButton, "Cancel", 180, 114, 50, 14, CF_NONE},
        {-1, K::Picture, ":/art/bitmap136.svg", 7, 17, 103, 132, CF_NONE},
        {-1, K::Label, "Circuit of analysis", 7, 7, 103, 8, CF_NONE},
        {1004, K::Edit, "", 193, 19, 61, 13, CF_BORDER},
        {-1, K::Label, "Current's value (A)", 113, 19, 62, 8, CF_NONE},
        {1005, K::Edit, "", 193, 40, 61, 13, CF_BORDER},
        {-1, K::Label, "Battery's voltage (V)", 113, 40, 68, 8, CF_NONE},
        {1006, K::Edit, "", 193, 62, 61, 13, CF_BORDER},
        {-1, K::Label, "Duration of analysis (hr)", 113, 62, 79, 8, CF_NONE},
        {1007, K::Edit, "", 193, 85, 61, 13, CF_BORDER},
        {-1, K::Label, "Time step (s)", 113, 85, 58, 8, CF_NONE},
    }};

// Has ten time and current rows, 16 units apart, from y 27 to 171. Row 1 uses ids 1002 and 1003.
// Rows 2 to 10 use consecutive pairs from 1029, so row k has time id 1029 + 2(k - 2) and current
// id one more. For example, row 5 has 1035 and 1036. Every row edit carries its own name, because
// the "Time (s)" and "Current (A)" headings sit above the columns, not beside the fields. Voltage,
// duration and step move to the lower left, so the dialog is 227 units tall.
const DialogTemplate kVariableCurrent{
    IDD_VARIABLE_CURRENT, "Constant Puls Analysis", 271, 227, "MS Sans Serif", 8,
    {
        {1, K::DefPushButton, "&Run Analysis", 154, 199, 50, 14, CF_NONE},
        {2, K::PushButton, "Cancel", 211, 199, 50, 14, CF_NONE},
        {-1, K::Picture, ":/art/bitmap137.svg", 5, 17, 52, 66, CF_NONE},
        {-1, K::Label, "Circuit of analysis", 7, 7, 103, 8, CF_NONE},
        {1005, K::Edit, "", 85, 155, 61, 13, CF_BORDER},
        {-1, K::Label, "Battery's voltage (V)", 5, 155, 68, 8, CF_NONE},
        {1006, K::Edit, "", 85, 177, 61, 13, CF_BORDER},
        {-1, K::Label, "Duration of analysis (hr)", 5, 177, 79, 8, CF_NONE},
        {1007, K::Edit, "", 85, 199, 61, 13, CF_BORDER},
        {-1, K::Label, "Time step (s)", 5, 199, 60, 8, CF_NONE},
        {1002, K::Edit, "", 179, 27, 33, 12, CF_BORDER, "Time (s) 1"},
        {1003, K::Edit, "", 221, 27, 34, 12, CF_BORDER, "Current (A) 1"},
        {-1, K::Label, "Time (s)", 179, 13, 36, 8, CF_NONE},
        {-1, K::Label, "Current (A)", 220, 13, 45, 9, CF_NONE},
        {-1, K::Label,
         "Variable current is defined by a number of time-current points. Current value between the points is lineary interpolated.",
         118, 16, 54, 79, CF_NONE},
        {1029, K::Edit, "", 179, 43, 33, 12, CF_BORDER, "Time (s) 2"},
        {1030, K::Edit, "", 221, 43, 34, 12, CF_BORDER, "Current (A) 2"},
        {1031, K::Edit, "", 179, 59, 33, 12, CF_BORDER, "Time (s) 3"},
        {1032, K::Edit, "", 221, 59, 34, 12, CF_BORDER, "Current (A) 3"},
        {1033, K::Edit, "", 179, 75, 33, 12, CF_BORDER, "Time (s) 4"},
        {1034, K::Edit, "", 221, 75, 34, 12, CF_BORDER, "Current (A) 4"},
        {1035, K::Edit, "", 179, 91, 33, 12, CF_BORDER, "Time (s) 5"},
        {1036, K::Edit, "", 221, 91, 34, 12, CF_BORDER, "Current (A) 5"},
        {1037, K::Edit, "", 179, 107, 33, 12, CF_BORDER, "Time (s) 6"},
        {1038, K::Edit, "", 221, 107, 34, 12, CF_BORDER, "Current (A) 6"},
        {1039, K::Edit, "", 179, 123, 33, 12, CF_BORDER, "Time (s) 7"},
        {1040, K::Edit, "", 221, 123, 34, 12, CF_BORDER, "Current (A) 7"},
        {1041, K::Edit, "", 179, 139, 33, 12, CF_BORDER, "Time (s) 8"},
        {1042, K::Edit, "", 221, 139, 34, 12, CF_BORDER, "Current (A) 8"},
        {1043, K::Edit, "", 179, 155, 33, 12, CF_BORDER, "Time (s) 9"},
        {1044, K::Edit, "", 221, 155, 34, 12, CF_BORDER, "Current (A) 9"},
        {1045, K::Edit, "", 179, 171, 33, 12, CF_BORDER, "Time (s) 10"},
        {1046, K::Edit, "", 221, 171, 34, 12, CF_BORDER, "Current (A) 10"},
    }};

} // namespace

// Finds a dialog by a linear search over the seven tables. No two tables share a number, so the
// order of the search does not matter.
const DialogTemplate& GetDialogTemplate(int number)
{
    for (const DialogTemplate* dialog :
         {&kAbout, &kSimulator, &kConstantLoad, &kModelSelect, &kModelEdit, &kConstantCurrent, &kVariableCurrent}) {
        if (dialog->number == number)
            return *dialog;
    }
    // An unlisted number, such as 101, raises std::out_of_range with the message "no dialog
    // template 101". No empty template is returned.
    throw std::out_of_range("no dialog template " + std::to_string(number));
}

} // namespace battsim
