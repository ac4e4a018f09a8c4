// Fuzz target: the scaling method called with whatever a host's user may pass. The input picks the
// source picture's kind, size (up to 64x64) and pixels, the mode and the target width and height
// (any 32-bit values, most often small ones and the edges of the ranges) and one fault; the
// harness checks the outcome against its model and the scalar engine.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "fuzz/method_harness.h"
#include "resample/filter_table.h"

namespace {

using namespace zrv;
using namespace zrv::reliability;

// Reads the input front to back; past its end every byte is 0.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return offset_ < size_ ? data_[offset_++] : 0; }
    std::uint32_t word16() { return byte() | static_cast<std::uint32_t>(byte()) << 8; }
    std::uint32_t word32() { return word16() | word16() << 16; }
    const std::uint8_t* rest(std::size_t& size) const {
        size = size_ - offset_;
        return data_ + offset_;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

constexpr std::int32_t int32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();

// Where the checks and the 16-bit bounds of a graphics world draw their lines.
constexpr std::int32_t edgeSides[] = {0,     -1,    1,      2,      3,        32766,    32767, 32768,
                                      65535, 65536, -32768, -32769, int32Max, int32Min, 16384, 4097};
constexpr std::int32_t edgeModes[] = {0, 8, -1, 9, -7, 255, 256, int32Max, int32Min, int32Min + 1, 65537};

template <typename T, std::size_t n>
T pick(const T (&values)[n], std::uint8_t selector) {
    return values[selector % n];
}

std::int32_t readSide(ByteReader& in) {
    const std::uint8_t selector = in.byte();
    if (selector < 144) return 1 + selector % 40;
    if (selector < 192) return pick(edgeSides, in.byte());
    if (selector < 232) return 1 + static_cast<std::int32_t>(in.word16() % 256);
    return static_cast<std::int32_t>(in.word32());
}

std::int32_t readMode(ByteReader& in) {
    const std::uint8_t selector = in.byte();
    if (selector < 160) return 1 + selector % filterCount;
    if (selector < 216) return pick(edgeModes, in.byte());
    return static_cast<std::int32_t>(in.word32());
}

Fault readFault(ByteReader& in) {
    const std::uint8_t selector = in.byte();
    const std::uint8_t which = in.byte();
    const std::uint8_t occurrence = in.byte();
    Fault fault;
    if (selector < 48) return fault;
    if (selector < 112) {
        fault.kind = FaultKind::hostCall;
        fault.name = failableHostCalls[which % failableHostCalls.size()];
        fault.occurrence = occurrence % 4;
    } else if (selector < 176) {
        fault.kind = FaultKind::graphicsCall;
        fault.name = failableGraphicsCalls[which % failableGraphicsCalls.size()];
        fault.occurrence = occurrence % 8;
    } else if (selector < 232) {
        fault.kind = FaultKind::allocation;
        fault.allocation = static_cast<AllocationKind>(which % 4);
        // Lists are many, one per target column and row; the other blocks are one or two a call.
        fault.occurrence = fault.allocation == AllocationKind::listStorage ? occurrence : occurrence % 3;
    } else {
        fault.kind = FaultKind::withheldEntryPoint;
        fault.name = withholdableEntryPoints[which % withholdableEntryPoints.size()];
    }
    return fault;
}

MethodCase readCase(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    MethodCase call;
    const std::uint8_t form = in.byte();
    call.kind = static_cast<host::PictureKind>(form % 4);
    call.nullSelf = (form >> 2) % 16 == 15;
    call.sourceWidth = 1 + in.byte() % 64;
    call.sourceHeight = 1 + in.byte() % 64;
    call.noise = in.byte();
    call.mode = readMode(in);
    call.width = readSide(in);
    call.height = readSide(in);
    call.fault = readFault(in);
    // The rest are the pixels, repeated as often as the picture needs.
    std::size_t left = 0;
    const std::uint8_t* pixels = in.rest(left);
    call.rgb.resize(static_cast<std::size_t>(call.sourceWidth) * call.sourceHeight * 3, 0);
    for (std::size_t i = 0; left != 0 && i < call.rgb.size(); ++i) call.rgb[i] = pixels[i % left];
    return call;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const MethodCase call = readCase(data, size);
    // ZRV_FUZZ_SHOW=1 names every call, to tell what a corpus file or a slow input holds.
    static const bool show = std::getenv("ZRV_FUZZ_SHOW") != nullptr;
    if (show) std::fprintf(stderr, "call: %s\n", describe(call).c_str());
    const MethodVerdict verdict = runMethodCase(call);
    if (!verdict.failure.empty()) {
        std::fprintf(stderr, "method call failed its checks: %s\n  %s\n", describe(call).c_str(),
                     verdict.failure.c_str());
        std::abort();
    }
    return 0;
}
