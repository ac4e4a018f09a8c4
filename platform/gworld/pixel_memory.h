#pragma once
// Zero-filled pixel memory for a graphics world. Large worlds are mapped on their own, 2 MiB
// aligned, with transparent huge pages, so a fresh camera-sized target does not cost a page fault
// per 4 KiB, their pages taken as they are first written; small ones, and every world under
// AddressSanitizer, come from calloc.
#include <cstddef>

namespace zrv::gworld {

struct PixelMemory {
    char* base = nullptr;         // null when the memory could not be had
    std::size_t mappedBytes = 0;  // 0: from calloc; else the length of the system's mapping
};

PixelMemory takeZeroedPixels(std::size_t bytes);
void giveBackPixels(const PixelMemory& memory);

}  // namespace zrv::gworld
