/*
 * Gives read access to a host picture's pixels as a locked 32-bit view, and later gives back what
 * that access took. acquireSourceView first tries the picture's own graphics world; failing that,
 * and if the caller allows it, convertPicture has the host draw the picture into a new one and the
 * acquire runs once more on that copy. The SourceView carries the state from acquire to release:
 * its non-null picture fields say what is still owed. Each successful acquire needs one
 * releaseSourceView.
 */
#include "pixels/source_view.h"

#include <cstring>

#include "hostcall/host_entry_table.h"

namespace zrv {

namespace {

constexpr short sourceDepth = 32;

// Locks the pixels of the picture's own 32-bit graphics world into the view. On failure nothing
// of the world stays locked and view.pixMap is null; the description stays locked.
bool lockWorldPixels(SourceView& view, HostObject picture) {
    view.pixMap = GetGWorldPixMap(view.description.gworld);
    // The depth is tested before LockPixels, so a world of another depth is turned away with no
    // lock to undo.
    if (view.pixMap != nullptr && GetPixDepth(view.pixMap) == sourceDepth && LockPixels(view.pixMap)) {
        view.pixels.rowBytes = static_cast<std::int32_t>(GetPixRowBytes(view.pixMap));
        view.pixels.baseAddress = reinterpret_cast<std::uint8_t*>(GetPixBaseAddr(view.pixMap));
        if (view.pixels.baseAddress != nullptr) {
            view.lockedPicture = picture;
            view.pixels.bytesPerPixel = 4;
            view.pixels.width = static_cast<std::int32_t>(view.description.width);
            view.pixels.height = static_cast<std::int32_t>(view.description.height);
            // The reference is taken once nothing more can fail, so the failure path below has
            // only the pixel lock to undo.
            hostcall::REALLockObject(picture);
            return true;
        }
        UnlockPixels(view.pixMap);
    }
    view.pixMap = nullptr;
    return false;
}

}  // namespace

bool acquireSourceView(SourceView& view, HostObject picture, bool allowConversion) {
    // Overwrites the view without releasing it. The second pass relies on this too: it clears the
    // row bytes a failed first try may have left.
    std::memset(&view, 0, sizeof view);
    if (picture == nullptr) {
        return false;
    }

    hostcall::lockPictureDescription(picture, &view.description);
    view.descriptionPicture = picture;
    if (view.description.pictureType == pictureTypeGWorld && lockWorldPixels(view, picture)) {
        return true;
    }
    hostcall::unlockPictureDescription(picture);
    view.descriptionPicture = nullptr;

    if (!allowConversion) {
        return false;
    }
    // A size that cannot be read comes back as 0, which convertPicture refuses, so the acquire
    // fails before a picture is made.
    const std::int32_t width = readIntProperty(picture, "Width");
    const std::int32_t height = readIntProperty(picture, "Height");
    HostObject copy = convertPicture(picture, width, height);
    if (copy == nullptr) {
        return false;
    }
    // Passing false ends the recursion after one level: a copy that cannot be read in place fails
    // instead of being converted again.
    const bool acquired = acquireSourceView(view, copy, false);
    // The view's own reference, when it took one, keeps the copy alive until the release.
    hostcall::REALUnlockObject(copy);
    return acquired;
}

void releaseSourceView(SourceView& view) {
    if (view.descriptionPicture != nullptr) {
        if (view.pixMap != nullptr) {
            UnlockPixels(view.pixMap);
        }
        hostcall::unlockPictureDescription(view.descriptionPicture);
    }
    view.descriptionPicture = nullptr;
    // The reference goes last because on a converted copy it may be the only one left, and the
    // description had to be unlocked while the picture was still held.
    if (view.lockedPicture != nullptr) {
        hostcall::REALUnlockObject(view.lockedPicture);
        view.lockedPicture = nullptr;
    }
}

HostObject convertPicture(HostObject picture, std::int32_t width, std::int32_t height) {
    if (picture == nullptr || width <= 0 || height <= 0) {
        return nullptr;
    }
    HostObject copy = hostcall::newPicture(width, height, sourceDepth);
    if (copy == nullptr) {
        return nullptr;
    }
    // A copy the host cannot draw into is given back: scaled undrawn, it would be a black picture
    // handed back as if it were the source's.
    HostObject graphics = hostcall::pluginPictureGraphicsGetter(copy);
    // Source and destination rectangles are equal, so the host draws without scaling.
    const bool drawn =
        graphics != nullptr && callDrawPicture(graphics, picture, 0, 0, width, height, 0, 0, width, height);
    if (graphics != nullptr) {
        hostcall::REALUnlockObject(graphics);
    }
    if (!drawn) {
        hostcall::REALUnlockObject(copy);
        return nullptr;
    }
    return copy;
}

bool callDrawPicture(HostObject graphics, HostObject picture, std::int32_t x, std::int32_t y, std::int32_t dw,
                     std::int32_t dh, std::int32_t sx, std::int32_t sy, std::int32_t sw, std::int32_t sh) {
    if (graphics == nullptr || picture == nullptr) {
        return false;
    }
    void* method = hostcall::REALLoadObjectMethod(graphics, drawPictureDeclaration);
    if (method == nullptr) {
        return false;
    }
    // True means only that the method was called, not that it drew anything.
    reinterpret_cast<DrawPictureFunction>(method)(graphics, picture, x, y, dw, dh, sx, sy, sw, sh);
    return true;
}

std::int32_t readIntProperty(HostObject object, const char* name) {
    if (object == nullptr) {
        return 0;
    }
    std::int32_t value = 0;
    if (hostcall::REALGetPropValueInt(object, name, &value)) {
        return value;
    }
    return 0;
}

}  // namespace zrv
