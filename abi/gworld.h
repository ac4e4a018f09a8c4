/* Offscreen graphics worlds, declared as the system library of the plug-in's 32-bit host platform
 * offers them. Our stand-in implements them on Linux; the macOS bundle uses the system's own. */
#ifndef ZRV_ABI_GWORLD_H
#define ZRV_ABI_GWORLD_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZrvOpaqueGWorld* GWorldPtr;
typedef struct ZrvOpaquePixMap** PixMapHandle;
typedef struct ZrvOpaqueColorTable** CTabHandle;
typedef struct ZrvOpaqueGDevice** GDHandle;
typedef unsigned char Boolean;

typedef struct Rect {
    short top;
    short left;
    short bottom;
    short right;
} Rect;

#if defined(__GNUC__)
#define ZRV_GWORLD_API __attribute__((visibility("default")))
#else
#define ZRV_GWORLD_API
#endif

/* 0 is success. */
ZRV_GWORLD_API short NewGWorld(GWorldPtr* offscreenGWorld, short pixelDepth, const Rect* boundsRect, CTabHandle cTable,
                               GDHandle aGDevice, unsigned long flags);
ZRV_GWORLD_API void DisposeGWorld(GWorldPtr offscreenGWorld);
ZRV_GWORLD_API PixMapHandle GetGWorldPixMap(GWorldPtr offscreenGWorld);
ZRV_GWORLD_API Boolean LockPixels(PixMapHandle pm);
ZRV_GWORLD_API void UnlockPixels(PixMapHandle pm);
ZRV_GWORLD_API char* GetPixBaseAddr(PixMapHandle pm);
ZRV_GWORLD_API long GetPixRowBytes(PixMapHandle pm);
ZRV_GWORLD_API short GetPixDepth(PixMapHandle pm);

#ifdef __cplusplus
}
#endif

#endif
