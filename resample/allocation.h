#pragma once
// The engine's one allocation seam: every block a call takes comes from allocateZeroed and goes
// back through releaseAllocation, so that tests can make any chosen request fail.
#include <cstddef>

namespace zrv {

enum class AllocationKind {
    intermediateBuffer,
    listArray,
    listStorage,
    scratch,
};

// Zero-filled storage for count elements of elementSize bytes, or null. A byte count that size_t
// cannot hold is a failed allocation; a request for zero bytes succeeds.
void* allocateZeroed(std::size_t count, std::size_t elementSize, AllocationKind kind);
// The same, its bytes left as they come: for a block whose every byte is written before it is read
// (the intermediate window), which then costs no pass of zeros over it.
void* allocateUnfilled(std::size_t count, std::size_t elementSize, AllocationKind kind);
void releaseAllocation(void* block);

// Test seam: when a gate is set, every allocation asks it first and fails when it answers false.
using AllocationGate = bool (*)(AllocationKind kind, std::size_t bytes, void* context);
void setAllocationGate(AllocationGate gate, void* context);

}  // namespace zrv
