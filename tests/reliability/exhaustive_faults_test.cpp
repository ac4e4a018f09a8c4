// Exhaustive fault injection: a representative call is made once without a fault, counting every
// host call, graphics call and engine allocation it makes; then it is repeated once for each of
// them with that one failing, and once for each entry point a host may lack. Every run must give
// what the harness's model says (nil, the exact picture, or the exact picture of an undrawn copy)
// and leave nothing held. The counts of injection points and runs are printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "fuzz/method_harness.h"

namespace zrv::reliability {
namespace {

using host::PictureKind;

struct Scenario {
    const char* name;
    PictureKind kind;
    std::int32_t sourceWidth, sourceHeight;
    std::int32_t mode;
    std::int32_t width, height;
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// Pixels in which neighbours and channels differ, so that a misplaced row or channel shows.
MethodCase caseOf(const Scenario& s) {
    MethodCase call;
    call.kind = s.kind;
    call.sourceWidth = s.sourceWidth;
    call.sourceHeight = s.sourceHeight;
    call.mode = s.mode;
    call.width = s.width;
    call.height = s.height;
    call.noise = 0x5eed;
    for (std::int32_t i = 0; i < s.sourceWidth * s.sourceHeight; ++i) {
        call.rgb.push_back(static_cast<std::uint8_t>(i * 53 + 7));
        call.rgb.push_back(static_cast<std::uint8_t>(255 - i * 29));
        call.rgb.push_back(static_cast<std::uint8_t>((i * i * 13) ^ 0x5a));
    }
    return call;
}

struct Tally {
    int calls = 0, allocations = 0, runs = 0, nils = 0, pictures = 0;
};
Tally total;

class ExhaustiveFaults : public ::testing::TestWithParam<Scenario> {};

TEST_P(ExhaustiveFaults, EachFaultGivesTheModelsOutcomeAndLeavesNothingHeld) {
    const MethodCase clean = caseOf(GetParam());
    const MethodVerdict cleanRun = runMethodCase(clean);
    ASSERT_EQ(cleanRun.failure, "");
    ASSERT_TRUE(cleanRun.gotPicture);

    std::vector<Fault> faults = injectionPoints(clean);
    Tally tally;
    for (const Fault& fault : faults) {
        (fault.kind == FaultKind::allocation ? tally.allocations : tally.calls) += 1;
    }
    ASSERT_GT(tally.calls, 0);
    ASSERT_GT(tally.allocations, 0);
    for (const std::string& name : withholdableEntryPoints) {
        faults.push_back(Fault{FaultKind::withheldEntryPoint, name, AllocationKind::intermediateBuffer, 0});
    }

    for (const Fault& fault : faults) {
        MethodCase call = clean;
        call.fault = fault;
        const MethodVerdict verdict = runMethodCase(call);
        EXPECT_EQ(verdict.failure, "") << describe(call);
        ++tally.runs;
        (verdict.gotPicture ? tally.pictures : tally.nils) += 1;
    }
    // Both outcomes occur: the call reaches faults that end it and faults it survives.
    EXPECT_GT(tally.nils, 0);
    EXPECT_GT(tally.pictures, 0);

    std::printf(
        "%s: %d injection points (%d host and graphics calls, %d allocations) and %zu missing entry "
        "points: %d runs, %d nil, %d pictures\n",
        GetParam().name, tally.calls + tally.allocations, tally.calls, tally.allocations,
        withholdableEntryPoints.size(), tally.runs, tally.nils, tally.pictures);
    total.calls += tally.calls;
    total.allocations += tally.allocations;
    total.runs += tally.runs;
    total.nils += tally.nils;
    total.pictures += tally.pictures;
}

INSTANTIATE_TEST_SUITE_P(Method, ExhaustiveFaults,
                         ::testing::Values(Scenario{"World32Minify", PictureKind::world32, 9, 7, 3, 4, 3},
                                           Scenario{"World32Magnify", PictureKind::world32, 4, 3, 5, 9, 7},
                                           Scenario{"ConvertedMinify", PictureKind::world16, 8, 6, 7, 5, 4},
                                           Scenario{"ConvertedMagnify", PictureKind::otherForm, 3, 4, 1, 7, 9}),
                         [](const auto& info) { return std::string(info.param.name); });

// The sum over the scenarios that ran, once they all have.
class PrintTotal : public ::testing::Environment {
public:
    void TearDown() override {
        if (total.runs == 0) return;
        std::printf(
            "exhaustive fault injection: %d injection points (%d calls, %d allocations), %d runs, %d nil, "
            "%d pictures\n",
            total.calls + total.allocations, total.calls, total.allocations, total.runs, total.nils, total.pictures);
    }
};
const auto* const printTotal = ::testing::AddGlobalTestEnvironment(new PrintTotal);

}  // namespace
}  // namespace zrv::reliability
