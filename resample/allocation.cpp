#include "allocation.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

// Under AddressSanitizer every block stays with calloc, so that the sanitizer watches its bounds.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZRV_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZRV_ADDRESS_SANITIZER 1
#endif

#if defined(__linux__) && !defined(ZRV_ADDRESS_SANITIZER)
#include <sys/mman.h>
#ifndef MREMAP_DONTUNMAP
#define MREMAP_DONTUNMAP 4  // Linux 5.7's flag, older C library headers lack it
#endif
#define ZRV_LARGE_PAGES 1
#endif

namespace zrv {

namespace {

AllocationGate activeGate = nullptr;
void* activeGateContext = nullptr;
PageMover activePageMover = nullptr;

// Every block carries, just before the address handed out, what it takes to give it back.
struct BlockHeader {
    void* mapping;            // the start of what was taken
    std::size_t mappedBytes;  // 0: taken with calloc; else the length of a mapping of the system's
};
constexpr std::size_t callocOffset = 16;  // keeps calloc's 16-byte alignment
static_assert(sizeof(BlockHeader) <= callocOffset);

void* handOut(void* mapping, std::size_t offset, std::size_t mappedBytes) {
    char* block = static_cast<char*>(mapping) + offset;
    BlockHeader* header = reinterpret_cast<BlockHeader*>(block - callocOffset);
    header->mapping = mapping;
    header->mappedBytes = mappedBytes;
    return block;
}

#if defined(ZRV_LARGE_PAGES)
// A large block is mapped on its own, 2 MiB aligned and marked for transparent huge pages: its
// zero pages then arrive 2 MiB per fault instead of 4 KiB, which for the intermediate buffer of a
// camera picture saves more time than the first pass takes. The system's pages are zero-filled.
constexpr std::size_t hugePage = movedPageBytes;
constexpr std::size_t largeBlock = 2 * hugePage;
constexpr std::size_t mappedOffset = 64;  // data starts on a cache line

void* mapLarge(std::size_t bytes) {
    const std::size_t pageBytes = 4096;
    const std::size_t length = (bytes + mappedOffset + pageBytes - 1) / pageBytes * pageBytes;
    void* raw = mmap(nullptr, length + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + hugePage - 1) & ~(std::uintptr_t{hugePage} - 1);
    if (aligned > start) munmap(raw, aligned - start);
    const std::uintptr_t end = start + length + hugePage;
    if (end > aligned + length) munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    void* mapping = reinterpret_cast<void*>(aligned);
    madvise(mapping, length, MADV_HUGEPAGE);  // a hint: without it the block is still sound
    return handOut(mapping, mappedOffset, length);
}

// Whether every page from `start` on for `bytes` (whole 4 KiB pages) is mapped: the system reports
// a range with a hole in it as out of memory.
bool isMapped(void* start, std::size_t bytes) {
    unsigned char residency[hugePage / 4096];
    return bytes <= hugePage && mincore(start, bytes, residency) == 0;
}
#endif

}  // namespace

void* allocateZeroed(std::size_t count, std::size_t elementSize, AllocationKind kind) {
    if (elementSize != 0 && count > std::numeric_limits<std::size_t>::max() / elementSize) {
        return nullptr;
    }
    const std::size_t bytes = count * elementSize;
    if (activeGate != nullptr && !activeGate(kind, bytes, activeGateContext)) {
        return nullptr;
    }
    if (bytes > std::numeric_limits<std::size_t>::max() - 4 * (std::size_t{2} << 20)) {
        return nullptr;
    }
#if defined(ZRV_LARGE_PAGES)
    if (bytes >= largeBlock) {
        return mapLarge(bytes);
    }
#endif
    void* mapping = std::calloc(bytes + callocOffset, 1);
    return mapping == nullptr ? nullptr : handOut(mapping, callocOffset, 0);
}

void releaseAllocation(void* block) {
    if (block == nullptr) return;
    const BlockHeader* header = reinterpret_cast<const BlockHeader*>(static_cast<char*>(block) - callocOffset);
#if defined(ZRV_LARGE_PAGES)
    if (header->mappedBytes != 0) {
        munmap(header->mapping, header->mappedBytes);
        return;
    }
#endif
    std::free(header->mapping);
}

bool recycleReadPages(void* block, std::size_t readBytes, std::size_t writtenBytes, PageCursor& cursor) {
    if (block == nullptr) return false;
#if defined(ZRV_LARGE_PAGES)
    const BlockHeader* header = reinterpret_cast<const BlockHeader*>(static_cast<char*>(block) - callocOffset);
    if (header->mappedBytes == 0) return false;
    if (readBytes > writtenBytes) readBytes = writtenBytes;  // only written pages can have been read
    constexpr std::uintptr_t pageMask = ~(std::uintptr_t{hugePage} - 1);
    const std::uintptr_t mapping = reinterpret_cast<std::uintptr_t>(header->mapping);
    const std::uintptr_t mappingEnd = mapping + header->mappedBytes;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block);
    const auto clamp = [&](std::uintptr_t a) { return a < mappingEnd ? a : mappingEnd; };
    std::uintptr_t from = mapping + (cursor.read > hugePage ? cursor.read : hugePage);
    const std::uintptr_t to = clamp(start + readBytes) & pageMask;
    std::uintptr_t into = (clamp(start + writtenBytes) + hugePage - 1) & pageMask;
    if (mapping + cursor.written > into) into = mapping + cursor.written;
    for (; from + hugePage <= to; from += hugePage) {
        void* const page = reinterpret_cast<void*>(from);
        if (!cursor.movesFailed && into + hugePage <= mappingEnd) {
            // The page's old place stays mapped, empty: a hole there could be taken by another
            // mapping of the process (the C library's, for a large allocation), which the block's
            // release would then unmap. A system without the flag refuses the move, and from then
            // on pages only go back to it.
            constexpr int flags = MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP;
            void* const destination = reinterpret_cast<void*>(into);
            void* const moved = activePageMover != nullptr ? activePageMover(page, hugePage, hugePage, flags, destination)
                                                           : mremap(page, hugePage, hugePage, flags, destination);
            if (moved != MAP_FAILED) {
                into += hugePage;
                continue;
            }
            // The system unmaps a move's destination before it moves, and a move that fails after
            // that (short of memory) leaves a hole where rows are still to be written: fresh pages
            // go there again (nothing there was written yet), and no page moves after this. A move
            // refused before that (the process at its limit of mappings) leaves the destination
            // as it was, and mapping over it, which that limit may refuse too, is not needed.
            cursor.movesFailed = true;
            if (!isMapped(destination, hugePage) &&
                mmap(destination, hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
                    MAP_FAILED) {
                std::fputs("ScalingZRV: out of memory, the intermediate buffer lost pages it still needs\n", stderr);
                std::abort();
            }
            madvise(destination, hugePage, MADV_HUGEPAGE);  // a hint, as for the block itself
        }
        madvise(page, hugePage, MADV_DONTNEED);
    }
    if (from - mapping > cursor.read) cursor.read = from - mapping;
    if (into - mapping > cursor.written) cursor.written = into - mapping;
    return true;
#else
    (void)readBytes;
    (void)writtenBytes;
    (void)cursor;
    return false;
#endif
}

void setAllocationGate(AllocationGate gate, void* context) {
    activeGate = gate;
    activeGateContext = context;
}

void setPageMover(PageMover mover) { activePageMover = mover; }

}  // namespace zrv
