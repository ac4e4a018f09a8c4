// Soak: many random calls of the method in one process, as a long-lived host makes them (the
// plug-in's entry table kept from call to call), with a random fault in most of them. Each call is
// checked by the harness; afterwards nothing may be held and the resident memory may not have grown
// beyond a small bound. Usage: method_soak [calls [seed]]; the defaults are 100000 and 1.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>

#include <unistd.h>

#include "fuzz/method_harness.h"
#include "resample/filter_table.h"

namespace {

using namespace zrv;
using namespace zrv::reliability;

// Growth allowed between the end of the warm-up and the last call.
constexpr long long residentGrowthBound = 8 << 20;
// Calls 0 to 1999 run before the baseline is read, so growth that comes only from first use, such
// as caches filling, is not counted.
constexpr long warmUpCalls = 2000;

// A fixed generator, so that a seed gives the same calls on every build.
class Random {
public:
    // A xorshift state of zero would stay zero for ever; the + 1 keeps seed 0 from starting there,
    // since it gives state 1.
    explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    // One xorshift step over 64 bits, of which the upper half is handed out.
    std::uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<std::uint32_t>(state_ >> 32);
    }
    // n must not be zero. The remainder favours low values slightly, which is negligible for the
    // small bounds used here.
    std::uint32_t below(std::uint32_t n) { return next() % n; }
    bool chance(std::uint32_t percent) { return below(100) < percent; }

private:
    std::uint64_t state_;
};

// About 4 sides in 100 come from the refused list, whose length the 6 must match; the rest are 1
// to 24, small enough to keep a long run quick.
std::int32_t randomSide(Random& random) {
    static constexpr std::int32_t refused[] = {
        0, -1, 32768, 40000, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
    if (random.chance(4)) return refused[random.below(6)];
    return 1 + static_cast<std::int32_t>(random.below(24));
}

// Of the ten values drawn, 0 to 2 leave the fault as constructed, 3 and 4 pick a host call, 5 and
// 6 a graphics call, 7 and 8 an allocation, and 9 a withheld entry point. So about 70 calls in 100
// carry a fault.
Fault randomFault(Random& random) {
    Fault fault;
    const std::uint32_t kind = random.below(10);
    if (kind < 3) return fault;
    if (kind < 5) {
        fault.kind = FaultKind::hostCall;
        fault.name = failableHostCalls[random.below(static_cast<std::uint32_t>(failableHostCalls.size()))];
        fault.occurrence = static_cast<int>(random.below(3));
    } else if (kind < 7) {
        fault.kind = FaultKind::graphicsCall;
        fault.name = failableGraphicsCalls[random.below(static_cast<std::uint32_t>(failableGraphicsCalls.size()))];
        fault.occurrence = static_cast<int>(random.below(6));
    } else if (kind < 9) {
        fault.kind = FaultKind::allocation;
        // The number is cast straight to the enum: a kind valued above 3 is not drawn unless this
        // bound is raised.
        fault.allocation = static_cast<AllocationKind>(random.below(4));
        // List storage draws its occurrence from 0 to 39, the other kinds from 0 or 1.
        fault.occurrence = static_cast<int>(random.below(fault.allocation == AllocationKind::listStorage ? 40 : 2));
    } else {
        fault.kind = FaultKind::withheldEntryPoint;
        fault.name = withholdableEntryPoints[random.below(static_cast<std::uint32_t>(withholdableEntryPoints.size()))];
    }
    return fault;
}

// The order of the draws is part of what a seed means: adding, removing or moving one changes
// every later call of the run, so a failure noted by seed and call number no longer comes back.
MethodCase randomCase(Random& random) {
    MethodCase call;
    call.kind = static_cast<host::PictureKind>(random.below(4));
    call.nullSelf = random.chance(1);
    call.sourceWidth = 1 + static_cast<std::int32_t>(random.below(16));
    call.sourceHeight = 1 + static_cast<std::int32_t>(random.below(16));
    call.rgb.resize(static_cast<std::size_t>(call.sourceWidth) * call.sourceHeight * 3);
    for (std::uint8_t& level : call.rgb) level = static_cast<std::uint8_t>(random.next());
    call.noise = random.next();
    // The other 5 in 100 take any 32-bit value, negative ones included, which may by chance be a
    // valid mode.
    call.mode = random.chance(95) ? 1 + static_cast<std::int32_t>(random.below(filterCount))
                                  : static_cast<std::int32_t>(random.next());
    call.width = randomSide(random);
    call.height = randomSide(random);
    call.fault = randomFault(random);
    return call;
}

// The second field of statm is the resident size in pages, hence the product with the page size.
long long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace

int main(int argc, char** argv) {
    const long calls = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100000;
    const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    // A count equal to the warm-up is refused too, as the loop would end before reading the
    // baseline. Text that is no number parses as 0 and ends here.
    if (calls <= warmUpCalls) {
        std::fprintf(stderr, "method_soak: the count must be above the %ld warm-up calls\n", warmUpCalls);
        return 2;
    }
    Random random(seed);
    long pictures = 0, failures = 0;
    long long afterWarmUp = 0;
    for (long i = 0; i < calls; ++i) {
        if (i == warmUpCalls) afterWarmUp = residentBytes();
        const MethodCase call = randomCase(random);
        const MethodVerdict verdict = runMethodCase(call, EntryTable::kept);
        pictures += verdict.gotPicture;
        // Every failure is counted, but only the first ten are printed.
        if (!verdict.failure.empty() && ++failures <= 10) {
            std::fprintf(stderr, "call %ld: %s\n  %s\n", i, describe(call).c_str(), verdict.failure.c_str());
        }
    }
    const long long atEnd = residentBytes();
    const std::string held = host::unbalanced();
    const long long growth = atEnd - afterWarmUp;

    std::printf("method_soak: %ld calls (seed %llu): %ld pictures, %ld nil, %ld failed checks\n", calls,
                static_cast<unsigned long long>(seed), pictures, calls - pictures, failures);
    std::printf(
        "method_soak: resident memory %.1f MiB after %ld calls, %.1f MiB at the end (%+lld KiB, bound %lld KiB)\n",
        afterWarmUp / 1048576.0, warmUpCalls, atEnd / 1048576.0, growth / 1024, residentGrowthBound / 1024);
    std::printf("method_soak: still held at the end: %s\n", held.empty() ? "nothing" : held.c_str());
    // Growth is signed: memory that shrank since the baseline passes, as does growth of exactly
    // the bound.
    const bool ok = failures == 0 && held.empty() && growth <= residentGrowthBound;
    return ok ? 0 : 1;
}
