#include "allocation.h"

#include <cstdlib>
#include <limits>

namespace zrv {

namespace {
AllocationGate activeGate = nullptr;
void* activeGateContext = nullptr;
}  // namespace

namespace {

// The request's byte count, or 0 with `allowed` false when it cannot be represented or the gate
// refuses it. A request for zero bytes takes one, since malloc(0) and calloc(0) may give null.
std::size_t grantedBytes(std::size_t count, std::size_t elementSize, AllocationKind kind, bool& allowed) {
    allowed = false;
    if (elementSize != 0 && count > std::numeric_limits<std::size_t>::max() / elementSize) return 0;
    const std::size_t bytes = count * elementSize;
    if (activeGate != nullptr && !activeGate(kind, bytes, activeGateContext)) return 0;
    allowed = true;
    return bytes == 0 ? 1 : bytes;
}

}  // namespace

void* allocateZeroed(std::size_t count, std::size_t elementSize, AllocationKind kind) {
    bool allowed = false;
    const std::size_t bytes = grantedBytes(count, elementSize, kind, allowed);
    return allowed ? std::calloc(bytes, 1) : nullptr;
}

void* allocateUnfilled(std::size_t count, std::size_t elementSize, AllocationKind kind) {
    bool allowed = false;
    const std::size_t bytes = grantedBytes(count, elementSize, kind, allowed);
    return allowed ? std::malloc(bytes) : nullptr;
}

void releaseAllocation(void* block) { std::free(block); }

void setAllocationGate(AllocationGate gate, void* context) {
    activeGate = gate;
    activeGateContext = context;
}

}  // namespace zrv
