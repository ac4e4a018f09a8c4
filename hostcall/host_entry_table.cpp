#include "hostcall/host_entry_table.h"

namespace zrv {

HostResolver hostResolver = nullptr;
HostEntryTable hostEntryTable = {};

void resetHostEntryTable() { hostEntryTable = HostEntryTable{}; }

namespace {

// The slot's address, resolving it first when it is still empty. A null answer leaves the slot
// empty, so the name is asked for again at the next call.
template <typename Function>
Function resolved(Function& slot, const char* name) {
    if (slot == nullptr && hostResolver != nullptr) {
        slot = reinterpret_cast<Function>(hostResolver(name));
    }
    return slot;
}

}  // namespace

namespace hostcall {

void PluginRegisterClassExtension(const ClassExtensionRecord* record) {
    if (auto function = resolved(hostEntryTable.PluginRegisterClassExtension, "PluginRegisterClassExtension")) {
        function(record);
    }
}

void REALLockObject(HostObject object) {
    if (auto function = resolved(hostEntryTable.REALLockObject, "REALLockObject")) {
        function(object);
    }
}

void REALUnlockObject(HostObject object) {
    if (auto function = resolved(hostEntryTable.REALUnlockObject, "REALUnlockObject")) {
        function(object);
    }
}

void lockPictureDescription(HostObject picture, PictureDescription* description) {
    if (auto function = resolved(hostEntryTable.lockPictureDescription, "lockPictureDescription")) {
        function(picture, description);
    }
}

void unlockPictureDescription(HostObject picture) {
    if (auto function = resolved(hostEntryTable.unlockPictureDescription, "unlockPictureDescription")) {
        function(picture);
    }
}

bool REALGetPropValueInt(HostObject object, const char* name, std::int32_t* value) {
    if (auto function = resolved(hostEntryTable.REALGetPropValueInt, "REALGetPropValueInt")) {
        // The result is a one-byte boolean: whatever the host leaves in the wider register beyond
        // that byte does not count.
        const HostBoolean stored = function(object, name, value);
        return stored != 0;
    }
    return false;
}

void* REALLoadObjectMethod(HostObject object, const char* declaration) {
    if (auto function = resolved(hostEntryTable.REALLoadObjectMethod, "REALLoadObjectMethod")) {
        return function(object, declaration);
    }
    return nullptr;
}

HostObject pluginPictureGraphicsGetter(HostObject picture) {
    if (auto function = resolved(hostEntryTable.pluginPictureGraphicsGetter, "pluginPictureGraphicsGetter")) {
        return function(picture);
    }
    return nullptr;
}

HostObject newPicture(std::int32_t width, std::int32_t height, std::int32_t depth) {
    if (auto function = resolved(hostEntryTable.newPicture, "newPicture")) {
        return function(width, height, depth);
    }
    return nullptr;
}

HostObject REALBuildPictureFromGWorld(GWorldPtr gworld, bool takeOwnership) {
    if (auto function = resolved(hostEntryTable.REALBuildPictureFromGWorld, "REALBuildPictureFromGWorld")) {
        return function(gworld, static_cast<HostBoolean>(takeOwnership ? 1 : 0));
    }
    return nullptr;
}

bool offersBalancedHolding() {
    // Each is resolved even when an earlier one is missing, as the calls themselves would be.
    const bool locks = resolved(hostEntryTable.REALLockObject, "REALLockObject") != nullptr;
    const bool unlocks = resolved(hostEntryTable.REALUnlockObject, "REALUnlockObject") != nullptr;
    const bool endsDescriptions =
        resolved(hostEntryTable.unlockPictureDescription, "unlockPictureDescription") != nullptr;
    return locks && unlocks && endsDescriptions;
}

}  // namespace hostcall

}  // namespace zrv
