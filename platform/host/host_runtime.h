#pragma once
// Our stand-in for the REALbasic host runtime: reference-counted pictures held as 32-bit, 16-bit
// or 8-bit graphics worlds or in a form that is no graphics world; graphics objects whose
// "DrawPicture" really draws; the entry points handed out by name through resolveEntryPoint. Tests
// use the control functions to withhold or fail entry points, read the call log and check that
// everything the plug-in took was given back; zrvscale uses the same runtime as its host.
#include <cstdint>
#include <string>
#include <vector>

#include "abi/host_interface.h"

namespace zrv::host {

enum class PictureKind { world32, world16, world8, otherForm };

// The resolver handed to REALPluginMain: answers every entry point of the host interface by its
// exact name, or null for unknown or withheld names.
void* resolveEntryPoint(const char* name);

// A new picture of width x height; the caller owns its one reference (release with releaseObject).
// Its pixels start black. Null when the graphics world cannot be made.
HostObject createPicture(PictureKind kind, std::int32_t width, std::int32_t height);
void releaseObject(HostObject object);  // REALUnlockObject, as the host's own code would call it

PictureKind pictureKind(HostObject picture);
std::int32_t pictureWidth(HostObject picture);
std::int32_t pictureHeight(HostObject picture);

// Pixels as 3 bytes (red, green, blue) per pixel, rowBytes apart. Writing converts to the
// picture's depth (16-bit: 5 bits per channel, 8-bit: 3-3-2 levels), reading expands back; both are
// exact for 32-bit and other-form pictures. They reach the pixels directly, so they neither enter
// the call log nor use up a graphics-world fault meant for the code under test.
bool writePictureRGB(HostObject picture, const std::uint8_t* rgb, std::size_t rowBytes);
bool readPictureRGB(HostObject picture, std::uint8_t* rgb, std::size_t rowBytes);

// A 32-bit world picture's own pixels, reached the same way: base (the top row) and the distance
// between rows, for a host that fills or reads them in place. False for any other picture.
bool worldPictureRows(HostObject picture, std::uint8_t*& base, std::size_t& rowBytes);

// What REALPluginMain handed over.
struct Registrations {
    std::vector<std::int32_t> pluginVersions;
    std::vector<const ClassExtensionRecord*> classExtensions;
};
const Registrations& registrations();

// Fault injection. A withheld entry point is unknown to the resolver. A failed call acts as the
// host failing: newPicture, pluginPictureGraphicsGetter, REALLoadObjectMethod and
// REALBuildPictureFromGWorld answer null, REALGetPropValueInt answers false, lockPictureDescription
// fills nothing. occurrence counts calls of that name from 0, after the request.
void withholdEntryPoint(const std::string& name);
void failCall(const std::string& name, int occurrence);
void failGraphicsCall(const std::string& name, int occurrence);  // NewGWorld, LockPixels, ...

// Every host entry point called and every graphics-world call, in order, by name.
const std::vector<std::string>& callLog();
void clearCallLog();

// Empty when every object is gone (the test released its own references first), and no description
// lock, pixel lock or graphics world is left; otherwise says what is still held, and any misuse
// (a stale object, an unbalanced pixel unlock, a world disposed while locked...).
std::string unbalanced();

// Forgets faults, withheld names, the log and the registrations, the misuse counts and the
// graphics worlds' pixel limit, and reinstalls the log's graphics-world observer. Live objects are
// kept.
void resetHost();

}  // namespace zrv::host
