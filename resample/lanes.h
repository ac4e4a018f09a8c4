#pragma once
// The lane contract: what a lane set (SSE2, AVX2, any later one) provides to the vector passes,
// written once and checked against each set. Three parts, kept apart:
// - arithmetic: each operation is the IEEE operation of the scalar code, lane by lane (no FMA, no
//   reciprocal, no reordering); a lane does exactly what the scalar code does for one value;
// - pixel conversions: source pixels to doubles and values to target pixels, exactly as the scalar
//   steps convert them;
// - tuning: how many vectors the loops keep and which forms pay with these registers. Nothing
//   here changes a value; the plan reads it, and no feature is inferred from the lane count.
#include <concepts>
#include <cstddef>
#include <cstdint>

namespace zrv {

template <class A>
concept LaneArithmetic = requires(typename A::Vec a, typename A::Vec b, const double* from, double* to, double d) {
    { A::lanes } -> std::convertible_to<int>;
    { A::zero() } -> std::same_as<typename A::Vec>;
    { A::broadcast(d) } -> std::same_as<typename A::Vec>;
    { A::load(from) } -> std::same_as<typename A::Vec>;
    { A::loadOnce(from) } -> std::same_as<typename A::Vec>;  // kept in a register for several products
    { A::store(to, a) } -> std::same_as<void>;
    { A::add(a, b) } -> std::same_as<typename A::Vec>;
    { A::mul(a, b) } -> std::same_as<typename A::Vec>;
    { A::div(a, b) } -> std::same_as<typename A::Vec>;
    // v < 0 -> 0, v > 255 -> 255, NaN stays NaN: the first pass's clamp.
    { A::clampIntermediate(a) } -> std::same_as<typename A::Vec>;
};

template <class P>
concept PixelConversions = requires(const uint8_t* const* rows, std::ptrdiff_t offset, double* out, const uint8_t* in,
                                    uint8_t* pixels, std::size_t rowDoubles, const typename P::Vec* values) {
    // Source columns of a group of rows as doubles, one column or a block of them.
    { P::blockColumns } -> std::convertible_to<int>;
    { P::convertColumn(rows, offset, out) } -> std::same_as<void>;
    { P::convertColumnBlock(rows, offset, out) } -> std::same_as<void>;
    // Consecutive pixels of one row as their cells' doubles.
    { P::rowBlockPixels } -> std::convertible_to<int>;
    { P::convertPixelsToCells(in, out) } -> std::same_as<void>;
    // Pixels copied with byte 0 cleared.
    { P::copyBlockPixels } -> std::convertible_to<int>;
    { P::copyLevels(in, pixels) } -> std::same_as<void>;
    // A group's sums stored as cells of its rows.
    { P::storeCells(out, rowDoubles, values) } -> std::same_as<void>;
    // Values made pixels 0, r, g, b: a strip, a short strip; the scalar levels for every value
    // below 2^31 and NaN (rows whose values could pass 2^31 take the scalar steps).
    { P::storePixels(pixels, values) } -> std::same_as<void>;
    { P::storeShortStrip(pixels, values) } -> std::same_as<void>;
    // The same bytes written past the cache where the address allows, for targets far larger
    // than the cache.
    { P::storeShortStrip(pixels, values, true) } -> std::same_as<void>;
};

template <class T>
concept LaneTuning = requires {
    { T::channelVectors } -> std::convertible_to<int>;     // first pass: vectors per channel of a group
    { T::stripVectors } -> std::convertible_to<int>;       // second pass: vectors of a strip
    { T::shortStripVectors } -> std::convertible_to<int>;  // of a short strip (pairs, overlapped strips)
    { T::twoStripsInRegisters } -> std::convertible_to<bool>;
    { T::quadStrips } -> std::convertible_to<bool>;
    { T::secondCopyForSplitLoads } -> std::convertible_to<bool>;
};

// What quad strips need beyond the rest: a product read from memory by the multiply, and four
// pixels stored from three vectors.
template <class L>
concept QuadStripLanes = requires(typename L::Vec a, const double* from, uint8_t* pixels,
                                  const typename L::Vec* values) {
    { L::Tuning::quadStripVectors } -> std::convertible_to<int>;
    { L::mulFromMemory(a, from) } -> std::same_as<typename L::Vec>;
    { L::storeQuadStrip(pixels, values) } -> std::same_as<void>;
};

template <class L>
concept SplitLoadCopies = requires(const uint8_t* in, double* out, double* copy) {
    { L::convertPixelsToCells(in, out, copy) } -> std::same_as<void>;
};

template <class L>
concept LaneSet = LaneArithmetic<L> && PixelConversions<L> && LaneTuning<typename L::Tuning> &&
    (!L::Tuning::quadStrips || QuadStripLanes<L>)&&(!L::Tuning::secondCopyForSplitLoads || SplitLoadCopies<L>);

}  // namespace zrv
