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
    // The largest sum of one contributor list's weight magnitudes over its weight sum, on one axis,
    // for any sizes (1 for kernels without negative lobes): how far a result can move when every
    // source level moves by one.
    double weightSpread;
};

inline constexpr std::array<FilterName, 7> filterNames{{
    {1, "triangle", "tent (bilinear): soft, no ringing; previews, mild reductions", 1.0},
    {2, "box", "nearest / area average; pixel art, whole-factor reductions", 1.0},
    {3, "lanczos3", "sharp, slight ringing; the default, photographs", 1.58},
    {4, "lanczos8", "sharpest, most ringing; strong reductions of fine detail", 2.17},
    {5, "mitchell", "cubic B=C=1/3: balanced blur and ringing; enlarging", 1.15},
    {6, "bicubic", "Keys cubic a=-0.75: crisp, a little ringing; general use", 1.41},
    {7, "cubic6", "Keys six-point cubic: sharper; smooth gradients, enlarging", 1.39},
}};

// Other names people use for the same kernels. Only these: the other common names (cubic,
// catmull-rom, gaussian, ...) mean other kernels.
struct FilterAlias {
    const char* alias;
    int mode;
};
inline constexpr std::array<FilterAlias, 2> filterAliases{{{"bilinear", 1}, {"lanczos", 3}}};

// A name or alias (case-insensitive) or a mode number 1 to 7.
std::optional<int> filterModeFromText(const std::string& text);
const FilterName& filterOfMode(int mode);  // mode 1 to 7
const char* filterNameOfMode(int mode);
// "1 triangle, 2 box, ..., 7 cubic6 (also bilinear for triangle, lanczos for lanczos3)", for messages.
std::string filterChoices();

}  // namespace zrvscale
