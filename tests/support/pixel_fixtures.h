#pragma once
// Pixel areas held in memory for tests: padded rows so that code ignoring the row bytes shows it,
// and a TargetProvider that records how the engine used it.
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "resample/resampler.h"

namespace zrv::testing {

constexpr uint8_t paddingByte = 0xA5;

struct MemoryPixels {
    int32_t width = 0;
    int32_t height = 0;
    int32_t rowBytes = 0;
    std::vector<uint8_t> bytes;

    MemoryPixels() = default;
    MemoryPixels(int32_t w, int32_t h, int32_t padding = 12, uint8_t fill = paddingByte)
        : width(w),
          height(h),
          rowBytes(4 * w + padding),
          bytes(static_cast<std::size_t>(rowBytes) * (h > 0 ? h : 0) + 1, fill) {}

    uint8_t* pixel(int32_t x, int32_t y) {
        return bytes.data() + static_cast<std::size_t>(y) * rowBytes + 4 * static_cast<std::size_t>(x);
    }
    const uint8_t* pixel(int32_t x, int32_t y) const {
        return bytes.data() + static_cast<std::size_t>(y) * rowBytes + 4 * static_cast<std::size_t>(x);
    }
    void set(int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t byte0 = 0x5A) {
        uint8_t* p = pixel(x, y);
        p[0] = byte0;
        p[1] = r;
        p[2] = g;
        p[3] = b;
    }
    void fill(uint8_t r, uint8_t g, uint8_t b) {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) set(x, y, r, g, b);
    }
    // A row of grey levels, all three channels equal.
    static MemoryPixels greyRow(std::initializer_list<int> levels) {
        MemoryPixels p(static_cast<int32_t>(levels.size()), 1);
        int32_t x = 0;
        for (int level : levels) {
            p.set(x, 0, level, level, level);
            ++x;
        }
        return p;
    }
    PixelView view() { return PixelView{rowBytes, bytes.data(), width, height, 4}; }
    // Red channel of one row, for compact expectations.
    std::vector<int> reds(int32_t y) const {
        std::vector<int> out;
        for (int32_t x = 0; x < width; ++x) out.push_back(pixel(x, y)[1]);
        return out;
    }
    // True when every byte beyond 4 * width in every row still holds the padding byte.
    bool paddingIntact() const {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t b = 4 * width; b < rowBytes; ++b)
                if (bytes[static_cast<std::size_t>(y) * rowBytes + b] != paddingByte) return false;
        return true;
    }
};

// A provider backed by MemoryPixels; create can be made to fail.
struct MemoryTarget {
    MemoryPixels pixels;
    bool failCreate = false;
    int createCalls = 0;
    int finishCalls = 0;
    int createdWidth = 0;
    int createdHeight = 0;
    int sentinel = 0;  // finish returns its address as the result

    TargetProvider provider() { return TargetProvider{this, &MemoryTarget::create, &MemoryTarget::finish}; }
    static bool create(void* context, int32_t width, int32_t height, PixelView* view) {
        auto* self = static_cast<MemoryTarget*>(context);
        ++self->createCalls;
        self->createdWidth = width;
        self->createdHeight = height;
        if (self->failCreate) return false;
        self->pixels = MemoryPixels(width, height, 20);
        *view = self->pixels.view();
        return true;
    }
    static void* finish(void* context) {
        auto* self = static_cast<MemoryTarget*>(context);
        ++self->finishCalls;
        return &self->sentinel;
    }
};

// The plain reference passes, in their documented order: the whole first pass into a whole-image
// intermediate, then the whole second pass into `target`. What every engine path must give.
inline void resampleByReference(const PixelView& source, int32_t width, int32_t height, const FilterSpec& filter,
                                const PixelView& target) {
    std::vector<ContributorList> columns(static_cast<std::size_t>(width));
    buildContributorLists(source.width, width, filter, columns.data());
    const int32_t rows = source.height < 0 ? 0 : source.height;
    std::vector<double> cells(static_cast<std::size_t>(width) * 3 * static_cast<std::size_t>(rows) + 1);
    const IntermediateBuffer whole{cells.data(), width, rows};
    runHorizontalPass(source, columns.data(), whole);
    releaseContributorLists(columns.data(), width);
    std::vector<ContributorList> rowLists(static_cast<std::size_t>(height));
    buildContributorLists(rows, height, filter, rowLists.data());
    runVerticalPass(whole, rowLists.data(), height, target);
    releaseContributorLists(rowLists.data(), height);
}

inline MemoryPixels referencePixels(const PixelView& source, int32_t width, int32_t height, const FilterSpec& filter) {
    MemoryPixels target(width, height, 20);
    resampleByReference(source, width, height, filter, target.view());
    return target;
}

// Runs the engine into a fresh MemoryTarget.
inline MemoryTarget resampleToMemory(MemoryPixels& source, int32_t width, int32_t height, const FilterSpec& filter) {
    MemoryTarget target;
    resamplePixels(source.view(), width, height, filter, target.provider());
    return target;
}

}  // namespace zrv::testing
