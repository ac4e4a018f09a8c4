// Reference counting and the lifetime of pictures and graphics objects.
#include "platform/host/host_objects.h"

#include <cstdint>
#include <new>
#include <unordered_set>

#include "platform/gworld/gworld_control.h"
#include "platform/host/host_state.h"

namespace zrv::host {

namespace {

// Creates pictures and graphics objects with one reference and tracks them by address in one set
// until the last reference is dropped. The makers fill a new object before enlist puts it in the
// set, so a failure on the way leaves nothing to take out. retainObject and releaseReference look
// an address up in the set before reading through it, and a count that reaches 0 leads to destroy.
// A graphics object holds a reference on its picture, so ending one can end the other too. The
// counting functions walk the same set.
std::unordered_set<HostObject>& liveObjects() {
    static std::unordered_set<HostObject> objects;
    return objects;
}

HostObject enlist(HostObject object) {
    if (object != nullptr) {
        liveObjects().insert(object);
    }
    return object;
}

void destroy(HostObject object) {
    // Taken out first, so the object no longer counts as live while it is torn down; the set
    // lookup compares addresses only.
    liveObjects().erase(object);
    if (object->type == HostObjectType::graphics) {
        // May recurse once: if this was the picture's last reference, the picture is destroyed
        // here as well.
        releaseReference(object->target);
    } else {
        if (object->descriptionLocks != 0) {
            countMisuse("picture destroyed while its description was locked");
        }
        // A borrowed world is left alone, since whoever made it still has to dispose of it.
        if (object->ownsWorld && object->world != nullptr) {
            DisposeGWorld(object->world);
        }
    }
    delete object;
}

}  // namespace

bool isLive(HostObject object) { return object != nullptr && liveObjects().count(object) != 0; }

bool isPicture(HostObject object) { return isLive(object) && object->type == HostObjectType::picture; }

bool isGraphics(HostObject object) { return isLive(object) && object->type == HostObjectType::graphics; }

// known must not be null. It tells an unsupported depth apart from a real answer, because
// otherForm is returned for both 24 and 0.
PictureKind kindOfDepth(int depth, bool* known) {
    *known = true;
    switch (depth) {
        case 32:
            return PictureKind::world32;
        case 16:
            return PictureKind::world16;
        case 8:
            return PictureKind::world8;
        default:
            *known = false;
            return PictureKind::otherForm;
    }
}

int depthOfKind(PictureKind kind) {
    switch (kind) {
        case PictureKind::world32:
            return 32;
        case PictureKind::world16:
            return 16;
        case PictureKind::world8:
            return 8;
        case PictureKind::otherForm:
            return 0;
    }
    return 0;
}

HostObject makeWorldPicture(PictureKind kind, std::int32_t width, std::int32_t height) {
    const int depth = depthOfKind(kind);
    // Checked before the narrowing to the Rect's 16-bit coordinates, which would wrap.
    if (depth == 0 || width <= 0 || height <= 0 || width > largestWorldSide || height > largestWorldSide) {
        return nullptr;
    }
    // A Rect runs top, left, bottom, right, so height comes before width: 100 wide and 50 high
    // gives {0, 0, 50, 100}.
    const Rect bounds{0, 0, static_cast<short>(height), static_cast<short>(width)};
    GWorldPtr world = nullptr;
    if (NewGWorld(&world, static_cast<short>(depth), &bounds, nullptr, nullptr, 0) != 0) {
        return nullptr;
    }
    HostObject picture = adoptWorldPicture(world, true);
    // A failed adoption leaves the world with its caller, so it is disposed of here or it would
    // leak.
    if (picture == nullptr) {
        DisposeGWorld(world);
    }
    return picture;
}

HostObject makeOtherFormPicture(std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) {
        return nullptr;
    }
    auto* picture = new (std::nothrow) HostObjectStruct;
    if (picture == nullptr) {
        return nullptr;
    }
    picture->kind = PictureKind::otherForm;
    picture->width = width;
    picture->height = height;
    // Where size_t is 32 bits the byte count can wrap: such a picture is refused, not made small.
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // Dividing undoes the product only if it did not wrap: with 32 bits, 65536 x 65536 gives 0,
    // and 0 / 65536 is not 65536. The second test keeps pixels * 3 in range.
    if (pixels / static_cast<std::size_t>(width) != static_cast<std::size_t>(height) || pixels > SIZE_MAX / 3) {
        delete picture;
        return nullptr;
    }
    try {
        // Zero bytes make the picture black. The object is not enlisted yet, so a plain delete is
        // enough if this throws.
        picture->rgb.assign(pixels * 3, 0);
    } catch (const std::exception&) {  // too large for memory or for a vector
        delete picture;
        return nullptr;
    }
    return enlist(picture);
}

