/*
 * Looks up the filterNames table both ways, from typed text to mode and from mode to name.
 */
#include "filter_names.h"

namespace zrvscale {

std::optional<int> filterModeFromText(const std::string& text) {
    // Only a single digit counts: "3" gives 3, "03" matches nothing.
    if (text.size() == 1 && text[0] >= '1' && text[0] <= '7') return text[0] - '0';
    std::string lower = text;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const FilterName& filter : filterNames) {
        if (lower == filter.name) return filter.mode;
    }
    return std::nullopt;
}

const char* filterNameOfMode(int mode) {
    for (const FilterName& filter : filterNames) {
        if (filter.mode == mode) return filter.name;
    }
    return "?";
}

}  // namespace zrvscale
