#pragma once

#include <string>
#include <vector>

namespace battsim {

// One of a model's two files as the user knows it (the path the catalogue
// holds) with its plain text.
struct ModelSource
{
    std::string label; // "circuit file" or "parameter file"
    std::string path;
    std::string text;
};

// Where a message of the simulator points in the model: the file, the
// line (from 1) and that line's text.
struct ModelLineRef
{
    const ModelSource* source = nullptr;
    std::size_t line = 0;
    std::string text;

    // "circuit file CELL.CIR, line 6: .param x={a*{b}}"
    std::string Describe() const;
};

// The lines of the model that the simulator's standard error names: the
// card it quotes after "Error on line" or a warning (found by its
// instance name, which the simulator writes as "b.x1.b1" for b1 inside a
// sub-circuit, or by its dot command), and the expressions it quotes after
// "Expression err:". Each line once, in the order of the messages.
std::vector<ModelLineRef> LocateModelLines(const std::string& errorText, const std::vector<ModelSource>& sources);

// What a user can do about the causes the simulator names: the LTspice or
// PSpice syntax that a compatibility setting lets through (braces inside
// braces, if(), table(), uplim() ...), commands the simulator does not
// know. `compat` is the model's setting ("" when none).
std::vector<std::string> ModelErrorHints(const std::string& errorText, const std::string& compat);

// The message's part about the model: the located lines and the hints, or
// "" when there is nothing to add.
std::string DescribeModelErrors(const std::string& errorText, const std::vector<ModelSource>& sources,
                                const std::string& compat);

// DescribeModelErrors on the plain copies of a model's two files, which
// the messages name by the paths the catalogue holds (`circuitFile`,
// `paramFile`); a copy that cannot be read is left out.
std::string DescribeModelErrorsInCopies(const std::string& errorText, const std::string& circuitFile,
                                        const std::string& circuitCopy, const std::string& paramFile,
                                        const std::string& paramCopy, const std::string& compat);

// Traps in a model's text that make the simulator give another result
// than the model's authors meant, without an error: a parameter named e
// (read in expressions as Euler's number), IC= on a capacitor or inductor
// (used only by a transient with UIC, which the runs do not ask for), and
// cards the simulator ignored with a warning (`errorText`, may be empty).
std::vector<std::string> FindModelTraps(const std::vector<ModelSource>& sources, const std::string& errorText);

} // namespace battsim
