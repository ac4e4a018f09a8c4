#pragma once
// The seven filters, once: the method's mode number, the name the tools print and accept, the
// engine's FilterSpec, another common name for the same kernel and a line of advice. The method's
// mode table, zrvscale's names and --help, the tests, the fuzz harness and the sample all read it,
// so a new filter is its kernel, a row here and the tests of both.
#include <cstdint>
#include <string_view>

#include "resample/filters.h"

namespace zrv {

struct FilterEntry {
    std::int32_t mode;
    const char* name;
    const FilterSpec* filter;
    // Another name people use for this very kernel, or null. Only these: the other common names
    // (cubic, catmull-rom, gaussian, ...) mean other kernels.
    const char* alias;
    const char* advice;
    // The largest sum of one contributor list's weight magnitudes over its weight sum, on one axis,
    // for any sizes (1 for kernels without negative lobes): how far a result can move when every
    // source level moves by one.
    double weightSpread;
};

// In mode order: mode n is filterTable[n - 1].
inline constexpr FilterEntry filterTable[] = {
    {1, "triangle", &triangleFilter, "bilinear", "tent (bilinear): soft, no ringing; previews, mild reductions", 1.0},
    {2, "box", &boxFilter, nullptr, "nearest / area average; pixel art, whole-factor reductions", 1.0},
    {3, "lanczos3", &lanczos3Filter, "lanczos", "sharp, slight ringing; the default, photographs", 1.58},
    {4, "lanczos8", &lanczos8Filter, nullptr, "sharpest, most ringing; strong reductions of fine detail", 2.17},
    {5, "mitchell", &mitchellFilter, nullptr, "cubic B=C=1/3: balanced blur and ringing; enlarging", 1.15},
    {6, "bicubic", &bicubicFilter, nullptr, "Keys cubic a=-0.75: crisp, a little ringing; general use", 1.41},
    {7, "cubic6", &cubic6Filter, nullptr, "Keys six-point cubic: sharper; smooth gradients, enlarging", 1.39},
};
inline constexpr std::int32_t filterCount = sizeof filterTable / sizeof filterTable[0];

// The filter zrvscale and the sample use when none is asked for.
inline constexpr std::int32_t defaultFilterMode = 3;

// The row of mode 1 to filterCount, or null for any other mode.
constexpr const FilterEntry* filterOfMode(std::int32_t mode) {
    // Taken as unsigned, every negative mode is above the table too.
    const auto index = static_cast<std::uint32_t>(mode);
    return index == 0 || index > static_cast<std::uint32_t>(filterCount) ? nullptr : &filterTable[index - 1];
}

// The filter of the largest support: the one whose window and lists are the largest at any sizes.
constexpr const FilterSpec& widestFilter() {
    const FilterSpec* widest = filterTable[0].filter;
    for (const FilterEntry& entry : filterTable) {
        if (entry.filter->support > widest->support) widest = entry.filter;
    }
    return *widest;
}

// The row whose name or alias is text, in any case, or null.
constexpr const FilterEntry* filterNamed(std::string_view text) {
    const auto sameIgnoringCase = [](std::string_view a, const char* b) {
        if (b == nullptr || a.size() != std::string_view(b).size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
            if (c != b[i]) return false;
        }
        return true;
    };
    for (const FilterEntry& entry : filterTable) {
        if (sameIgnoringCase(text, entry.name) || sameIgnoringCase(text, entry.alias)) return &entry;
    }
    return nullptr;
}

constexpr bool modesFollowTheRows() {
    for (std::int32_t i = 0; i < filterCount; ++i) {
        if (filterTable[i].mode != i + 1) return false;
    }
    return true;
}
static_assert(modesFollowTheRows(), "filterOfMode finds mode n in row n - 1");
static_assert(defaultFilterMode >= 1 && defaultFilterMode <= filterCount);

}  // namespace zrv
