#pragma once
// The host stand-in's objects: reference-counted pictures and graphics objects, and the registry
// of live ones, so that a stale or foreign reference is caught instead of followed.
#include <cstdint>
#include <vector>

#include "platform/host/host_runtime.h"

enum class HostObjectType { picture, graphics };

struct HostObjectStruct {
    HostObjectType type = HostObjectType::picture;
    int references = 1;

    // Pictures: a graphics world of the kind's depth, or RGB bytes for the other form.
    zrv::host::PictureKind kind = zrv::host::PictureKind::world32;
    std::int32_t width = 0;
    std::int32_t height = 0;
    GWorldPtr world = nullptr;
    bool ownsWorld = false;
    std::vector<std::uint8_t> rgb;
    int descriptionLocks = 0;

    // Graphics objects: the picture they draw into, on which they hold a reference.
    HostObject target = nullptr;
};

namespace zrv::host {

inline constexpr std::int32_t largestWorldSide = 32767;  // a Rect's coordinates are 16-bit

bool isLive(HostObject object);
bool isPicture(HostObject object);   // live and a picture
bool isGraphics(HostObject object);  // live and a graphics object

// A picture with one reference; null when its pixels can't be had.
HostObject makeWorldPicture(PictureKind kind, std::int32_t width, std::int32_t height);
HostObject makeOtherFormPicture(std::int32_t width, std::int32_t height);
HostObject adoptWorldPicture(GWorldPtr world, bool ownsWorld);  // null if the world is not live

// A graphics object drawing into the picture, with one reference; it holds one on the picture.
HostObject makeGraphics(HostObject picture);

// One reference more or less; at 0 the object is destroyed (a picture disposes of its world).
// Stale references count as misuse and are not followed.
void retainObject(HostObject object);
void releaseReference(HostObject object);

bool worldOwnedByLivePicture(GWorldPtr world);
int livePictureCount();
int liveGraphicsCount();
int heldDescriptionLocks();

PictureKind kindOfDepth(int depth, bool* known);
int depthOfKind(PictureKind kind);  // 0 for the other form

}  // namespace zrv::host
