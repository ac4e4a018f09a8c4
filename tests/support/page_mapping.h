#pragma once
// Whether memory is still mapped, as mincore sees it over the whole pages that hold a range.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zrv::testing {

// 0 when every page holding [start, start + bytes) is mapped, ENOMEM when one of them is not, and
// mincore's other errors as they come: a check for "unmapped" must see ENOMEM itself, not any
// failure, so that a misaligned request cannot pass it.
inline int pageMappingError(const void* start, std::size_t bytes) {
    const auto pageBytes = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(start) & ~(pageBytes - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(start) + bytes + pageBytes - 1) & ~(pageBytes - 1);
    std::vector<unsigned char> residency((end - first) / pageBytes + 1);
    return mincore(reinterpret_cast<void*>(first), end - first, residency.data()) == 0 ? 0 : errno;
}

}  // namespace zrv::testing
