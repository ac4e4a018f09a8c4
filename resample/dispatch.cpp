// The one place that decides which passes run: what this build contains and what the CPU reports.
#include "passes.h"

namespace zrv {

// The extern is needed because a namespace-scope const would otherwise be local to this file. Each
// vector set is declared under the same macro as its use, so a build without it never refers to
// it.
extern const PassSet scalarPasses;
#if defined(ZRV_HAVE_SSE2)
extern const PassSet sse2Passes;
#endif
#if defined(ZRV_HAVE_AVX2)
extern const PassSet avx2Passes;
#endif
#if defined(ZRV_HAVE_AVX512)
extern const PassSet avx512Passes;
#endif

namespace {

bool cpuHasAvx2() {
#if defined(ZRV_HAVE_AVX2)
    // Also checks that the system saves the wide registers (XGETBV), not only the CPUID bit.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

// Only the foundation subset is asked about, so a true answer vouches for no other AVX-512
// extension.
bool cpuHasAvx512() {
#if defined(ZRV_HAVE_AVX512)
    static const bool has = __builtin_cpu_supports("avx512f");
    return has;
#else
    return false;
#endif
}

}  // namespace

bool enginePathAvailable(EnginePath path) {
    switch (path) {
        case EnginePath::fastest:
        case EnginePath::scalar:
            return true;
        case EnginePath::sse2:
#if defined(ZRV_HAVE_SSE2)
            // Being built in is enough here: unlike the two wider paths, this one has no check at
            // run time.
            return true;
#else
            return false;
#endif
        case EnginePath::avx2:
            return cpuHasAvx2();
        case EnginePath::avx512:
            return cpuHasAvx512();
    }
    // Reached only by a value that is none of the enumerators.
    return false;
}

// Each failed test lowers the request one step, so the next test picks it up: fastest on a CPU
// with AVX2 but no AVX-512 becomes avx2 and is returned. A scalar request passes every test by,
// and fastest itself is never returned.
EnginePath resolveEnginePath(EnginePath requested) {
    if (requested == EnginePath::fastest || requested == EnginePath::avx512) {
        if (enginePathAvailable(EnginePath::avx512)) return EnginePath::avx512;
        requested = EnginePath::avx2;
    }
    if (requested == EnginePath::avx2) {
        if (enginePathAvailable(EnginePath::avx2)) return EnginePath::avx2;
        requested = EnginePath::sse2;
    }
    if (requested == EnginePath::sse2 && enginePathAvailable(EnginePath::sse2)) return EnginePath::sse2;
    return EnginePath::scalar;
}

const char* enginePathName(EnginePath path) {
    switch (path) {
        case EnginePath::fastest:
            return "fastest";
        case EnginePath::scalar:
            return "scalar";
        case EnginePath::sse2:
            return "sse2";
        case EnginePath::avx2:
            return "avx2";
        case EnginePath::avx512:
            return "avx512";
    }
    return "unknown";
}

// Expects a path from resolveEnginePath; an unresolved fastest would land in the default and run
// the scalar passes, as would a path whose case this build leaves out.
const PassSet& passesFor(EnginePath resolved) {
    switch (resolved) {
#if defined(ZRV_HAVE_AVX512)
        case EnginePath::avx512:
            return avx512Passes;
#endif
#if defined(ZRV_HAVE_AVX2)
        case EnginePath::avx2:
            return avx2Passes;
#endif
#if defined(ZRV_HAVE_SSE2)
        case EnginePath::sse2:
            return sse2Passes;
#endif
        default:
            return scalarPasses;
    }
}

}  // namespace zrv
