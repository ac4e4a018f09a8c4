#pragma once
// The seven filters by the method's mode number, with the names and advice that --help shows.
#include <array>
#include <optional>
#include <string>

namespace zrvscale {

struct FilterName {
    int mode;
    const char* name;
    const char* advice;
};

inline constexpr std::array<FilterName, 7> filterNames{{
    {1, "triangle", "tent (bilinear): soft, no ringing; previews, mild reductions"},
    {2, "box", "nearest / area average; pixel art, whole-factor reductions"},
    {3, "lanczos3", "sharp, slight ringing; the default, photographs"},
    {4, "lanczos8", "sharpest, most ringing; strong reductions of fine detail"},
    {5, "mitchell", "cubic B=C=1/3: balanced blur and ringing; enlarging"},
    {6, "bicubic", "Keys cubic a=-0.75: crisp, a little ringing; general use"},
    {7, "cubic6", "Keys six-point cubic: sharper; smooth gradients, enlarging"},
}};

// A name (case-insensitive) or a mode number 1 to 7.
std::optional<int> filterModeFromText(const std::string& text);
const char* filterNameOfMode(int mode);

}  // namespace zrvscale
