#include "filter_names.h"

namespace zrvscale {

std::optional<int> filterModeFromText(const std::string& text) {
    if (text.size() == 1 && text[0] >= '1' && text[0] <= '7') return text[0] - '0';
    std::string lower = text;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const FilterName& filter : filterNames) {
        if (lower == filter.name) return filter.mode;
    }
    for (const FilterAlias& alias : filterAliases) {
        if (lower == alias.alias) return alias.mode;
    }
    return std::nullopt;
}

const FilterName& filterOfMode(int mode) {
    for (const FilterName& filter : filterNames) {
        if (filter.mode == mode) return filter;
    }
    return filterNames[2];
}

const char* filterNameOfMode(int mode) {
    for (const FilterName& filter : filterNames) {
        if (filter.mode == mode) return filter.name;
    }
    return "?";
}

std::string filterChoices() {
    std::string text;
    for (const FilterName& filter : filterNames) {
        if (!text.empty()) text += ", ";
        text += std::to_string(filter.mode) + " " + filter.name;
    }
    text += " (also";
    for (std::size_t i = 0; i < filterAliases.size(); ++i) {
        text += std::string(i ? "," : "") + " " + filterAliases[i].alias + " for " + filterNameOfMode(filterAliases[i].mode);
    }
    return text + ")";
}

}  // namespace zrvscale
