/*
 * Builds a synthetic picture from formulas and an integer hash alone, and can dump it as a PPM
 * file. The generator allocates a zeroed buffer with padded rows, works out the shading once per
 * column and once per row, then sums shading, two scales of lattice noise and a grain for each
 * pixel before the shapes darken or replace the result. The writer depends on the byte order and
 * row stride set there: it skips byte 0 of each pixel and the padding at the end of each row.
 */
#include "photo_source.h"

#include <cmath>
#include <cstdio>

namespace zrv::bench {

namespace {

uint32_t hash(uint32_t x, uint32_t y, uint32_t salt) {
    // Unsigned arithmetic wraps, so large products are well defined. The salt is added to y, so
    // another salt reads the same pattern shifted by some rows.
    uint32_t h = x * 0x9E3779B1u ^ (y + salt) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0xC2B2AE3Du;
    h ^= h >> 13;
    return h;
}

// Value noise on a coarse lattice, bilinearly interpolated: blotchy texture like foliage or cloth.
double latticeNoise(int32_t x, int32_t y, int32_t cell, uint32_t salt) {
    // With cell 84, x = 100 gives cx = 1 and fx = 16 / 84, about 0.19. Neighbouring cells share
    // their corner values, so no seam shows between them. Coordinates must not be negative.
    const int32_t cx = x / cell, cy = y / cell;
    const double fx = static_cast<double>(x % cell) / cell, fy = static_cast<double>(y % cell) / cell;
    auto at = [&](int32_t i, int32_t j) { return static_cast<double>(hash(i, j, salt) & 0xFF) / 255.0; };
    const double top = at(cx, cy) * (1 - fx) + at(cx + 1, cy) * fx;
    const double bottom = at(cx, cy + 1) * (1 - fx) + at(cx + 1, cy + 1) * fx;
    return top * (1 - fy) + bottom * fy;
}

// Clamps before the cast, since converting an out-of-range double is undefined; fractions are cut
// off, not rounded.
uint8_t toByte(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

PhotoPixels makePhotoSource(int32_t width, int32_t height) {
    PhotoPixels p;
    p.width = width;
    p.height = height;
    // Rounds up to 16 bytes: width 853 needs 3412 bytes and gets 3424.
    p.rowBytes = (4 * width + 15) / 16 * 16;
    p.bytes.assign(static_cast<std::size_t>(p.rowBytes) * height, 0);

    // Separable shading: a sky-like vertical ramp and a slow horizontal wave, computed once per axis.
    std::vector<double> columnWave(width), rowRamp(height);
    for (int32_t x = 0; x < width; ++x) columnWave[x] = std::sin(6.283185307179586 * 1.7 * x / width);
    for (int32_t y = 0; y < height; ++y) rowRamp[y] = static_cast<double>(y) / height;

    // The + 2 keeps both cell sizes above zero for narrow pictures, as they are divisors. Width
    // 4928 gives 84 here and 23 for the finer noise.
    const int32_t cell = width / 60 + 2;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = p.bytes.data() + static_cast<std::size_t>(y) * p.rowBytes;
        for (int32_t x = 0; x < width; ++x) {
            const double texture = latticeNoise(x, y, cell, 17) * 60.0 + latticeNoise(x, y, cell / 4 + 2, 29) * 30.0;
            // From -8 to 8, and added alike to all three channels, so the grain changes brightness
            // rather than hue.
            const double grain = static_cast<double>(hash(x, y, 7) % 17) - 8.0;
            double r = 40 + 120 * rowRamp[y] + 30 * columnWave[x] + texture + grain;
            double g = 70 + 80 * (1 - rowRamp[y]) + 25 * columnWave[x] + texture * 0.8 + grain;
            double b = 150 - 60 * rowRamp[y] + texture * 0.5 + grain;
            // Hard-edged shapes: a dark disc, a bright bar and a checkered patch.
            const double dx = x - 0.3 * width, dy = y - 0.6 * height;
            // Both terms are measured against the width, so the shape stays round at any aspect
            // ratio, with a radius of about 0.14 of the width.
            if (dx * dx + dy * dy < 0.02 * width * width) {
                r *= 0.25;
                g *= 0.3;
                b *= 0.35;
            }
            if (x > 0.55 * width && x < 0.6 * width) {
                r = 250;
                g = 245;
                b = 235;
            }
            if (x > 0.7 * width && y < 0.25 * height && ((x / 9 + y / 9) % 2 == 0)) {
                r = g = b = 10;
            }
            uint8_t* pixel = row + 4 * static_cast<std::size_t>(x);
            pixel[0] = 0xFF;
            pixel[1] = toByte(r);
            pixel[2] = toByte(g);
            pixel[3] = toByte(b);
        }
    }
    return p;
}

bool writePpm(const PhotoPixels& pixels, const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    std::fprintf(file, "P6\n%d %d\n255\n", pixels.width, pixels.height);
    std::vector<uint8_t> line(static_cast<std::size_t>(pixels.width) * 3);
    bool ok = true;
    for (int32_t y = 0; y < pixels.height && ok; ++y) {
        const uint8_t* row = pixels.bytes.data() + static_cast<std::size_t>(y) * pixels.rowBytes;
        for (int32_t x = 0; x < pixels.width; ++x)
            for (int c = 0; c < 3; ++c) line[3 * x + c] = row[4 * x + 1 + c];
        ok = std::fwrite(line.data(), 1, line.size(), file) == line.size();
    }
    // The close comes first so that it happens even after a failed write, and its own result
    // counts because buffered bytes may only reach the disk here.
    return std::fclose(file) == 0 && ok;
}

}  // namespace zrv::bench
