/*
 * Splits text at newlines, then splits each line again at carriage returns. An empty line is kept
 * as one empty string.
 */
#include "LinePieces.h"

#include <sstream>

namespace battsim {

std::vector<std::string> LinePieces(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        std::istringstream pieces(line);
        std::string piece;
        bool any = false;
        // "a\rb\r" gives "a" and "b". An empty line gives no piece here, so the check below adds
        // one.
        while (std::getline(pieces, piece, '\r')) {
            lines.push_back(piece);
            any = true;
        }
        if (!any)
            lines.emplace_back();
    }
    return lines;
}

} // namespace battsim
