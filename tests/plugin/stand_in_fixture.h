#pragma once
// Runs the plug-in's code (the static library's copy) against the stand-in host, from a fresh
// entry table each test. Entry points can be replaced by test functions that wrap the stand-in's.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "hostcall/host_entry_table.h"
#include "resample/allocation.h"
#include "tests/plugin/host_fixture.h"

namespace zrv::testing {

// The stand-in's resolver, with some names answered by test functions, and every name asked for
// recorded.
struct TestResolver {
    static inline std::map<std::string, void*> replacements;
    static inline std::vector<std::string> asked;

    static void* resolve(const char* name) {
        asked.emplace_back(name);
        auto found = replacements.find(name);
        return found != replacements.end() ? found->second : host::resolveEntryPoint(name);
    }
    template <typename Function>
    static void replace(const char* name, Function function) {
        replacements[name] = reinterpret_cast<void*>(function);
    }
    // The stand-in's own entry point, for a replacement that forwards to it.
    template <typename Function>
    static Function original(const char* name) {
        return reinterpret_cast<Function>(host::resolveEntryPoint(name));
    }
};

class WithStandInHost : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    void TearDown() override {
        start();
        hostResolver = nullptr;
    }

private:
    static void start() {
        host::resetHost();
        resetHostEntryTable();
        setAllocationGate(nullptr, nullptr);
        TestResolver::replacements.clear();
        TestResolver::asked.clear();
        hostResolver = &TestResolver::resolve;
    }
};

}  // namespace zrv::testing
