// REALPluginMain: announces version 9 when the host can hear it, and hands over the static class
// extension for Picture whenever the host offers to take it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugin/plugin_entry.h"
#include "plugin/scaling_method.h"
#include "tests/plugin/stand_in_fixture.h"

namespace zrv::testing {
namespace {

using Names = std::vector<std::string>;

// True when every word in the range equals zero, so an empty range passes too. It is a template
// because the reserved arrays of the two record types need not share a type or length.
template <typename Words>
bool allZero(const Words& words) {
    for (auto word : words)
        if (word != 0) return false;
    return true;
}

TEST(PictureExtension, RecordsDescribeTheOneMethod) {
    const ClassExtensionRecord& record = pictureExtension;
    EXPECT_EQ(record.version, 9u);
    EXPECT_STREQ(record.className, "Picture");
    EXPECT_TRUE(allZero(record.reserved0));
    EXPECT_TRUE(allZero(record.reserved1));
    // Fatal on a wrong count, because the lines below read methods[0].
    ASSERT_EQ(record.methodCount, 1u);
    const MethodRecord& method = record.methods[0];
    // Address comparison works because the test links the plug-in's code statically, so there is
    // one scalePictureMethod in the process.
    EXPECT_EQ(method.function, reinterpret_cast<void*>(&scalePictureMethod));
    EXPECT_EQ(method.reserved0, nullptr);
    EXPECT_STREQ(method.declaration, "ScalingZRV(mode as integer, width as integer, height as integer) as picture");
    EXPECT_TRUE(allZero(method.reserved1));
}

class PluginMain : public WithStandInHost {};

TEST_F(PluginMain, AnnouncesTheVersionThenRegistersTheExtension) {
    REALPluginMain(&TestResolver::resolve);
    EXPECT_EQ(hostResolver, &TestResolver::resolve);
    // The resolver logs each name it is asked for, so comparing the whole list fixes both the
    // order and the absence of further lookups during the call.
    EXPECT_EQ(TestResolver::asked, (Names{"RegisterPluginVersion", "PluginRegisterClassExtension"}));
    EXPECT_EQ(host::registrations().pluginVersions, std::vector<std::int32_t>{9});
    ASSERT_EQ(host::registrations().classExtensions.size(), 1u);
    // Comparing pointers shows that the host was given the static record itself and not a
    // temporary copy.
    EXPECT_EQ(host::registrations().classExtensions[0], &pictureExtension);
}

TEST_F(PluginMain, RegistersWithoutRegisterPluginVersion) {
    host::withholdEntryPoint("RegisterPluginVersion");
    REALPluginMain(&TestResolver::resolve);
    EXPECT_TRUE(host::registrations().pluginVersions.empty());
    ASSERT_EQ(host::registrations().classExtensions.size(), 1u);
    EXPECT_EQ(host::registrations().classExtensions[0], &pictureExtension);
}

TEST_F(PluginMain, WithoutPluginRegisterClassExtensionNothingIsRegisteredAndTheMethodStillWorks) {
    // Withheld before REALPluginMain runs, since the lookups happen inside that call.
    host::withholdEntryPoint("PluginRegisterClassExtension");
    REALPluginMain(&TestResolver::resolve);
    EXPECT_EQ(host::registrations().pluginVersions, std::vector<std::int32_t>{9});
    EXPECT_TRUE(host::registrations().classExtensions.empty());

    // The method is called directly, with no registration behind it: mode 1 scales a 3x3 picture
    // to 2x2.
    HostObject picture = makePatternPicture(PictureKind::world32, 3, 3);
    HostObject result = scalePictureMethod(picture, 1, 2, 2);
    EXPECT_NE(result, nullptr);
    host::releaseObject(result);
    host::releaseObject(picture);
    EXPECT_EQ(host::unbalanced(), "");
}

// Only the two registration lists are checked here; what hostResolver holds afterwards is left
// open.
TEST_F(PluginMain, NullResolverRegistersNothing) {
    REALPluginMain(nullptr);
    EXPECT_TRUE(host::registrations().pluginVersions.empty());
    EXPECT_TRUE(host::registrations().classExtensions.empty());
}

}  // namespace
}  // namespace zrv::testing
