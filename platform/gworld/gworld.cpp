// Stand-in offscreen graphics worlds: zero-filled pixel memory with padded rows, a lock count per
// PixMap, and the control side (call observer, fault injection, counts, misuse) for tests and the
// host stand-in. Single-threaded like the host that calls it.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "abi/gworld.h"
#include "platform/gworld/gworld_control.h"
#include "platform/gworld/pixel_memory.h"

// The opaque records of the system's interface. A PixMapHandle is a handle: the address of the
// world's master pointer to its PixMap.
struct ZrvOpaquePixMap {
    short depth = 0;
    long rowBytes = 0;
    int width = 0;
    int height = 0;
    char* baseAddress = nullptr;
    std::size_t mappedBytes = 0;  // how baseAddress was taken, to give it back the same way
    int lockCount = 0;            // may go below zero after an unbalanced UnlockPixels
};

struct ZrvOpaqueGWorld {
    ZrvOpaquePixMap pixMap;
    // The address of this field is the PixMapHandle callers receive, so a world must stay where it
    // was allocated until it is disposed of.
    ZrvOpaquePixMap* pixMapMaster = nullptr;
};

namespace {

// QuickDraw's error numbers for what NewGWorld refuses.
constexpr short noErr = 0;
constexpr short paramErr = -50;
constexpr short memFullErr = -108;
constexpr short cDepthErr = -157;

// Rows are padded well beyond their pixels, so code that steps rows by 4 x width reads the wrong
// pixels; rows stay 16-byte aligned.
constexpr long rowAlignment = 16;
constexpr long rowPadding = 32;

// seen counts the calls of name since the request; the fault strikes on the call that finds seen
// equal to occurrence.
struct PendingFault {
    std::string name;
    int occurrence;
    int seen;
};

// The two maps list the same live worlds, keyed by world pointer and by PixMapHandle. NewGWorld
// adds to both and DisposeGWorld removes from both; an entry left in only one would let a handle
// reach a deleted world.
struct GWorldState {
    ZrvGWorldCallObserver observer = nullptr;
    void* observerContext = nullptr;
    std::vector<PendingFault> faults;
    long long pixelLimit = 0;
    int misuses = 0;
    std::unordered_map<GWorldPtr, ZrvOpaqueGWorld*> worlds;
    std::unordered_map<PixMapHandle, ZrvOpaqueGWorld*> pixMaps;
};

// Built on first use, so a call made during another file's static initialization still finds it
// ready.
GWorldState& state() {
    static GWorldState instance;
    return instance;
}

// Callers run this before faultStrikes, so an observer that requests a fault for occurrence 0
// makes the very call it is hearing fail.
void observe(const char* name) {
    GWorldState& s = state();
    if (s.observer != nullptr) {
        s.observer(name, s.observerContext);
    }
}

// True when a pending fault picks this call of the named function; that fault is then used up.
bool faultStrikes(const char* name) {
    bool strikes = false;
    std::vector<PendingFault>& faults = state().faults;
    for (auto fault = faults.begin(); fault != faults.end();) {
        // seen advances only when the name matches, because && stops otherwise. With occurrence 2,
        // three matching calls find seen at 0, 1 and 2, and the third fails. The loop goes on
        // after a hit so that the other requests for this name count the call too.
        if (fault->name == name && fault->seen++ == fault->occurrence) {
            strikes = true;
            fault = faults.erase(fault);
        } else {
            ++fault;
        }
    }
    return strikes;
}

// Looks the pointer up by value and never reads through it, so a stale or null one is counted as a
// misuse instead of being dereferenced.
ZrvOpaqueGWorld* liveWorld(GWorldPtr world) {
    auto found = state().worlds.find(world);
    if (found == state().worlds.end()) {
        ++state().misuses;
        return nullptr;
    }
    return found->second;
}

ZrvOpaquePixMap* livePixMap(PixMapHandle pm) {
    auto found = state().pixMaps.find(pm);
    if (found == state().pixMaps.end()) {
        ++state().misuses;
        return nullptr;
    }
    return &found->second->pixMap;
}

long bytesPerPixel(short depth) { return depth / 8; }

}  // namespace

