// Lazy resolution of host entry points: asked by name on first use, asked again after a null
// answer, the first address kept; a missing entry point calls nothing and yields null or false.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hostcall/host_entry_table.h"

namespace zrv {
namespace {

HostObject objectAt(std::uintptr_t address) { return reinterpret_cast<HostObject>(address); }

// A resolver that answers from a script: the i-th request for a name gets the i-th address given
// for it, null once the script runs out.
struct ScriptedHost {
    static inline std::vector<std::string> asked;
    static inline std::vector<std::pair<std::string, void*>> script;
    static inline std::vector<std::string> called;  // which fake ran, with what

    static void* resolve(const char* name) {
        asked.emplace_back(name);
        for (auto it = script.begin(); it != script.end(); ++it) {
            if (it->first == name) {
                void* address = it->second;
                script.erase(it);
                return address;
            }
        }
        return nullptr;
    }
    template <typename Function>
    static void answer(const char* name, Function function) {
        script.emplace_back(name, reinterpret_cast<void*>(function));
    }

    static void lockA(HostObject object) {
        called.push_back("A " + std::to_string(reinterpret_cast<std::uintptr_t>(object)));
    }
    static void lockB(HostObject) { called.push_back("B"); }
};

class EntryTable : public ::testing::Test {
protected:
    void SetUp() override {
        resetHostEntryTable();
        ScriptedHost::asked.clear();
        ScriptedHost::script.clear();
        ScriptedHost::called.clear();
        hostResolver = &ScriptedHost::resolve;
    }
    void TearDown() override {
        resetHostEntryTable();
        hostResolver = nullptr;
    }
};

TEST_F(EntryTable, NullAnswerIsAskedAgainAndTheFirstAddressIsKept) {
    ScriptedHost::answer("REALLockObject", static_cast<void*>(nullptr));
    ScriptedHost::answer("REALLockObject", &ScriptedHost::lockA);
    ScriptedHost::answer("REALLockObject", &ScriptedHost::lockB);

    hostcall::REALLockObject(objectAt(16));  // null answer: nothing called
    hostcall::REALLockObject(objectAt(32));  // asked again: A
    hostcall::REALLockObject(objectAt(48));  // kept: A, not asked

    EXPECT_EQ(ScriptedHost::asked, (std::vector<std::string>{"REALLockObject", "REALLockObject"}));
    EXPECT_EQ(ScriptedHost::called, (std::vector<std::string>{"A 32", "A 48"}));
    EXPECT_EQ(hostEntryTable.REALLockObject, &ScriptedHost::lockA);
}

TEST_F(EntryTable, MissingEntryPointsCallNothingAndYieldNothing) {
    std::int32_t value = 77;
    const char* name = "Width";
    hostcall::PluginRegisterClassExtension(nullptr);
    hostcall::REALLockObject(objectAt(16));
    hostcall::REALUnlockObject(objectAt(16));
    PictureDescription description{};
    description.pictureType = 9;
    hostcall::lockPictureDescription(objectAt(16), &description);
    hostcall::unlockPictureDescription(objectAt(16));
    EXPECT_FALSE(hostcall::REALGetPropValueInt(objectAt(16), name, &value));
    EXPECT_EQ(hostcall::REALLoadObjectMethod(objectAt(16), "DrawPicture"), nullptr);
    EXPECT_EQ(hostcall::pluginPictureGraphicsGetter(objectAt(16)), nullptr);
    EXPECT_EQ(hostcall::newPicture(4, 4, 32), nullptr);
    EXPECT_EQ(hostcall::REALBuildPictureFromGWorld(nullptr, true), nullptr);

    EXPECT_EQ(value, 77);
    EXPECT_EQ(description.pictureType, 9u);
    EXPECT_EQ(ScriptedHost::asked,
              (std::vector<std::string>{"PluginRegisterClassExtension", "REALLockObject", "REALUnlockObject",
                                        "lockPictureDescription", "unlockPictureDescription", "REALGetPropValueInt",
                                        "REALLoadObjectMethod", "pluginPictureGraphicsGetter", "newPicture",
                                        "REALBuildPictureFromGWorld"}));
    // Each is asked again at the next use.
    hostcall::newPicture(4, 4, 32);
    EXPECT_EQ(ScriptedHost::asked.back(), "newPicture");
    EXPECT_EQ(ScriptedHost::asked.size(), 11u);
}

TEST_F(EntryTable, NoResolverYetAnswersNothing) {
    hostResolver = nullptr;
    EXPECT_EQ(hostcall::newPicture(4, 4, 32), nullptr);
    EXPECT_EQ(hostEntryTable.newPicture, nullptr);
}

// A host that leaves bits above the boolean's byte set: only the low byte counts. Declared with a
// wider result on purpose; the table calls it as returning one byte.
std::uint32_t propertyHighBitsOnly(HostObject, const char*, std::int32_t* value) {
    *value = 5;
    return 0x100;
}
std::uint32_t propertyLowBitSet(HostObject, const char*, std::int32_t* value) {
    *value = 6;
    return 0x101;
}

TEST_F(EntryTable, OnlyTheLowByteOfThePropertyResultCounts) {
    std::int32_t value = 0;
    ScriptedHost::answer("REALGetPropValueInt", &propertyHighBitsOnly);
    EXPECT_FALSE(hostcall::REALGetPropValueInt(objectAt(16), "Width", &value));
    resetHostEntryTable();
    ScriptedHost::answer("REALGetPropValueInt", &propertyLowBitSet);
    EXPECT_TRUE(hostcall::REALGetPropValueInt(objectAt(16), "Width", &value));
    EXPECT_EQ(value, 6);
}

struct BuildCall {
    static inline GWorldPtr gworld = nullptr;
    static inline int flag = -1;
    static HostObject build(GWorldPtr world, HostBoolean takeOwnership) {
        gworld = world;
        flag = takeOwnership;
        return objectAt(64);
    }
};

TEST_F(EntryTable, ArgumentsAndResultsPassUnchanged) {
    ScriptedHost::answer("REALBuildPictureFromGWorld", &BuildCall::build);
    GWorldPtr world = reinterpret_cast<GWorldPtr>(std::uintptr_t{128});
    EXPECT_EQ(hostcall::REALBuildPictureFromGWorld(world, true), objectAt(64));
    EXPECT_EQ(BuildCall::gworld, world);
    EXPECT_EQ(BuildCall::flag, 1);
}

}  // namespace
}  // namespace zrv
