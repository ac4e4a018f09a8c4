/* Test and host-side control of the stand-in graphics worlds: call recording, fault injection and
 * counts of what is still held. Not part of the system's interface; the plug-in never uses it. */
#ifndef ZRV_PLATFORM_GWORLD_CONTROL_H
#define ZRV_PLATFORM_GWORLD_CONTROL_H

#include "gworld.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Called with the function's name ("NewGWorld", "LockPixels", ...) at every call, before it acts. */
typedef void (*ZrvGWorldCallObserver)(const char* name, void* context);
ZRV_GWORLD_API void zrvGWorldSetObserver(ZrvGWorldCallObserver observer, void* context);

/* Makes the occurrence-th call (counted from 0 after this request) of the named function fail:
 * NewGWorld reports an error, GetGWorldPixMap and GetPixBaseAddr answer null, LockPixels answers
 * false. Calls of other functions cannot fail. */
ZRV_GWORLD_API void zrvGWorldFailCall(const char* name, int occurrence);
ZRV_GWORLD_API void zrvGWorldClearFaults(void);

/* NewGWorld refuses worlds of more pixels than this (0: no limit, the default). */
ZRV_GWORLD_API void zrvGWorldSetPixelLimit(long long maxPixels);

ZRV_GWORLD_API int zrvGWorldLiveWorlds(void);
ZRV_GWORLD_API int zrvGWorldLockedPixMaps(void); /* LockPixels not yet undone, summed over PixMaps */

#ifdef __cplusplus
}
#endif

#endif
