#pragma once
// PNG through libpng, from and to memory. Palette and low-bit grey are expanded to 8 bits, 16-bit
// samples are reduced to 8 (with a note); no gamma or colour transform is applied. iCCP and eXIf
// travel in the image's metadata, found by the reader itself within their caps; libpng skips
// every other ancillary chunk unread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image.h"

namespace zrvscale {

bool decodePng(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, Image& image, std::string& error);

// The zlib level written by default, chosen by timing levels, filters and strategies on photos and
// charts (docs/performance.md): a few per cent larger files than libpng's own default, in a
// fraction of its time.
inline constexpr int defaultPngCompression = 2;

// compression is zlib's level, 0 (stored) to 9. Levels 1 to 3 filter every row with Paeth; 4 and
// above let libpng pick each row's filter, which at the quick levels costs more time than it saves.
// An ICC profile libpng refuses (malformed, or for the other colour model) is left out, with a note.
bool encodePng(const Image& image, std::vector<std::uint8_t>& out, std::string& error,
               std::vector<std::string>* notes = nullptr, int compression = defaultPngCompression);

}  // namespace zrvscale
