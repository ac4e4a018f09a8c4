#pragma once
// Our declarations of the REALbasic plug-in host interface: the records exchanged with the host and
// the signatures of the entry points its resolver hands out by name. Host objects are opaque
// pointer-sized references; integers are 32-bit signed; booleans one byte.
#include <cstddef>
#include <cstdint>

// The macOS bundle uses the system's own declarations of the graphics worlds; elsewhere ours.
#if defined(ZRV_MACOS_BUNDLE)
#include <ApplicationServices/ApplicationServices.h>
#else
#include "abi/gworld.h"
#endif

extern "C" {

struct HostObjectStruct;
using HostObject = HostObjectStruct*;  // pictures and graphics objects alike
using HostBoolean = unsigned char;

// Takes an entry point's exact name and answers its address, or null.
using HostResolver = void* (*)(const char* name);

// The host's word: 32-bit on the 32-bit platform, pointer-sized elsewhere.
using HostWord = std::uintptr_t;

// Filled by lockPictureDescription. The plug-in reads the first four words; a host may fill more,
// so the record carries reserved space to at least 64 bytes.
struct PictureDescription {
    HostWord pictureType;  // pictureTypeGWorld when the picture is held as a graphics world
    GWorldPtr gworld;
    HostWord width;
    HostWord height;
    unsigned char reserved[64 - 4 * sizeof(HostWord)];
};
inline constexpr HostWord pictureTypeGWorld = 4;

struct MethodRecord {
    void* function;
    void* reserved0;
    const char* declaration;
    HostWord reserved1[2];
};

struct ClassExtensionRecord {
    HostWord version;
    const char* className;
    HostWord reserved0[7];
    const MethodRecord* methods;
    HostWord methodCount;
    HostWord reserved1[14];
};

// The records are whole words with no padding, at the word offsets the host reads, whatever the
// word's size: on the 32-bit platform the class extension is 100 bytes, its method list at byte 36.
static_assert(sizeof(PictureDescription) == 64);
static_assert(offsetof(PictureDescription, width) == 2 * sizeof(HostWord) &&
              offsetof(PictureDescription, height) == 3 * sizeof(HostWord));
static_assert(sizeof(MethodRecord) == 5 * sizeof(HostWord));
static_assert(sizeof(ClassExtensionRecord) == 25 * sizeof(HostWord));
static_assert(offsetof(ClassExtensionRecord, methods) == 9 * sizeof(HostWord));
static_assert(offsetof(ClassExtensionRecord, methodCount) == 10 * sizeof(HostWord));
static_assert(sizeof(HostWord) == sizeof(void*));

// Entry point signatures, by the name the resolver knows them under.
using RegisterPluginVersionFunction = void (*)(std::int32_t version);
using PluginRegisterClassExtensionFunction = void (*)(const ClassExtensionRecord* record);
using REALLockObjectFunction = void (*)(HostObject object);
using REALUnlockObjectFunction = void (*)(HostObject object);
using lockPictureDescriptionFunction = void (*)(HostObject picture, PictureDescription* description);
using unlockPictureDescriptionFunction = void (*)(HostObject picture);
using REALGetPropValueIntFunction = HostBoolean (*)(HostObject object, const char* name, std::int32_t* value);
using REALLoadObjectMethodFunction = void* (*)(HostObject object, const char* declaration);
using pluginPictureGraphicsGetterFunction = HostObject (*)(HostObject picture);
using newPictureFunction = HostObject (*)(std::int32_t width, std::int32_t height, std::int32_t depth);
using REALBuildPictureFromGWorldFunction = HostObject (*)(GWorldPtr gworld, HostBoolean takeOwnership);

// What REALLoadObjectMethod answers for the graphics object's "DrawPicture" declaration.
using DrawPictureFunction = void (*)(HostObject graphics, HostObject picture, std::int32_t x, std::int32_t y,
                                     std::int32_t dw, std::int32_t dh, std::int32_t sx, std::int32_t sy,
                                     std::int32_t sw, std::int32_t sh);

// The method's implementation as the host calls it through the MethodRecord.
using ScalingMethodFunction = HostObject (*)(HostObject self, std::int32_t mode, std::int32_t width,
                                             std::int32_t height);

// The plug-in's one export.
using REALPluginMainFunction = void (*)(HostResolver resolver);

}  // extern "C"

inline constexpr const char* drawPictureDeclaration =
    "DrawPicture( p as Picture, x as Integer, y as Integer, dw as Integer, dh as Integer, "
    "sx as Integer, sy as Integer, sw as Integer, sh as Integer )";
inline constexpr const char* scalingMethodDeclaration =
    "ScalingZRV(mode as integer, width as integer, height as integer) as picture";
