#include "allocation.h"

#include <cstdlib>
#include <limits>

namespace zrv {

namespace {
AllocationGate activeGate = nullptr;
void* activeGateContext = nullptr;
}  // namespace

void* allocateZeroed(std::size_t count, std::size_t elementSize, AllocationKind kind) {
    if (elementSize != 0 && count > std::numeric_limits<std::size_t>::max() / elementSize) return nullptr;
    const std::size_t bytes = count * elementSize;
    if (activeGate != nullptr && !activeGate(kind, bytes, activeGateContext)) return nullptr;
    // calloc(0) may give null; one byte keeps "zero bytes succeed" true everywhere.
    return std::calloc(bytes == 0 ? 1 : bytes, 1);
}

void releaseAllocation(void* block) { std::free(block); }

void setAllocationGate(AllocationGate gate, void* context) {
    activeGate = gate;
    activeGateContext = context;
}

}  // namespace zrv
