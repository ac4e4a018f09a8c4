/* Test and host-side control of the stand-in graphics worlds: call recording, fault injection and
 * counts of what is still held. Not part of the system's interface; the plug-in never uses it. */
#ifndef ZRV_PLATFORM_GWORLD_CONTROL_H
#define ZRV_PLATFORM_GWORLD_CONTROL_H

#include "abi/gworld.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Called with the function's name ("NewGWorld", "LockPixels", ...) at every call, before it acts. */
typedef void (*ZrvGWorldCallObserver)(const char* name, void* context);
ZRV_GWORLD_API void zrvGWorldSetObserver(ZrvGWorldCallObserver observer, void* context);

/* Makes the occurrence-th call (counted from 0 after this request, every call the observer hears,
 * those refused for their arguments too) of the named function fail:
 * NewGWorld reports an error, GetGWorldPixMap and GetPixBaseAddr answer null, LockPixels answers
 * false. Calls of other functions cannot fail. */
ZRV_GWORLD_API void zrvGWorldFailCall(const char* name, int occurrence);
ZRV_GWORLD_API void zrvGWorldClearFaults(void);

/* NewGWorld refuses worlds of more pixels than this (0: no limit, the default). */
ZRV_GWORLD_API void zrvGWorldSetPixelLimit(long long maxPixels);

ZRV_GWORLD_API int zrvGWorldLiveWorlds(void);
ZRV_GWORLD_API int zrvGWorldLockedPixMaps(void); /* LockPixels not yet undone, summed over PixMaps */

/* Calls the real system would not survive or that lose a lock: a null, disposed or unknown world or
 * PixMap (such calls act on nothing and answer 0, null or false), UnlockPixels on unlocked pixels
 * (the PixMap's count then goes below zero, so zrvGWorldLockedPixMaps shows it too), and
 * DisposeGWorld of a world whose pixels are still locked. */
ZRV_GWORLD_API int zrvGWorldMisuses(void);
ZRV_GWORLD_API void zrvGWorldClearMisuses(void);

/* For the host's own bookkeeping, neither observed nor failable: true (1) for a live world, with
 * its size and depth stored where the pointers are non-null. */
ZRV_GWORLD_API int zrvGWorldDescribe(GWorldPtr world, int* width, int* height, int* depth);
/* The world's pixel memory and row bytes, likewise unobserved, for inspecting and preparing
 * pictures outside the calls under test; null for a world that is not live. */
ZRV_GWORLD_API char* zrvGWorldInspectPixels(GWorldPtr world, long* rowBytes);

#ifdef __cplusplus
}
#endif

#endif
