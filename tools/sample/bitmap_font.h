#pragma once
// A tiny 5x7 bitmap font (capitals, digits, a few signs) for labelling the contact sheet.
#include <cstdint>
#include <string>

#include "tools/zrvscale/image.h"

namespace zrvscale {

inline constexpr int glyphWidth = 5;
inline constexpr int glyphHeight = 7;

// Draws text into an RGB image with its top-left corner at (x, y), each font pixel a scale x scale
// square. Lower-case letters are drawn as capitals; unknown characters as blanks.
void drawText(Image& image, std::int32_t x, std::int32_t y, const std::string& text, int scale, std::uint8_t red,
              std::uint8_t green, std::uint8_t blue);

// The width in pixels that drawText takes for text.
std::int32_t textWidth(const std::string& text, int scale);

}  // namespace zrvscale
