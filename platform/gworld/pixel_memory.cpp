#include "platform/gworld/pixel_memory.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

// Under AddressSanitizer every world stays with calloc, so that the sanitizer watches its bounds.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZRV_GWORLD_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZRV_GWORLD_ADDRESS_SANITIZER 1
#endif

#if defined(__linux__) && !defined(ZRV_GWORLD_ADDRESS_SANITIZER)
#include <sys/mman.h>
#define ZRV_GWORLD_LARGE_PAGES 1
#endif

namespace zrv::gworld {

namespace {

#if defined(ZRV_GWORLD_LARGE_PAGES)
constexpr std::size_t hugePage = std::size_t{2} << 20;
constexpr std::size_t largeWorld = 2 * hugePage;  // below this, huge pages would waste more than they save
constexpr std::size_t systemPage = 4096;

// Maps length + one huge page and trims both ends so that what stays starts on a huge page. The
// system's fresh pages are zero-filled.
PixelMemory mapLarge(std::size_t bytes) {
    if (bytes > std::numeric_limits<std::size_t>::max() - hugePage - systemPage) {
        return PixelMemory{};
    }
    const std::size_t length = (bytes + systemPage - 1) / systemPage * systemPage;
    void* raw = mmap(nullptr, length + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        return PixelMemory{};
    }
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + hugePage - 1) & ~(std::uintptr_t{hugePage} - 1);
    const std::uintptr_t end = start + length + hugePage;
    if (aligned > start) munmap(raw, aligned - start);
    if (end > aligned + length) munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    void* mapping = reinterpret_cast<void*>(aligned);
    madvise(mapping, length, MADV_HUGEPAGE);  // a hint: without it the memory is still sound
    // The pages come as they are first written: each huge page is zeroed just before its rows
    // are filled, while they are still in the cache. Taking them all when the world is made
    // zeroes the whole world first, and the rows are then written to memory that has left the
    // cache.
    return PixelMemory{static_cast<char*>(mapping), length};
}
#endif

}  // namespace

PixelMemory takeZeroedPixels(std::size_t bytes) {
#if defined(ZRV_GWORLD_LARGE_PAGES)
    if (bytes >= largeWorld) {
        return mapLarge(bytes);
    }
#endif
    return PixelMemory{static_cast<char*>(std::calloc(bytes, 1)), 0};
}

void giveBackPixels(const PixelMemory& memory) {
#if defined(ZRV_GWORLD_LARGE_PAGES)
    if (memory.mappedBytes != 0) {
        munmap(memory.base, memory.mappedBytes);
        return;
    }
#endif
    std::free(memory.base);
}

}  // namespace zrv::gworld
