#pragma once
// One call of the scaling method as the host makes it: on a stand-in picture of a chosen kind and
// pixels, with the integers a user may pass, and at most one fault injected (a failing host call,
// graphics call or engine allocation, or an entry point the host lacks). The outcome is checked
// against a model of what the call must do: nil exactly where the arguments or the fault leave no
// picture, otherwise a new 32-bit picture of exactly the asked size whose bytes equal the scalar
// engine's on the pixels the method read; the source untouched; every reference, description lock,
// pixel lock and graphics world given back. Shared by the fuzz target, the exhaustive fault
// injection and the soak run.
#include <cstdint>
#include <string>
#include <vector>

#include "abi/host_interface.h"
#include "platform/host/host_runtime.h"
#include "resample/allocation.h"

namespace zrv::reliability {

enum class FaultKind { none, hostCall, graphicsCall, allocation, withheldEntryPoint };

struct Fault {
    FaultKind kind = FaultKind::none;
    std::string name;  // the host or graphics call, or the withheld entry point
    AllocationKind allocation = AllocationKind::intermediateBuffer;
    int occurrence = 0;  // which call of that name, or allocation of that kind, from 0
};

struct MethodCase {
    host::PictureKind kind = host::PictureKind::world32;
    bool nullSelf = false;
    std::int32_t sourceWidth = 1;
    std::int32_t sourceHeight = 1;
    std::vector<std::uint8_t> rgb;  // red, green, blue per pixel, rows packed
    std::uint32_t noise = 0;        // seeds the unused byte 0 and the row padding of the source
    std::int32_t mode = 1;
    std::int32_t width = 1;
    std::int32_t height = 1;
    Fault fault;
};

struct MethodVerdict {
    bool gotPicture = false;
    std::string failure;  // empty when every check held
};

// Targets above this many pixels are refused by the graphics worlds, as memory would be.
inline constexpr long long harnessPixelLimit = 4'000'000;

// The calls of the stand-ins that can be made to fail, and the entry points a host may lack
// without breaking its own bookkeeping (a host without REALLockObject, REALUnlockObject or
// unlockPictureDescription cannot keep its objects alive or its locks balanced).
extern const std::vector<std::string> failableHostCalls;
extern const std::vector<std::string> failableGraphicsCalls;
extern const std::vector<std::string> withholdableEntryPoints;

// How runMethodCase treats the plug-in's entry table: fresh for every call, as at load (the
// fuzz target and the exhaustive runs), or kept across calls as a long-lived host keeps it (the
// soak), emptied only around a call that withholds an entry point.
enum class EntryTable { fresh, kept };

MethodVerdict runMethodCase(const MethodCase& call, EntryTable table = EntryTable::fresh);

// Every host call, graphics call and engine allocation the call makes without a fault, each as
// the fault that makes it fail, in the order they happen (allocations after the calls).
std::vector<Fault> injectionPoints(const MethodCase& call);

std::string describe(const Fault& fault);
std::string describe(const MethodCase& call);

}  // namespace zrv::reliability
