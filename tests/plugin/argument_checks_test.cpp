// The method refuses its arguments before anything else: nil, and not one host or graphics call,
// not even a lookup of an entry point.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "plugin/scaling_method.h"
#include "tests/plugin/stand_in_fixture.h"

namespace zrv::testing {
namespace {

// Pins down which modes and sizes the scaling method turns down and which it still takes. A
// parameterized test makes one bad call per case and expects null, with the host's call log and
// the resolver's request list both still empty. Two plain tests cover the accepted side: the
// largest sides, and the filter that belongs to each mode number.
struct RefusedCall {
    const char* name;
    bool nullSelf;
    std::int32_t mode;
    std::int32_t width;
    std::int32_t height;
};

class RefusedArguments : public WithStandInHost, public ::testing::WithParamInterface<RefusedCall> {};

TEST_P(RefusedArguments, GiveNilWithoutTouchingTheHost) {
    const RefusedCall& call = GetParam();
    HostObject picture = makePatternPicture(PictureKind::world32, 6, 5);
    ASSERT_NE(picture, nullptr);
    host::clearCallLog();
    // Cleared after the picture is made, so nothing its setup logged can be taken for the method's
    // doing.
    TestResolver::asked.clear();

    // The picture exists even when null is passed as self, so the release and balance check below
    // run alike in each case.
    EXPECT_EQ(scalePictureMethod(call.nullSelf ? nullptr : picture, call.mode, call.width, call.height), nullptr);
    EXPECT_TRUE(host::callLog().empty());
    EXPECT_TRUE(TestResolver::asked.empty());

    host::releaseObject(picture);
    EXPECT_EQ(host::unbalanced(), "");
}

constexpr std::int32_t int32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();

// The bad values lie just outside the accepted ones (modes 0 and 8 around 1 to 7, side 32768 after
// 32767) or further out, up to the ends of the 32-bit range. Each row but the last breaks a single
// argument, so no second bad argument can hide a missing check.
INSTANTIATE_TEST_SUITE_P(
    Method, RefusedArguments,
    ::testing::Values(RefusedCall{"NullSelf", true, 1, 4, 4}, RefusedCall{"Mode0", false, 0, 4, 4},
                      RefusedCall{"Mode8", false, 8, 4, 4}, RefusedCall{"ModeMinus1", false, -1, 4, 4},
                      RefusedCall{"ModeMin", false, int32Min, 4, 4}, RefusedCall{"Width0", false, 1, 0, 4},
                      RefusedCall{"WidthNegative", false, 1, -3, 4}, RefusedCall{"WidthMin", false, 1, int32Min, 4},
                      RefusedCall{"Height0", false, 1, 4, 0}, RefusedCall{"HeightNegative", false, 1, 4, -3},
                      RefusedCall{"Width32768", false, 1, 32768, 4}, RefusedCall{"Height32768", false, 1, 4, 32768},
                      RefusedCall{"WidthMax", false, 7, int32Max, 4},
                      RefusedCall{"HeightMaxBadMode", false, 9, 4, int32Max}),
    [](const auto& info) { return std::string(info.param.name); });

// The largest side a graphics world can have is still accepted.
TEST_F(WithStandInHost, SidesOf32767AreScaled) {
    HostObject picture = makePatternPicture(PictureKind::world32, 2, 2);
    ASSERT_NE(picture, nullptr);
    for (auto [width, height] : {std::pair{32767, 1}, std::pair{1, 32767}}) {
        HostObject result = scalePictureMethod(picture, 2, width, height);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(host::pictureWidth(result), width);
        EXPECT_EQ(host::pictureHeight(result), height);
        host::releaseObject(result);
    }
    host::releaseObject(picture);
    EXPECT_EQ(host::unbalanced(), "");
}

TEST(FilterModes, EachModePicksItsFilter) {
    // Indexed by mode, with null at both ends for 0 and 8; -1 has no slot and is checked
    // separately.
    const FilterSpec* expected[] = {nullptr,         &triangleFilter, &boxFilter,    &lanczos3Filter, &lanczos8Filter,
                                    &mitchellFilter, &bicubicFilter,  &cubic6Filter, nullptr};
    for (std::int32_t mode = 0; mode <= 8; ++mode) {
        EXPECT_EQ(filterForMode(mode), expected[mode]) << "mode " << mode;
    }
    EXPECT_EQ(filterForMode(-1), nullptr);
}

}  // namespace
}  // namespace zrv::testing
