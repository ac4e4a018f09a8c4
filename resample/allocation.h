#pragma once
#include <cstddef>

namespace zrv {

// Every block the engine takes goes through allocateZeroed, so that tests can make a chosen one fail.
enum class AllocationKind {
    intermediateBuffer,
    listArray,
    listStorage,
    scratch,
};

// Zero-filled storage for count elements of elementSize bytes, or null. A byte count that size_t
// cannot hold is a failed allocation. A request for zero bytes succeeds. Blocks of 4 MiB and more
// are mapped on their own with transparent huge pages where the system has them (Linux), so that
// their zero pages come cheaply; give every block back with releaseAllocation, never free().
void* allocateZeroed(std::size_t count, std::size_t elementSize, AllocationKind kind);
void releaseAllocation(void* block);

// Gives the system back the whole huge pages of a mapped block that lie in its first `bytes`
// bytes, which the caller will not read again (they would read as zeros); the block stays the
// caller's and is given back as usual. The first page, which holds the block's header, is kept.
// Other blocks are left as they are. Returns whether the block is one that can give pages back.
bool releaseReadPages(void* block, std::size_t bytes);

// Test seam: when a gate is set, every allocation asks it first and fails when it answers false.
using AllocationGate = bool (*)(AllocationKind kind, std::size_t bytes, void* context);
void setAllocationGate(AllocationGate gate, void* context);

}  // namespace zrv
