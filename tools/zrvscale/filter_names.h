#pragma once
// zrvscale's words for the filters of resample/filter_table.h: what --filter accepts and what the
// messages list.
#include <optional>
#include <string>

namespace zrvscale {

// A name or alias (case-insensitive) or a mode number 1 to 7.
std::optional<int> filterModeFromText(const std::string& text);
// "1 triangle, 2 box, ..., 7 cubic6 (also bilinear for triangle, lanczos for lanczos3)", for messages.
std::string filterChoices();
// "bilinear means triangle, lanczos means lanczos3", for --help.
std::string filterAliasNote();

}  // namespace zrvscale
