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

// For a mapped block that is written in order and read behind the writing: moves its whole huge
// pages within its first readBytes, which the caller will not read again, to stand for pages from
// writtenBytes on, which it has not written yet, so that those need no fresh zero-filled pages
// from the system; until the caller writes them they hold what the moved pages held. A moved
// page's old place stays mapped, empty, so the block never has a hole that another mapping could
// take and its release would unmap. A page with
// no room left ahead goes back to the system, and so does every page once a move has failed.
// `cursor` carries what has moved from call to call (zero at first); the first page, which holds
// the block's header, stays. Other blocks are left as they are. Returns whether the block is one
// whose pages can move.
constexpr std::size_t movedPageBytes = std::size_t{2} << 20;  // the pages it moves
struct PageCursor {
    std::size_t read = 0, written = 0;  // offsets from the mapping's start
    bool movesFailed = false;           // after a failed move, pages only go back to the system
};
bool recycleReadPages(void* block, std::size_t readBytes, std::size_t writtenBytes, PageCursor& cursor);

// Test seam: when a gate is set, every allocation asks it first and fails when it answers false.
using AllocationGate = bool (*)(AllocationKind kind, std::size_t bytes, void* context);
void setAllocationGate(AllocationGate gate, void* context);

// Test seam: how recycleReadPages moves a page, mremap's own arguments and result (null: the
// system's mremap), so that tests can make moves fail as the system's may.
using PageMover = void* (*)(void* from, std::size_t oldBytes, std::size_t newBytes, int flags, void* into);
void setPageMover(PageMover mover);

}  // namespace zrv
