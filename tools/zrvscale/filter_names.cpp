/*
 * Turns a user's filter text into a mode number and lists the filters for messages. Both lists are
 * built from the filter table at each call, so an entry added there shows up without a change
 * here.
 */
#include "filter_names.h"

#include "resample/filter_table.h"

namespace zrvscale {

std::optional<int> filterModeFromText(const std::string& text) {
    // A lone character is tried as a digit first: "3" gives mode 3, while "a" gives 49 and, unless
    // a filter has that mode, goes on to the name lookup.
    if (text.size() == 1 && zrv::filterOfMode(text[0] - '0') != nullptr) return text[0] - '0';
    const zrv::FilterEntry* filter = zrv::filterNamed(text);
    if (filter == nullptr) return std::nullopt;
    return filter->mode;
}

std::string filterChoices() {
    std::string text;
    for (const zrv::FilterEntry& filter : zrv::filterTable) {
        if (!text.empty()) text += ", ";
        text += std::to_string(filter.mode) + " " + filter.name;
    }
    std::string aliases;
    for (const zrv::FilterEntry& filter : zrv::filterTable) {
        if (filter.alias == nullptr) continue;
        aliases += std::string(aliases.empty() ? "" : ",") + " " + filter.alias + " for " + filter.name;
    }
    return text + " (also" + aliases + ")";
}

std::string filterAliasNote() {
    std::string text;
    for (const zrv::FilterEntry& filter : zrv::filterTable) {
        if (filter.alias == nullptr) continue;
        text += std::string(text.empty() ? "" : ", ") + filter.alias + " means " + filter.name;
    }
    return text;
}

}  // namespace zrvscale
