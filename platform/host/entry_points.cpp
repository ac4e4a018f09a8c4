// The host's entry points as the resolver hands them out: each records its call, honours an
// injected fault and checks the objects it is given before acting on them.
#include <cstring>
#include <type_traits>

#include "platform/gworld/gworld_control.h"
#include "platform/host/drawing.h"
#include "platform/host/host_objects.h"
#include "platform/host/host_state.h"

namespace zrv::host {

namespace {

constexpr HostWord pictureTypeOtherForm = 1;

// The graphics object's method as the host itself declares it: written out here rather than taken
// from the plug-in's header, so that a plug-in asking under another text finds nothing.
constexpr const char* hostDrawPictureDeclaration =
    "DrawPicture( p as Picture, x as Integer, y as Integer, dw as Integer, dh as Integer, "
    "sx as Integer, sy as Integer, sw as Integer, sh as Integer )";

void registerPluginVersion(std::int32_t version) {
    recordCall("RegisterPluginVersion");
    registrationsToFill().pluginVersions.push_back(version);
}

void pluginRegisterClassExtension(const ClassExtensionRecord* record) {
    recordCall("PluginRegisterClassExtension");
    registrationsToFill().classExtensions.push_back(record);
}

void realLockObject(HostObject object) {
    recordCall("REALLockObject");
    retainObject(object);
}

void realUnlockObject(HostObject object) {
    recordCall("REALUnlockObject");
    releaseReference(object);
}

// The lock is taken even when the call fails to fill the record, since the caller undoes it
// whatever was filled.
void lockPictureDescription(HostObject picture, PictureDescription* description) {
    recordCall("lockPictureDescription");
    if (!isPicture(picture)) {
        countMisuse("lockPictureDescription on an object that is not a live picture");
        return;
    }
    ++picture->descriptionLocks;
    if (callFails("lockPictureDescription") || description == nullptr) {
        return;
    }
    std::memset(description, 0, sizeof *description);
    if (picture->kind == PictureKind::otherForm) {
        description->pictureType = pictureTypeOtherForm;
    } else {
        description->pictureType = pictureTypeGWorld;
        description->gworld = picture->world;
    }
    description->width = static_cast<HostWord>(picture->width);
    description->height = static_cast<HostWord>(picture->height);
}

void unlockPictureDescription(HostObject picture) {
    recordCall("unlockPictureDescription");
    if (!isPicture(picture)) {
        countMisuse("unlockPictureDescription on an object that is not a live picture");
        return;
    }
    // An unlock without a lock is let pass only where lockPictureDescription is withheld: the
    // plug-in then undoes a lock call it could not make the same way as one that was made.
    if (picture->descriptionLocks > 0) {
        --picture->descriptionLocks;
    } else if (!isWithheld("lockPictureDescription")) {
        countMisuse("unlockPictureDescription without a lock");
    }
}

HostBoolean realGetPropValueInt(HostObject object, const char* name, std::int32_t* value) {
    recordCall("REALGetPropValueInt");
    if (callFails("REALGetPropValueInt") || object == nullptr || name == nullptr || value == nullptr) {
        return 0;
    }
    if (!isLive(object)) {
        countMisuse("REALGetPropValueInt on an object that is not alive");
        return 0;
    }
    if (object->type != HostObjectType::picture) {
        return 0;
    }
    if (std::strcmp(name, "Width") == 0) {
        *value = object->width;
        return 1;
    }
    if (std::strcmp(name, "Height") == 0) {
        *value = object->height;
        return 1;
    }
    return 0;
}

void* realLoadObjectMethod(HostObject object, const char* declaration) {
    recordCall("REALLoadObjectMethod");
    if (callFails("REALLoadObjectMethod") || object == nullptr || declaration == nullptr) {
        return nullptr;
    }
    if (!isLive(object)) {
        countMisuse("REALLoadObjectMethod on an object that is not alive");
        return nullptr;
    }
    if (object->type == HostObjectType::graphics && std::strcmp(declaration, hostDrawPictureDeclaration) == 0) {
        return reinterpret_cast<void*>(&drawPicture);
    }
    return nullptr;
}

HostObject pluginPictureGraphicsGetter(HostObject picture) {
    recordCall("pluginPictureGraphicsGetter");
    if (callFails("pluginPictureGraphicsGetter") || picture == nullptr) {
        return nullptr;
    }
    if (!isPicture(picture)) {
        countMisuse("pluginPictureGraphicsGetter on an object that is not a live picture");
        return nullptr;
    }
    return makeGraphics(picture);
}

HostObject newPicture(std::int32_t width, std::int32_t height, std::int32_t depth) {
    recordCall("newPicture");
    bool known = false;
    const PictureKind kind = kindOfDepth(depth, &known);
    if (callFails("newPicture") || !known) {
        return nullptr;
    }
    return makeWorldPicture(kind, width, height);
}

// With the flag the host takes the world over whatever it answers: a failed build disposes of it.
// A world that is not alive, or that a live picture already owns, is never taken.
HostObject realBuildPictureFromGWorld(GWorldPtr gworld, HostBoolean takeOwnership) {
    recordCall("REALBuildPictureFromGWorld");
    if (gworld == nullptr) {
        return nullptr;
    }
    if (!zrvGWorldDescribe(gworld, nullptr, nullptr, nullptr)) {
        countMisuse("REALBuildPictureFromGWorld with a graphics world that is not alive");
        return nullptr;
    }
    if (worldOwnedByLivePicture(gworld)) {
        countMisuse("REALBuildPictureFromGWorld with a graphics world another picture owns");
        return nullptr;
    }
    const bool owns = takeOwnership != 0;
    HostObject picture = callFails("REALBuildPictureFromGWorld") ? nullptr : adoptWorldPicture(gworld, owns);
    if (picture == nullptr && owns) {
        DisposeGWorld(gworld);
    }
    return picture;
}

struct NamedEntryPoint {
    const char* name;
    void* address;
};

const NamedEntryPoint entryPoints[] = {
    {"RegisterPluginVersion", reinterpret_cast<void*>(&registerPluginVersion)},
    {"PluginRegisterClassExtension", reinterpret_cast<void*>(&pluginRegisterClassExtension)},
    {"REALLockObject", reinterpret_cast<void*>(&realLockObject)},
    {"REALUnlockObject", reinterpret_cast<void*>(&realUnlockObject)},
    {"lockPictureDescription", reinterpret_cast<void*>(&lockPictureDescription)},
    {"unlockPictureDescription", reinterpret_cast<void*>(&unlockPictureDescription)},
    {"REALGetPropValueInt", reinterpret_cast<void*>(&realGetPropValueInt)},
    {"REALLoadObjectMethod", reinterpret_cast<void*>(&realLoadObjectMethod)},
    {"pluginPictureGraphicsGetter", reinterpret_cast<void*>(&pluginPictureGraphicsGetter)},
    {"newPicture", reinterpret_cast<void*>(&newPicture)},
    {"REALBuildPictureFromGWorld", reinterpret_cast<void*>(&realBuildPictureFromGWorld)},
};

// The signatures the plug-in calls them through.
static_assert(std::is_same_v<decltype(&registerPluginVersion), RegisterPluginVersionFunction>);
static_assert(std::is_same_v<decltype(&pluginRegisterClassExtension), PluginRegisterClassExtensionFunction>);
static_assert(std::is_same_v<decltype(&realLockObject), REALLockObjectFunction>);
static_assert(std::is_same_v<decltype(&realUnlockObject), REALUnlockObjectFunction>);
static_assert(std::is_same_v<decltype(&lockPictureDescription), lockPictureDescriptionFunction>);
static_assert(std::is_same_v<decltype(&unlockPictureDescription), unlockPictureDescriptionFunction>);
static_assert(std::is_same_v<decltype(&realGetPropValueInt), REALGetPropValueIntFunction>);
static_assert(std::is_same_v<decltype(&realLoadObjectMethod), REALLoadObjectMethodFunction>);
static_assert(std::is_same_v<decltype(&pluginPictureGraphicsGetter), pluginPictureGraphicsGetterFunction>);
static_assert(std::is_same_v<decltype(&newPicture), newPictureFunction>);
static_assert(std::is_same_v<decltype(&realBuildPictureFromGWorld), REALBuildPictureFromGWorldFunction>);
static_assert(std::is_same_v<decltype(&drawPicture), DrawPictureFunction>);

}  // namespace

void* resolveEntryPoint(const char* name) {
    if (name == nullptr || isWithheld(name)) {
        return nullptr;
    }
    for (const NamedEntryPoint& entry : entryPoints) {
        if (std::strcmp(entry.name, name) == 0) {
            return entry.address;
        }
    }
    return nullptr;
}

}  // namespace zrv::host
