#pragma once

#include <QString>

#include <functional>

class CCWGraph;
class QWidget;

// The formats File > Export graph writes.
enum class GraphFormat { Png, Svg, Pdf };

// How a format is offered in the file chooser.
struct GraphFileType
{
    const char* title;  // the chooser's title
    const char* filter; // its file type filter
    const char* suffix; // added to a name typed without it
};

const GraphFileType& FileTypeOf(GraphFormat format);

// Writes the graph as it is printed (white background, no frame) into
// `path`: a PNG at twice the graph's size, an SVG drawing or a one-page PDF
// of the graph's size. False when the file could not be written.
bool WriteGraphFile(CCWGraph& graph, GraphFormat format, const QString& path);

// Who answers the file chooser: a test or another front end, or (empty) the
// user through the save dialog. It returns the path, empty for Cancel.
using SaveFileChooser = std::function<QString(const QString& title, const QString& filter)>;

// The file to export to: from `chooser` when there is one, else from a save
// dialog that asks before replacing a file. `suffix` is added to a name
// that lacks it. Empty when the user cancelled.
QString ChooseExportPath(QWidget* parent, const SaveFileChooser& chooser, const QString& title, const QString& filter,
                         const QString& suffix);
