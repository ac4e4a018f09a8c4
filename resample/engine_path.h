#pragma once
// The engine paths, and which of them this build and CPU can run.

namespace zrv {

// Which implementation of the two passes a call runs. Every path gives the same bytes; the scalar
// one is the plain reference, the vector ones are faster where the CPU has them. fastest picks the
// best path this build and CPU offer, decided once, in one place.
enum class EnginePath {
    fastest,
    scalar,
    sse2,
    avx2,
    avx512,
};

// Every path but fastest, from the plain reference to the widest vectors.
inline constexpr EnginePath everyEnginePath[] = {EnginePath::scalar, EnginePath::sse2, EnginePath::avx2,
                                                 EnginePath::avx512};

// True when this build contains the path and the CPU can run it (fastest and scalar always).
bool enginePathAvailable(EnginePath path);

// The path a call with `requested` runs: fastest becomes the best available one; a path this build
// or CPU lacks falls back to the best available path below it, so a request never faults.
EnginePath resolveEnginePath(EnginePath requested);

const char* enginePathName(EnginePath path);

}  // namespace zrv