// Takes size and depth from the world itself, not from the caller. On null, ownership has not
// passed, even with ownsWorld set.
HostObject adoptWorldPicture(GWorldPtr world, bool ownsWorld) {
    int width = 0;
    int height = 0;
    int depth = 0;
    bool known = false;
    if (!zrvGWorldDescribe(world, &width, &height, &depth)) {
        return nullptr;
    }
    const PictureKind kind = kindOfDepth(depth, &known);
    if (!known) {
        return nullptr;
    }
    auto* picture = new (std::nothrow) HostObjectStruct;
    if (picture == nullptr) {
        return nullptr;
    }
    picture->kind = kind;
    picture->width = width;
    picture->height = height;
    picture->world = world;
    picture->ownsWorld = ownsWorld;
    return enlist(picture);
}

HostObject makeGraphics(HostObject picture) {
    auto* graphics = new (std::nothrow) HostObjectStruct;
    if (graphics == nullptr) {
        return nullptr;
    }
    graphics->type = HostObjectType::graphics;
    graphics->target = picture;
    // Keeps the picture alive for as long as the graphics object, even if the caller drops its own
    // reference first; destroy gives this one back.
    retainObject(picture);
    return enlist(graphics);
}

void retainObject(HostObject object) {
    if (object == nullptr) {
        return;
    }
    if (!isLive(object)) {
        countMisuse("reference taken on an object that is not alive");
        return;
    }
    ++object->references;
}

void releaseReference(HostObject object) {
    if (object == nullptr) {
        return;
    }
    if (!isLive(object)) {
        countMisuse("reference dropped on an object that is not alive");
        return;
    }
    // The object may be gone after this line, so nothing may read it afterwards.
    if (--object->references == 0) {
        destroy(object);
    }
}

bool worldOwnedByLivePicture(GWorldPtr world) {
    for (HostObject object : liveObjects()) {
        // Pictures that merely borrow the world do not count, so several of them can share one.
        if (object->type == HostObjectType::picture && object->world == world && object->ownsWorld) {
            return true;
        }
    }
    return false;
}

int livePictureCount() {
    int count = 0;
    for (HostObject object : liveObjects()) {
        count += object->type == HostObjectType::picture;
    }
    return count;
}

// Holds because HostObjectType has just two values; a third type would be counted as graphics
// here.
int liveGraphicsCount() { return static_cast<int>(liveObjects().size()) - livePictureCount(); }

int heldDescriptionLocks() {
    int locks = 0;
    for (HostObject object : liveObjects()) {
        locks += object->descriptionLocks;
    }
    return locks;
}

HostObject createPicture(PictureKind kind, std::int32_t width, std::int32_t height) {
    return kind == PictureKind::otherForm ? makeOtherFormPicture(width, height) : makeWorldPicture(kind, width, height);
}

// Unlike the REALUnlockObject entry point, this adds nothing to the call log.
void releaseObject(HostObject object) { releaseReference(object); }

// A stale or null reference answers otherForm, just as a real other-form picture does, so callers
// that must tell them apart need isPicture.
PictureKind pictureKind(HostObject picture) { return isPicture(picture) ? picture->kind : PictureKind::otherForm; }

std::int32_t pictureWidth(HostObject picture) { return isPicture(picture) ? picture->width : 0; }

std::int32_t pictureHeight(HostObject picture) { return isPicture(picture) ? picture->height : 0; }

}  // namespace zrv::host
