#pragma once
// The locked 32-bit pixels of a host picture. A picture held as a 32-bit graphics world is read in
// place; any other picture is first drawn by the host into a new 32-bit picture, once.
#include <cstdint>

#include "abi/host_interface.h"
#include "resample/pixel_view.h"

namespace zrv {

// Everything the view took, so that one release undoes it all. After a successful acquire
// descriptionPicture and lockedPicture name the same picture; otherwise both are null.
struct SourceView {
    PixelView pixels;
    HostObject descriptionPicture;  // its description is locked
    HostObject lockedPicture;       // the view holds one reference on it
    PictureDescription description;
    PixMapHandle pixMap;  // locked while the view holds it
};

// True when view holds picture's pixels. The view must hold nothing when called.
bool acquireSourceView(SourceView& view, HostObject picture, bool allowConversion);
// Unlocks the pixels, then the description, then drops the reference; does nothing on an empty view.
void releaseSourceView(SourceView& view);

// A new 32-bit picture of width x height with picture drawn into it, or null. The caller owns the
// copy's one reference. Null too when the copy has no graphics object or that has no
// "DrawPicture": an undrawn copy would be scaled into a black picture handed back as the result.
HostObject convertPicture(HostObject picture, std::int32_t width, std::int32_t height);
// Calls the graphics object's "DrawPicture", looked up afresh each time; false, calling nothing,
// when there is no graphics object or picture or the method is unknown.
bool callDrawPicture(HostObject graphics, HostObject picture, std::int32_t x, std::int32_t y, std::int32_t dw,
                     std::int32_t dh, std::int32_t sx, std::int32_t sy, std::int32_t sw, std::int32_t sh);
// The integer property name of object, or 0 when it cannot be read.
std::int32_t readIntProperty(HostObject object, const char* name);

}  // namespace zrv
