#pragma once

#include <string>

namespace battsim {

// The PNG copies of a study's plots are drawn at this many pixels per SVG
// unit (the SVGs are 800 x 500, so the PNGs are 1600 x 1000).
inline constexpr int kPngScale = 2;

// Draws the SVG file `svgPath` into the PNG file `pngPath` (replaced whole),
// kPngScale pixels per SVG unit, on white. Works without a display: when the
// process has no Qt application yet, one is made for the call on the
// offscreen platform. False with `error` when the SVG cannot be read or the
// PNG written.
bool RenderSvgToPng(const std::string& svgPath, const std::string& pngPath, std::string* error);

// The same for an SVG picture held as text (`name` says which in messages):
// the PNG's bytes in `png`.
bool RenderSvgTextToPng(const std::string& svg, const std::string& name, std::string* png, std::string* error);

// plot.png beside DIR/plot.svg, and derived.png beside DIR/derived.svg when
// the study has one.
bool WriteStudyPngs(const std::string& folder, std::string* error);

} // namespace battsim
