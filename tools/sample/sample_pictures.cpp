#include "sample_pictures.h"

#include <algorithm>
#include <cmath>

namespace zrvscale {
namespace {

constexpr double pi = 3.141592653589793;

std::uint32_t mix(std::int32_t x, std::int32_t y, std::uint32_t seed) {
    std::uint32_t h = static_cast<std::uint32_t>(x) * 0x8DA6B343u + static_cast<std::uint32_t>(y) * 0xD8163841u + seed;
    h = (h ^ (h >> 16)) * 0x7FEB352Du;
    h = (h ^ (h >> 15)) * 0x846CA68Bu;
    return h ^ (h >> 16);
}

double unit(std::int32_t x, std::int32_t y, std::uint32_t seed) { return (mix(x, y, seed) & 0xFFFF) / 65535.0; }

// Smoothly interpolated lattice noise summed over octaves: clouds, foliage, the texture of soil.
double fractalNoise(double x, double y, int octaves, std::uint32_t seed) {
    double sum = 0, weight = 0, amplitude = 1;
    for (int octave = 0; octave < octaves; ++octave) {
        const double fx = std::floor(x), fy = std::floor(y);
        const auto ix = static_cast<std::int32_t>(fx), iy = static_cast<std::int32_t>(fy);
        double tx = x - fx, ty = y - fy;
        tx = tx * tx * (3 - 2 * tx);
        ty = ty * ty * (3 - 2 * ty);
        const std::uint32_t s = seed + 977u * static_cast<std::uint32_t>(octave);
        const double top = unit(ix, iy, s) * (1 - tx) + unit(ix + 1, iy, s) * tx;
        const double bottom = unit(ix, iy + 1, s) * (1 - tx) + unit(ix + 1, iy + 1, s) * tx;
        sum += amplitude * (top * (1 - ty) + bottom * ty);
        weight += amplitude;
        amplitude *= 0.5;
        x *= 2;
        y *= 2;
    }
    return sum / weight;
}

std::uint8_t level(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0) + 0.5); }

}  // namespace

Image drawPhotoLike(std::int32_t width, std::int32_t height) {
    Image image = blankImage(width, height, 3);
    const double sunX = 0.72 * width, sunY = 0.22 * height, sunRadius = 0.05 * width;
    for (std::int32_t y = 0; y < height; ++y) {
        const double v = static_cast<double>(y) / height;
        for (std::int32_t x = 0; x < width; ++x) {
            const double u = static_cast<double>(x) / width;
            // The horizon: two rolling hills, the far one paler.
            const double farHill = 0.48 + 0.06 * std::sin(2 * pi * (1.3 * u + 0.1)) + 0.02 * std::sin(2 * pi * 4.1 * u);
            const double nearHill =
                0.62 + 0.05 * std::sin(2 * pi * (0.7 * u + 0.6)) + 0.015 * std::sin(2 * pi * 7.3 * u);
            double r, g, b;
            if (v < farHill) {
                // Sky: deep blue overhead to haze at the horizon, clouds and the glow of the sun.
                const double t = v / farHill;
                r = 70 + 150 * t, g = 120 + 110 * t, b = 200 + 45 * t;
                const double cloud = std::clamp((fractalNoise(u * 6, v * 14, 5, 11) - 0.5) * 3.2, 0.0, 1.0);
                r += (250 - r) * cloud, g += (250 - g) * cloud, b += (252 - b) * cloud;
                const double d = std::hypot(x - sunX, y - sunY) / sunRadius;
                const double glow = d < 1 ? 1.0 : std::exp(-(d - 1) * 1.5) * 0.6;
                r += (255 - r) * glow, g += (248 - g) * glow, b += (225 - b) * glow;
            } else if (v < nearHill) {
                // The far hill: hazy, with blotches of woodland.
                const double wood = fractalNoise(u * 40, v * 40, 4, 23);
                r = 95 + 60 * wood, g = 125 + 55 * wood, b = 110 + 40 * wood;
            } else {
                // The meadow: darker towards the viewer, soil texture and blades of grass.
                const double t = (v - nearHill) / (1 - nearHill);
                const double soil = fractalNoise(u * 25, v * 25, 5, 37);
                const double blade = 0.5 + 0.5 * std::sin(2 * pi * (x * 0.45 + 6 * soil));
                r = 70 + 50 * soil - 30 * t + 25 * blade, g = 120 + 60 * soil - 40 * t + 35 * blade, b = 40 + 25 * soil;
            }
            // A fence of thin posts on the meadow, one pixel wide at every eleventh column, and a rail.
            const double fenceTop = nearHill + 0.06, fenceBottom = nearHill + 0.16;
            if (v > fenceTop && v < fenceBottom && x % 11 == 0) r = 235, g = 228, b = 210;
            if (std::abs(v - (fenceTop + 0.02)) < 0.5 / height) r = 200, g = 190, b = 175;
            // Film grain over everything.
            const double grain = (unit(x, y, 5) - 0.5) * 14;
            std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * width + x) * 3];
            p[0] = level(r + grain), p[1] = level(g + grain), p[2] = level(b + grain);
        }
    }
    return image;
}

Image drawSoftEdge(std::int32_t size) {
    Image image = blankImage(size, size, 4);
    const double centre = size / 2.0, radius = 0.4 * size, fade = radius / 6;
    for (std::int32_t y = 0; y < size; ++y)
        for (std::int32_t x = 0; x < size; ++x) {
            const double d = std::hypot(x + 0.5 - centre, y + 0.5 - centre);
            const double alpha = std::clamp((radius - d) / fade, 0.0, 1.0);
            std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * size + x) * 4];
            p[3] = level(255 * alpha);
            if (p[3] == 0) {
                p[0] = 0, p[1] = 255, p[2] = 0;
            } else {
                // Orange shading to red towards the rim, so the colour under the fade varies too.
                const double t = d / radius;
                p[0] = level(255 - 30 * t), p[1] = level(170 - 120 * t), p[2] = level(40 - 30 * t);
            }
        }
    return image;
}

}  // namespace zrvscale
