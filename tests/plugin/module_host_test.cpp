// The built module loaded as the host loads it: REALPluginMain registers the one method, and the
// method, called through the record, gives exactly the engine's result for every mode and for
// pictures read in place and converted alike.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "resample/filter_table.h"
#include "tests/plugin/host_fixture.h"

namespace zrv::testing {
namespace {

// Loaded once and never unloaded, as the host keeps its plug-ins.
const ClassExtensionRecord* loadModule() {
    // The static runs the load and the registration once per process; later callers get the same
    // record, or the same null after a failure. The record is reached through a pointer the module
    // handed over, which is why the module has to stay loaded.
    static const ClassExtensionRecord* record = [] {
        void* module = dlopen(ZRV_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) return static_cast<const ClassExtensionRecord*>(nullptr);
        auto entry = reinterpret_cast<REALPluginMainFunction>(dlsym(module, "REALPluginMain"));
        if (entry == nullptr) return static_cast<const ClassExtensionRecord*>(nullptr);
        // Clears earlier registrations, so that a size of exactly one below can only come from
        // this module.
        host::resetHost();
        entry(&host::resolveEntryPoint);
        const auto& registered = host::registrations().classExtensions;
        return registered.size() == 1 ? registered[0] : nullptr;
    }();
    return record;
}

TEST(ModuleHost, RegistersVersion9AndThePictureMethod) {
    // Opened here first so that a load failure shows the loader's message; `loadModule` would only
    // give null. Opening a loaded module again just adds a reference.
    ASSERT_NE(dlopen(ZRV_MODULE_PATH, RTLD_NOW | RTLD_LOCAL), nullptr) << dlerror();
    const ClassExtensionRecord* record = loadModule();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->version, 9u);
    EXPECT_STREQ(record->className, "Picture");
    ASSERT_EQ(record->methodCount, 1u);
    EXPECT_NE(record->methods[0].function, nullptr);
    EXPECT_EQ(record->methods[0].reserved0, nullptr);
    EXPECT_STREQ(record->methods[0].declaration,
                 "ScalingZRV(mode as integer, width as integer, height as integer) as picture");
}

struct ModeCase {
    std::int32_t mode;
    const FilterSpec* filter;
    PictureKind kind;
};

class ModuleMethod : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModuleMethod, GivesTheEnginesPictureByteForByte) {
    const ClassExtensionRecord* record = loadModule();
    ASSERT_NE(record, nullptr);
    // The record stores a plain address, so the cast must name the method's real signature.
    auto method = reinterpret_cast<ScalingMethodFunction>(record->methods[0].function);
    HostObject picture = makePatternPicture(GetParam().kind, 11, 7);
    ASSERT_NE(picture, nullptr);
    // Taken from the picture, not from the pattern, since an 8-bit picture has already changed the
    // colours.
    const RGBImage source = readImage(picture);

    // Magnified, minified, mixed, and the picture's own size (a new picture all the same).
    for (auto [width, height] : {std::pair{17, 9}, std::pair{4, 3}, std::pair{23, 2}, std::pair{11, 7}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        HostObject result = method(picture, GetParam().mode, width, height);
        ASSERT_NE(result, nullptr);
        EXPECT_NE(result, picture);
        // The result is a 32-bit picture whatever the source's kind.
        EXPECT_EQ(host::pictureKind(result), PictureKind::world32);
        EXPECT_EQ(readImage(result), resampleDirectly(source, width, height, *GetParam().filter));
        host::releaseObject(result);
    }
    host::releaseObject(picture);
    EXPECT_EQ(host::unbalanced(), "");
}

std::vector<ModeCase> everyModeAndKind() {
    std::vector<ModeCase> cases;
    for (PictureKind kind : {PictureKind::world32, PictureKind::world8, PictureKind::otherForm})
        for (const FilterEntry& filter : filterTable) cases.push_back({filter.mode, filter.filter, kind});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Module, ModuleMethod, ::testing::ValuesIn(everyModeAndKind()), [](const auto& info) {
    return std::string(kindName(info.param.kind)) + "Mode" + std::to_string(info.param.mode);
});

}  // namespace
}  // namespace zrv::testing