extern "C" {

short NewGWorld(GWorldPtr* offscreenGWorld, short pixelDepth, const Rect* boundsRect, CTabHandle, GDHandle,
                unsigned long) {
    observe("NewGWorld");
    // Asked before the arguments are checked, so that a refused call uses up an occurrence too.
    // The answer is applied further down, and a call with bad arguments still reports its own
    // error.
    const bool struck = faultStrikes("NewGWorld");
    if (offscreenGWorld == nullptr) {
        return paramErr;
    }
    *offscreenGWorld = nullptr;
    if (boundsRect == nullptr) {
        return paramErr;
    }
    if (pixelDepth != 8 && pixelDepth != 16 && pixelDepth != 32) {
        return cDepthErr;
    }
    // In int, so that bounds spanning more than a short's range don't wrap.
    const int width = static_cast<int>(boundsRect->right) - boundsRect->left;
    const int height = static_cast<int>(boundsRect->bottom) - boundsRect->top;
    if (width <= 0 || height <= 0) {
        return paramErr;
    }
    const long long pixels = static_cast<long long>(width) * height;
    if (state().pixelLimit > 0 && pixels > state().pixelLimit) {
        return memFullErr;
    }
    if (struck) {
        return memFullErr;
    }

    const long long usedBytes = static_cast<long long>(width) * bytesPerPixel(pixelDepth);
    // Rounds up to the alignment, then adds the padding: 5 pixels at 32 bits use 20 bytes, which
    // round to 32 and give rows of 64.
    const long long rowBytes = (usedBytes + rowAlignment - 1) / rowAlignment * rowAlignment + rowPadding;
    const unsigned long long totalBytes = static_cast<unsigned long long>(rowBytes) * height;
    // Bounds can span 65535 each way, which at 32 bits comes to about 17 billion bytes: well
    // within 64 bits, but too much for a 32-bit size_t.
    if (totalBytes > SIZE_MAX || rowBytes > static_cast<long long>(LONG_MAX)) {
        return memFullErr;
    }
    const zrv::gworld::PixelMemory memory = zrv::gworld::takeZeroedPixels(static_cast<std::size_t>(totalBytes));
    auto* world = new (std::nothrow) ZrvOpaqueGWorld;
    // Either allocation may have failed alone. Giving back a null base and deleting a null world
    // both do nothing, so one path serves every case.
    if (memory.base == nullptr || world == nullptr) {
        zrv::gworld::giveBackPixels(memory);
        delete world;
        return memFullErr;
    }
    world->pixMap.depth = pixelDepth;
    world->pixMap.rowBytes = static_cast<long>(rowBytes);
    world->pixMap.width = width;
    world->pixMap.height = height;
    world->pixMap.baseAddress = memory.base;
    world->pixMap.mappedBytes = memory.mappedBytes;
    world->pixMapMaster = &world->pixMap;
    state().worlds[world] = world;
    state().pixMaps[&world->pixMapMaster] = world;
    *offscreenGWorld = world;
    return noErr;
}

void DisposeGWorld(GWorldPtr offscreenGWorld) {
    observe("DisposeGWorld");
    ZrvOpaqueGWorld* world = liveWorld(offscreenGWorld);
    if (world == nullptr) {
        return;
    }
    // Also true for a count below zero. The misuse is only recorded; the world is still freed.
    if (world->pixMap.lockCount != 0) {
        ++state().misuses;  // its pixel locks were never given back
    }
    // Both entries go before the delete, since this key is an address inside the world itself.
    state().pixMaps.erase(&world->pixMapMaster);
    state().worlds.erase(offscreenGWorld);
    zrv::gworld::giveBackPixels({world->pixMap.baseAddress, world->pixMap.mappedBytes});
    delete world;
}

PixMapHandle GetGWorldPixMap(GWorldPtr offscreenGWorld) {
    observe("GetGWorldPixMap");
    ZrvOpaqueGWorld* world = liveWorld(offscreenGWorld);
    // The fault is asked first so that a call on a dead world counts as an occurrence too;
    // liveWorld has by then recorded the misuse.
    if (faultStrikes("GetGWorldPixMap") || world == nullptr) {
        return nullptr;
    }
    return &world->pixMapMaster;
}

Boolean LockPixels(PixMapHandle pm) {
    observe("LockPixels");
    ZrvOpaquePixMap* pixMap = livePixMap(pm);
    // A struck call leaves lockCount as it was, so the caller owes no UnlockPixels for it.
    if (faultStrikes("LockPixels") || pixMap == nullptr) {
        return 0;
    }
    ++pixMap->lockCount;
    return 1;
}

void UnlockPixels(PixMapHandle pm) {
    observe("UnlockPixels");
    ZrvOpaquePixMap* pixMap = livePixMap(pm);
    if (pixMap == nullptr) {
        return;
    }
    if (pixMap->lockCount <= 0) {
        ++state().misuses;
    }
    // Lowered even after a misuse. From -1, the next LockPixels only brings the count back to 0,
    // and its matching unlock is counted as a misuse again.
    --pixMap->lockCount;
}

char* GetPixBaseAddr(PixMapHandle pm) {
    observe("GetPixBaseAddr");
    ZrvOpaquePixMap* pixMap = livePixMap(pm);
    if (faultStrikes("GetPixBaseAddr") || pixMap == nullptr) {
        return nullptr;
    }
    // The address is given whether or not the pixels are locked; the lock count is not consulted
    // here.
    return pixMap->baseAddress;
}

long GetPixRowBytes(PixMapHandle pm) {
    observe("GetPixRowBytes");
    ZrvOpaquePixMap* pixMap = livePixMap(pm);
    return pixMap != nullptr ? pixMap->rowBytes : 0;
}

short GetPixDepth(PixMapHandle pm) {
    observe("GetPixDepth");
    ZrvOpaquePixMap* pixMap = livePixMap(pm);
    return pixMap != nullptr ? pixMap->depth : 0;
}

void zrvGWorldSetObserver(ZrvGWorldCallObserver observer, void* context) {
    state().observer = observer;
    state().observerContext = context;
}

// Requests add up, each counting from its own start: occurrences 0 and 1 requested together for
// one name fail its next two calls. A negative occurrence could never match and is dropped.
void zrvGWorldFailCall(const char* name, int occurrence) {
    if (name == nullptr || occurrence < 0) {
        return;
    }
    state().faults.push_back(PendingFault{name, occurrence, 0});
}

void zrvGWorldClearFaults(void) { state().faults.clear(); }

// A negative limit is stored as 0, which NewGWorld reads as no limit.
void zrvGWorldSetPixelLimit(long long maxPixels) { state().pixelLimit = maxPixels > 0 ? maxPixels : 0; }

int zrvGWorldLiveWorlds(void) { return static_cast<int>(state().worlds.size()); }

// Adds up counts, not PixMaps: one locked twice gives 2, and one at -1 takes 1 off the sum.
int zrvGWorldLockedPixMaps(void) {
    int locked = 0;
    for (const auto& entry : state().worlds) {
        locked += entry.second->pixMap.lockCount;
    }
    return locked;
}

int zrvGWorldMisuses(void) { return state().misuses; }

void zrvGWorldClearMisuses(void) { state().misuses = 0; }

int zrvGWorldDescribe(GWorldPtr world, int* width, int* height, int* depth) {
    // Searches the map directly, because liveWorld would count a dead world as a misuse and here
    // the question is a legitimate one.
    auto found = state().worlds.find(world);
    if (found == state().worlds.end()) {
        return 0;
    }
    const ZrvOpaquePixMap& pixMap = found->second->pixMap;
    if (width != nullptr) *width = pixMap.width;
    if (height != nullptr) *height = pixMap.height;
    if (depth != nullptr) *depth = pixMap.depth;
    return 1;
}

// The memory still belongs to the world, so the pointer is good only until DisposeGWorld; no lock
// is taken or needed.
char* zrvGWorldInspectPixels(GWorldPtr world, long* rowBytes) {
    auto found = state().worlds.find(world);
    if (found == state().worlds.end()) {
        return nullptr;
    }
    if (rowBytes != nullptr) *rowBytes = found->second->pixMap.rowBytes;
    return found->second->pixMap.baseAddress;
}

}  // extern "C"
