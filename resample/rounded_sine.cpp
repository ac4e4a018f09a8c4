#include "rounded_sine.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace zrv {

namespace {

// A value as an unevaluated sum hi + lo, |lo| at most half an ulp of hi; T is a double or a
// vector of doubles, each lane its own value.
template <class T>
struct Unevaluated {
    T hi, lo;
};
using DoubleDouble = Unevaluated<double>;

// Error-free sums and products in plain double operations (Dekker, Knuth): no fused multiply-add,
// so that they give the same bits on every CPU.
template <class T>
[[gnu::always_inline]] inline Unevaluated<T> twoSum(T a, T b) {
    const T s = a + b;
    const T bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}
template <class T>
[[gnu::always_inline]] inline Unevaluated<T> fastTwoSum(T a, T b) {  // |a| >= |b| or a == 0
    const T s = a + b;
    return {s, b - (s - a)};
}
template <class T>
[[gnu::always_inline]] inline Unevaluated<T> twoProduct(T a, T b) {
    constexpr double splitter = 134217729.0;  // 2^27 + 1
    const T ca = splitter * a, cb = splitter * b;
    const T ah = ca - (ca - a), al = a - ah;
    const T bh = cb - (cb - b), bl = b - bh;
    const T p = a * b;
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}
[[gnu::always_inline]] inline DoubleDouble add(DoubleDouble a, DoubleDouble b) {
    DoubleDouble s = twoSum(a.hi, b.hi);
    const DoubleDouble t = twoSum(a.lo, b.lo);
    s = fastTwoSum(s.hi, s.lo + t.hi);
    return fastTwoSum(s.hi, s.lo + t.lo);
}
[[gnu::always_inline]] inline DoubleDouble multiply(DoubleDouble a, DoubleDouble b) {
    const DoubleDouble p = twoProduct(a.hi, b.hi);
    return fastTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

// pi / 2 in three parts: the first two with at most 48 significant bits, so that k times either
// is exact for k up to 32; their sum is pi / 2 within 2^-150.
constexpr double halfPi1 = 0x1.921fb54442d00p+0;
constexpr double halfPi2 = 0x1.8469898cc5160p-48;
constexpr double halfPi3 = 0x1.01b839a25204ap-96;
constexpr double twoOverPi = 0x1.45f306dc9c883p-1;

// 1 / n! as double-doubles, n = 0 .. 29.
constexpr DoubleDouble inverseFactorial[] = {
    {1.0, 0.0},
    {1.0, 0.0},
    {0x1.0000000000000p-1, 0.0},
    {0x1.5555555555555p-3, 0x1.5555555555555p-57},
    {0x1.5555555555555p-5, 0x1.5555555555555p-59},
    {0x1.1111111111111p-7, 0x1.1111111111111p-63},
    {0x1.6c16c16c16c17p-10, -0x1.f49f49f49f49fp-65},
    {0x1.a01a01a01a01ap-13, 0x1.a01a01a01a01ap-73},
    {0x1.a01a01a01a01ap-16, 0x1.a01a01a01a01ap-76},
    {0x1.71de3a556c734p-19, -0x1.c154f8ddc6c00p-73},
    {0x1.27e4fb7789f5cp-22, 0x1.cbbc05b4fa99ap-76},
    {0x1.ae64567f544e4p-26, -0x1.c062e06d1f209p-80},
    {0x1.1eed8eff8d898p-29, -0x1.2aec959e14c06p-83},
    {0x1.6124613a86d09p-33, 0x1.f28e0cc748ebep-87},
    {0x1.93974a8c07c9dp-37, 0x1.05d6f8a2efd1fp-92},
    {0x1.ae7f3e733b81fp-41, 0x1.1d8656b0ee8cbp-97},
    {0x1.ae7f3e733b81fp-45, 0x1.1d8656b0ee8cbp-101},
    {0x1.952c77030ad4ap-49, 0x1.ac981465ddc6cp-103},
    {0x1.6827863b97d97p-53, 0x1.eec01221a8b0bp-107},
    {0x1.2f49b46814157p-57, 0x1.2650f61dbdcb4p-112},
    {0x1.e542ba4020225p-62, 0x1.ea72b4afe3c2fp-120},
    {0x1.71b8ef6dcf572p-66, -0x1.d043ae40c4647p-120},
    {0x1.0ce396db7f853p-70, -0x1.aebcdbd20331cp-124},
    {0x1.761b41316381ap-75, -0x1.3423c7d91404fp-130},
    {0x1.f2cf01972f578p-80, -0x1.9ada5fcc1ab14p-135},
    {0x1.3f3ccdd165fa9p-84, -0x1.58ddadf344487p-139},
    {0x1.88e85fc6a4e5ap-89, -0x1.71c37ebd16540p-143},
    {0x1.d1ab1c2dccea3p-94, 0x1.054d0c78aea14p-149},
    {0x1.0a18a2635085dp-98, 0x1.b9e2e28e1aa54p-153},
    {0x1.259f98b4358adp-103, 0x1.eaf8c39dd9bc5p-157},
};
constexpr int lastTerm = 29;

// The series of sin r (odd) or cos r (even) from the term of `first` on, over w = r * r:
// sum of (-1)^((n - first) / 2) w^((n - first) / 2) / n! for n = first, first + 2, ...
DoubleDouble seriesFrom(int first, DoubleDouble w) {
    int n = first;
    while (n + 2 <= lastTerm) n += 2;
    DoubleDouble sum = inverseFactorial[n];
    for (n -= 2; n >= first; n -= 2) {
        const DoubleDouble term = inverseFactorial[n];
        sum = add(term, multiply(w, {-sum.hi, -sum.lo}));
    }
    return sum;
}

struct SineCosine {
    DoubleDouble values[2];  // the sine, then the cosine
};
// sin(i / 64) and cos(i / 64) as double-doubles, i = 0 .. 52.
constexpr SineCosine sineCosineAt[] = {
    {{{0x0.0p+0, 0x0.0p+0}, {0x1.0000000000000p+0, 0x0.0p+0}}},
    {{{0x1.fffaaaaeeeed5p-7, -0x1.2ab639a9f0776p-63}, {0x1.fff000155549fp-1, 0x1.28a28a03a5ef3p-55}}},
    {{{0x1.ffeaaaeeee86fp-6, -0x1.cd406fb224ae2p-60}, {0x1.ffc00155527d3p-1, -0x1.3b54492d89b5bp-55}}},
    {{{0x1.7fdc01032fba9p-5, -0x1.599bdf46e997ap-59}, {0x1.ff7006bfdf99fp-1, -0x1.8b3b560648d5fp-56}}},
    {{{0x1.ffaaaeeed4edbp-5, -0x1.2d16d32684b69p-59}, {0x1.ff0015549f4d3p-1, 0x1.328387b99426fp-55}}},
    {{{0x1.3facb12d1755bp-4, -0x1.921915299468bp-58}, {0x1.fe7034129ef6fp-1, -0x1.cbf4337c96f97p-57}}},
    {{{0x1.7f701032550e4p-4, 0x1.afc2d1800501ap-60}, {0x1.fdc06bf7e6b9bp-1, 0x1.31902b535f8dbp-55}}},
    {{{0x1.bf1b78568391dp-4, 0x1.e91841dea4cc8p-58}, {0x1.fcf0c800e99b1p-1, 0x1.ea3d786d186acp-57}}},
    {{{0x1.feaaeee86ee36p-4, -0x1.afcb2bcc6f03bp-59}, {0x1.fc015527d5bd3p-1, 0x1.b68f35094efb8p-55}}},
    {{{0x1.1f0d3d7afceafp-3, -0x1.6ef95099769a5p-57}, {0x1.faf22263c4bd3p-1, -0x1.52ace133a2769p-58}}},
    {{{0x1.3eb312c5d66cbp-3, 0x1.47d666b66cb91p-57}, {0x1.f9c340a7cc428p-1, 0x1.c5b6b063b7462p-55}}},
    {{{0x1.5e44fcfa126f3p-3, -0x1.6f443063f89b6p-57}, {0x1.f874c2e1eecf6p-1, -0x1.c6514e1332b16p-55}}},
    {{{0x1.7dc102fbaf2b5p-3, 0x1.5ab50e23c97c3p-59}, {0x1.f706bdf9ece1cp-1, -0x1.698c80c36dcb4p-55}}},
    {{{0x1.9d252d0cec312p-3, 0x1.9c43d80b1137dp-58}, {0x1.f57948cff6797p-1, 0x1.e3a0d3e03b1d4p-57}}},
    {{{0x1.bc6f84edc6199p-3, 0x1.9c1a56a7b0cabp-57}, {0x1.f3cc7c3b3d16ep-1, -0x1.21a3ad28a3494p-57}}},
    {{{0x1.db9e15fb5a5d0p-3, -0x1.32e20d6cc6fc2p-57}, {0x1.f20073086649fp-1, 0x1.b940416c1984bp-56}}},
    {{{0x1.faaeed4f31577p-3, -0x1.15d88508e32b8p-57}, {0x1.f01549f7deea1p-1, 0x1.d3c1e99e5cafdp-55}}},
    {{{0x1.0cd00cef36436p-2, -0x1.9fb0a0c93e2b4p-56}, {0x1.ee0b1fbc0f11cp-1, -0x1.bfd2380bbc3b1p-59}}},
    {{{0x1.1c37d64c6b876p-2, 0x1.46076fe0dcff4p-56}, {0x1.ebe214f76efa8p-1, -0x1.02f9f12ba543ep-55}}},
    {{{0x1.2b8ddc43eb49fp-2, 0x1.1553899f2d807p-57}, {0x1.e99a4c3a7cd83p-1, -0x1.2264b1bc53ce8p-55}}},
    {{{0x1.3ad129769d3d8p-2, 0x1.03d550487839ap-63}, {0x1.e733ea0193d40p-1, -0x1.6428b3546ce13p-55}}},
    {{{0x1.4a00c9b0f3d20p-2, 0x1.823ba6bb08eadp-56}, {0x1.e4af14b2a449cp-1, -0x1.68ca02e8a6833p-55}}},
    {{{0x1.591bc9fa2f597p-2, 0x1.7c74bac3fe0cbp-57}, {0x1.e20bf49acd6c1p-1, -0x1.660aec7ef636bp-58}}},
    {{{0x1.682138a38d7f7p-2, -0x1.d889202444aadp-56}, {0x1.df4ab3ebd875ep-1, -0x1.e2d8a7e6736c4p-55}}},
    {{{0x1.7710255764214p-2, -0x1.6ead7314bb6cep-57}, {0x1.dc6b7eb995912p-1, 0x1.4b364776dcd35p-58}}},
    {{{0x1.85e7a12826949p-2, 0x1.8a40e9b5face0p-56}, {0x1.d96e82f71a9dcp-1, 0x1.ff61bd5d2039dp-55}}},
    {{{0x1.94a6be9f546c5p-2, -0x1.69ce13e683f58p-56}, {0x1.d653f073e4040p-1, -0x1.76236434bec37p-55}}},
    {{{0x1.a34c91cc50ccap-2, -0x1.a310e3b50cecdp-58}, {0x1.d31bf8d8d7c06p-1, 0x1.e60dd3089cbddp-56}}},
    {{{0x1.b1d8305321617p-2, -0x1.ae242cb99f519p-56}, {0x1.cfc6cfa52ad9fp-1, 0x1.8b5b5508f2a0dp-55}}},
    {{{0x1.c048b17b140a3p-2, 0x1.19fe6757e9fa7p-57}, {0x1.cc54aa2b2972ep-1, 0x1.4ee162ba83a98p-57}}},
    {{{0x1.ce9d2e3d4a51fp-2, -0x1.2fc8a12dae298p-57}, {0x1.c8c5bf8ce1a84p-1, 0x1.ab3d1a1590123p-56}}},
    {{{0x1.dcd4c15329c9ap-2, 0x1.0d4c6e171fd9ap-56}, {0x1.c51a48b8b175ep-1, -0x1.1bbb43b9aa880p-57}}},
    {{{0x1.eaee8744b05f0p-2, -0x1.789b43c9b027dp-58}, {0x1.c1528065b7d50p-1, -0x1.892111312e828p-55}}},
    {{{0x1.f8e99e76abc97p-2, 0x1.9d950af2d00a3p-58}, {0x1.bd6ea310294f5p-1, 0x1.31bbcc88c109dp-56}}},
    {{{0x1.0362939c69955p-1, -0x1.2d8cd78397b01p-55}, {0x1.b96eeef58840ep-1, 0x1.45a3cc78fade0p-58}}},
    {{{0x1.0a4021e9e1001p-1, -0x1.6f643a13914f6p-55}, {0x1.b553a410c104ep-1, 0x1.8ff7947027a15p-58}}},
    {{{0x1.110d0c4b69c3bp-1, 0x1.d918998809981p-55}, {0x1.b11d04162a4c6p-1, 0x1.1dd561efbc0c2p-56}}},
    {{{0x1.17c8e5f2eedb0p-1, 0x1.35e57102e2488p-57}, {0x1.accb526f69de5p-1, 0x1.8fb6a8dd6b6ccp-55}}},
    {{{0x1.1e7343236574cp-1, 0x1.22a3fa4f41d5ap-56}, {0x1.a85ed4373e02dp-1, 0x1.9be06385ec792p-57}}},
    {{{0x1.250bb93788bbbp-1, 0x1.ea3d02457bccep-56}, {0x1.a3d7d0352bdcfp-1, -0x1.68dbaeca19669p-55}}},
    {{{0x1.2b91dea88421ep-1, -0x1.fa371db216ab0p-55}, {0x1.9f368ed912f85p-1, -0x1.1d200c5791606p-55}}},
    {{{0x1.32054b148bc4fp-1, 0x1.f6b42095a135bp-55}, {0x1.9a7b5a36a6514p-1, 0x1.722cfcc9fa7a9p-55}}},
    {{{0x1.386597456282bp-1, -0x1.10fada93b07a8p-56}, {0x1.95a67e00cb1fdp-1, -0x1.0befda21f862dp-55}}},
    {{{0x1.3eb25d36cd53ap-1, -0x1.be570e1570fc0p-58}, {0x1.90b84784ddaf7p-1, -0x1.0feb10ab93b87p-56}}},
    {{{0x1.44eb381cf386bp-1, -0x1.3ed6c1e6a5505p-55}, {0x1.8bb105a5dc900p-1, 0x1.863e03e9474c1p-55}}},
    {{{0x1.4b0fc46aab761p-1, 0x1.0da05738cc59cp-61}, {0x1.869108d77a6c6p-1, 0x1.338ffe2bfe9ddp-56}}},
    {{{0x1.511f9fd7b351cp-1, -0x1.5c0e861c48831p-55}, {0x1.8158a31916d5dp-1, -0x1.de8b90b8228dep-57}}},
    {{{0x1.571a6966d59b3p-1, 0x1.c843b4d0fb197p-58}, {0x1.7c0827f09e54fp-1, -0x1.c73d6d72aee68p-57}}},
    {{{0x1.5cffc16bf8f0dp-1, 0x1.96cb370eb578ap-55}, {0x1.769fec655211fp-1, -0x1.827d5cf8c68c5p-57}}},
    {{{0x1.62cf49921ac79p-1, -0x1.edd9855b6241ap-55}, {0x1.712046fa77678p-1, 0x1.425b0a5029c81p-55}}},
    {{{0x1.6888a4e134b2fp-1, -0x1.6b7d37644d5e6p-55}, {0x1.6b898fa9efb5dp-1, 0x1.15ac786ccf4b2p-56}}},
    {{{0x1.6e2b77c40bde1p-1, -0x1.0e729857fad53p-56}, {0x1.65dc1fdeb8cbap-1, -0x1.97c1b47337c77p-58}}},
    {{{0x1.73b7680dea578p-1, -0x1.2248306dc12a2p-56}, {0x1.6018526f563dfp-1, 0x1.46ca5e0e432d0p-55}}},
};

// Two arguments to a vector, each in its own lane, which does exactly what the other does: no
// argument's value depends on its neighbours'. Plain generic vectors of SSE2's width, so that
// every build (SSE2 only, 32-bit, other processors) compiles them without a dispatch; wider ones
// were no faster. No fused multiply-add is ever formed (-ffp-contract=off).
constexpr int lanes = 2;
using Vec = double __attribute__((vector_size(lanes * sizeof(double))));
using Bits = std::uint64_t __attribute__((vector_size(lanes * sizeof(double))));
using Mask = std::int64_t __attribute__((vector_size(lanes * sizeof(double))));
// The same bits seen as another vector type of the same size.
template <class To, class From>
[[gnu::always_inline]] inline To reinterpret(From v) {
    static_assert(sizeof(To) == sizeof(From));
    return reinterpret_cast<To>(v);
}
constexpr std::uint64_t signMask = std::uint64_t{1} << 63;

// The whole number nearest v, for 0 <= v < 2^51, by the rounding of an addition: 1.5 * 2^52 + v
// keeps no fraction. No conversion to an integer waits on it.
constexpr double roundingShift = 0x1.8p52;
[[gnu::always_inline]] inline Vec nearestWhole(Vec v) { return (v + roundingShift) - roundingShift; }
// The low bits of a whole w, 0 <= w < 2^31, read from w + 1.5 * 2^52, whose mantissa ends in w.
[[gnu::always_inline]] inline Bits lowBits(Vec w) { return reinterpret<Bits>(w + roundingShift) & 0x7FFFFFFF; }
// v with its sign bit flipped where `sign` has it set: the same value as a multiplication by -1.0
// or 1.0, zeros included.
[[gnu::always_inline]] inline Vec flipSign(Vec v, Bits sign) { return reinterpret<Vec>(reinterpret<Bits>(v) ^ sign); }
[[gnu::always_inline]] inline Vec magnitudeOf(Vec v) { return reinterpret<Vec>(reinterpret<Bits>(v) & ~signMask); }

// Whether hi + lo, known within `error`, rounds to hi however the error falls: per lane, all bits
// set where it does.
[[gnu::always_inline]] inline Mask roundsToHi(Vec hi, Vec lo, Vec error) {
    // The neighbour of hi on lo's side: one step in its bits, away from zero when lo has hi's sign.
    // (The masks are compared with an exclusive or: SSE2 has no 64-bit comparison of integers.)
    const Mask away = ~((lo > 0.0) ^ (hi > 0.0));
    const Bits step = (reinterpret<Bits>(away) & 2) - 1;  // +1 or -1
    const Vec neighbour = reinterpret<Vec>(reinterpret<Bits>(hi) + step);
    return magnitudeOf(lo) + error < magnitudeOf(neighbour - hi) * 0.5;
}

// A chunk of arguments goes through the sine in stages, each a short loop over the whole chunk.
// One argument's sine is one long chain of dependent operations; short loops let the processor
// overlap the chains of many arguments instead of waiting on each in turn.
constexpr std::size_t chunk = 64;
static_assert(chunk % lanes == 0);

struct Stages {
    double x[chunk];                // the arguments, those outside |x| < 32 and the unused lanes replaced by 0
    double rHi[chunk], rLo[chunk];  // x = ±(k pi / 2 + r)
    std::uint64_t k[chunk];
    double d[chunk], tail[chunk];  // |r| = i / 64 + d + tail
    std::uint64_t i[chunk];
    double leadHi[chunk], leadLo[chunk], otherHi[chunk], otherLo[chunk];  // the table's values at i / 64
    double sine[chunk];
    std::int64_t certain[chunk];  // all bits set where the sine cannot round otherwise
};

template <class V, class T>
[[gnu::always_inline]] inline V load(const T* from) {
    V v;
    std::memcpy(&v, from, sizeof v);
    return v;
}
template <class V, class T>
[[gnu::always_inline]] inline void store(T* to, V v) {
    std::memcpy(to, &v, sizeof v);
}

// a = |x| = k pi / 2 + r, |r| <= pi / 4 (a little more where the product below rounds): a - k
// halfPi1 is exact (both within a factor 2 of each other, or k = 0), and so is k halfPi2. Then
// |r| = i / 64 + d with |d| <= 1/128.
void reduce(Stages& s, std::size_t used) {
    for (std::size_t j = 0; j < used; j += lanes) {
        const Vec a = magnitudeOf(load<Vec>(s.x + j));
        const Vec kd = nearestWhole(a * twoOverPi);
        const Vec t = a - kd * halfPi1;
        const Unevaluated<Vec> exact = twoSum(t, -(kd * halfPi2));
        const Unevaluated<Vec> r = fastTwoSum(exact.hi, exact.lo - kd * halfPi3);
        const Vec magnitude = magnitudeOf(r.hi);
        const Vec id = nearestWhole(magnitude * 64.0);
        store(s.rHi + j, r.hi);
        store(s.rLo + j, r.lo);
        store(s.k + j, lowBits(kd));
        store(s.d + j, magnitude - id * 0x1p-6);  // exact
        store(s.tail + j, flipSign(r.lo, reinterpret<Bits>(r.hi) & signMask));
        store(s.i + j, lowBits(id));
    }
}

// The table's sine and cosine at i / 64, the one the quadrant asks for first.
void lookUp(Stages& s, std::size_t used) {
    for (std::size_t j = 0; j < used; ++j) {
        const DoubleDouble* const pair = sineCosineAt[s.i[j]].values;
        const std::uint64_t cosine = s.k[j] & 1;
        s.leadHi[j] = pair[cosine].hi;
        s.leadLo[j] = pair[cosine].lo;
        s.otherHi[j] = pair[cosine ^ 1].hi;
        s.otherLo[j] = pair[cosine ^ 1].lo;
    }
}

// sin |r| or cos |r| from the table's values and the short series of d: within about 2^-65 of the
// result (the test below allows 2^-62). Every sign that falls either way at random (of r, of the
// quadrant, of x) is a flip of the sign bit, not a branch to mispredict.
void evaluate(Stages& s, std::size_t used) {
    for (std::size_t j = 0; j < used; j += lanes) {
        const Vec d = load<Vec>(s.d + j);
        const Vec tail = load<Vec>(s.tail + j);
        const Bits k = load<Bits>(s.k + j);
        const Bits cosineSign = (k & 1) << 63;
        const Unevaluated<Vec> lead{load<Vec>(s.leadHi + j), load<Vec>(s.leadLo + j)};
        const Unevaluated<Vec> other{load<Vec>(s.otherHi + j), load<Vec>(s.otherLo + j)};
        const Vec d2 = d * d;
        const Vec sineExcess =
            d * d2 * (-inverseFactorial[3].hi + d2 * (inverseFactorial[5].hi - d2 * inverseFactorial[7].hi));
        const Vec cosineExcess = d2 * (-0.5 + d2 * (inverseFactorial[4].hi - d2 * inverseFactorial[6].hi));
        // sin(a + d') = S + C d + (C (sin d' - d) + S (cos d' - 1)), cos(a + d') = C - S d + (C (cos d' - 1)
        // - S (sin d' - d)), with a = i / 64, d' = d + tail, S and C the table's.
        const Vec signedD = flipSign(d, cosineSign);
        const Unevaluated<Vec> product = twoProduct(other.hi, signedD);
        const Unevaluated<Vec> sum = twoSum(lead.hi, product.hi);
        const Vec small = lead.lo + product.lo + other.lo * signedD +
                          flipSign(other.hi, cosineSign) * (sineExcess + tail) + lead.hi * (cosineExcess - tail * d);
        Unevaluated<Vec> value = fastTwoSum(sum.hi, sum.lo + small);
        // sin(-m) = -sin m, cos(-m) = cos m
        const Bits signOfValue = reinterpret<Bits>(load<Vec>(s.rHi + j)) & signMask & ~cosineSign;
        value = {flipSign(value.hi, signOfValue), flipSign(value.lo, signOfValue)};
        store(s.certain + j, roundsToHi(value.hi, value.lo, magnitudeOf(value.hi) * 0x1p-62));
        const Bits flip = ((k & 2) << 62) ^ (reinterpret<Bits>(load<Vec>(s.x + j)) & signMask);
        store(s.sine + j, flipSign(value.hi, flip));
    }
}

// One argument whose first try may round otherwise: the whole series in double-doubles, within
// about 2^-100 of sin |r| or cos |r|.
double sineBySeries(double x, DoubleDouble r, std::uint64_t k) {
    const bool cosine = (k & 1) != 0;
    const DoubleDouble w = add(twoProduct(r.hi, r.hi), {2.0 * r.hi * r.lo, 0.0});
    const DoubleDouble series = seriesFrom(cosine ? 0 : 1, w);
    const DoubleDouble value = cosine ? series : multiply(r, series);
    const bool flip = ((k & 2) != 0) != std::signbit(x);
    return flip ? -value.hi : value.hi;
}

}  // namespace

void roundedSines(const double* x, double* sines, std::size_t count) {
    Stages s;
    for (std::size_t start = 0; start < count; start += chunk) {
        const std::size_t n = count - start < chunk ? count - start : chunk;
        const std::size_t used = (n + lanes - 1) / lanes * lanes;
        for (std::size_t j = 0; j < used; ++j) {
            const double v = j < n ? x[start + j] : 0.0;
            s.x[j] = std::fabs(v) < 32.0 ? v : 0.0;
        }
        reduce(s, used);
        lookUp(s, used);
        evaluate(s, used);
        for (std::size_t j = 0; j < n; ++j) {
            const double v = x[start + j];
            if (!(std::fabs(v) < 32.0)) {
                sines[start + j] = std::sin(v);
            } else if (s.certain[j] != 0) [[likely]] {
                sines[start + j] = s.sine[j];
            } else {
                sines[start + j] = sineBySeries(v, {s.rHi[j], s.rLo[j]}, s.k[j]);
            }
        }
    }
}

double roundedSine(double x) {
    double sine;
    roundedSines(&x, &sine, 1);
    return sine;
}

}  // namespace zrv
