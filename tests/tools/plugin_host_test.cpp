// zrvscale's side of the host: loading the module, refusing what is not the plug-in, and a nil
// result turned into a reason. Everything the calls took is given back.
#include <gtest/gtest.h>

#include "platform/gworld/gworld_control.h"
#include "platform/host/host_runtime.h"
#include "tool_fixtures.h"
#include "tools/zrvscale/plugin_host.h"

namespace zrvscale::testing {
namespace {

TEST(PluginHost, RefusesWhatIsNotThePlugin) {
    LoadedPlugin plugin;
    std::string error;
    EXPECT_FALSE(loadPlugin(ZRV_GWORLD_PATH, plugin, error));
    EXPECT_NE(error.find("no REALPluginMain"), std::string::npos) << error;
    EXPECT_FALSE(loadPlugin("/nonexistent/ScalingZRV.so", plugin, error));
    EXPECT_NE(error.find("cannot load the plug-in /nonexistent/ScalingZRV.so"), std::string::npos) << error;
    EXPECT_EQ(plugin.scale, nullptr);
}

TEST(PluginHost, ScalesAndExplainsANilResult) {
    LoadedPlugin plugin;
    std::string error;
    ASSERT_TRUE(loadPlugin(ZRV_MODULE_PATH, plugin, error)) << error;
    const Image source = makeNoise(9, 5, 3);
    std::vector<std::uint8_t> scaled;
    ASSERT_TRUE(scaleThroughPlugin(plugin, source.pixels, 9, 5, 2, 18, 10, scaled, error)) << error;
    ASSERT_EQ(scaled.size(), 18u * 10 * 3);
    // Box enlargement by two repeats each source pixel.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(scaled[(10 * 18 - 1) * 3 + c], source.pixels[(5 * 9 - 1) * 3 + c]);

    zrvGWorldSetPixelLimit(100);  // the target world can no longer be made
    EXPECT_FALSE(scaleThroughPlugin(plugin, source.pixels, 9, 5, 3, 20, 20, scaled, error));
    zrvGWorldSetPixelLimit(0);
    EXPECT_NE(error.find("returned nil"), std::string::npos) << error;
    EXPECT_NE(error.find("not enough memory"), std::string::npos) << error;
    EXPECT_EQ(zrv::host::unbalanced(), "");
}

}  // namespace
}  // namespace zrvscale::testing
