/*
 * Draws a square RGB chart as four equal tiles, each filled by one function working in its own 0
 * to n coordinates from a corner x0, y0. The picture is allocated once, and the functions write to
 * it through a shared Canvas, which holds a reference and drops points outside the image.
 * Everything is computed from the size alone, so equal sizes give equal pixels. The tiles do not
 * overlap, so they can be drawn in any order.
 */
#include "test_chart.h"

#include <algorithm>
#include <cmath>

namespace zrvscale {
namespace {

// Holds the image by reference, so the image must outlive it, and assumes three bytes a pixel.
struct Canvas {
    Image& image;
    void set(std::int32_t x, std::int32_t y, int r, int g, int b) {
        // Without this test an x just outside the row would land in a neighbouring row, and a bad
        // y outside the buffer. The fan in drawThinLines relies on it.
        if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
        std::uint8_t* pixel = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 3];
        pixel[0] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
        pixel[1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
        pixel[2] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
    }
    void fill(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, int r, int g, int b) {
        for (std::int32_t y = y0; y < y1; ++y)
            for (std::int32_t x = x0; x < x1; ++x) set(x, y, r, g, b);
    }
};

// cos(pi r^2 / n): the frequency rises with the radius and reaches the pixel rate at r = n / 2,
// so everything beyond the inscribed circle aliases on purpose.
void drawZonePlate(Canvas& canvas, std::int32_t x0, std::int32_t y0, std::int32_t n) {
    const double centre = n / 2.0;
    for (std::int32_t y = 0; y < n; ++y) {
        for (std::int32_t x = 0; x < n; ++x) {
            // Distances are taken from pixel centres, so the rings are symmetric about the tile's
            // middle.
            const double dx = x + 0.5 - centre, dy = y + 0.5 - centre;
            const double level = 127.5 + 127.5 * std::cos(3.141592653589793 * (dx * dx + dy * dy) / n);
            const int v = static_cast<int>(level + 0.5);
            canvas.set(x0 + x, y0 + y, v, v, v);
        }
    }
}

// A checkerboard, a slanted edge and saturated blocks meeting at sharp boundaries.
void drawHardEdges(Canvas& canvas, std::int32_t x0, std::int32_t y0, std::int32_t n) {
    // The lower bound also keeps the divisions below from dividing by zero when n is under 8.
    const std::int32_t square = std::max(2, n / 8);
    for (std::int32_t y = 0; y < n / 2; ++y)
        for (std::int32_t x = 0; x < n; ++x) {
            const int v = ((x / square) + (y / square)) % 2 ? 255 : 0;
            canvas.set(x0 + x, y0 + y, v, v, v);
        }
    for (std::int32_t y = n / 2; y < n * 3 / 4; ++y)
        for (std::int32_t x = 0; x < n; ++x) {
            // An edge about 5 degrees off vertical, through the middle.
            const bool dark = x - n / 2 < (y - n / 2) / 11;
            // Levels short of 0 and 255 leave a filter's overshoot on either side of the edge room
            // to show.
            const int v = dark ? 16 : 240;
            canvas.set(x0 + x, y0 + y, v, v, v);
        }
    const int blocks[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
    for (int i = 0; i < 4; ++i) {
        // Multiplying before dividing makes the blocks tile the full width even if n is not a
        // multiple of 4: n = 10 gives edges 0, 2, 5, 7, 10.
        canvas.fill(x0 + i * n / 4, y0 + n * 3 / 4, x0 + (i + 1) * n / 4, y0 + n, blocks[i][0], blocks[i][1],
                    blocks[i][2]);
    }
}

// One-pixel lines at spacings 2, 3, 4 and 6, vertical above and horizontal below, and a fan.
void drawThinLines(Canvas& canvas, std::int32_t x0, std::int32_t y0, std::int32_t n) {
    canvas.fill(x0, y0, x0 + n, y0 + n, 255, 255, 255);
    const int spacings[4] = {2, 3, 4, 6};
    const std::int32_t band = n / 4;
    for (int i = 0; i < 4; ++i) {
        // Stopping two columns early leaves a white gap between bands. Lines fall on multiples
        // counted from the tile's edge, not the band's: with n = 128 the second band starts at 32
        // and its first line is at 33.
        for (std::int32_t x = i * band; x < (i + 1) * band - 2; ++x) {
            if (x % spacings[i] != 0) continue;
            for (std::int32_t y = 0; y < n / 3; ++y) canvas.set(x0 + x, y0 + y, 0, 0, 0);
        }
        for (std::int32_t y = i * band; y < (i + 1) * band - 2; ++y) {
            if (y % spacings[i] != 0) continue;
            for (std::int32_t x = n / 3; x < 2 * n / 3; ++x) canvas.set(x0 + x, y0 + y, 0, 0, 0);
        }
    }
    // Lines from one corner at growing angles: their spacing shrinks towards the corner.
    const double fanCentreX = 2 * n / 3.0, fanCentreY = n;
    // Neighbouring lines are 7.5 degrees apart, so at distance t they are about 0.13 t pixels
    // apart: 5.5 at t = 42, and less than one below t = 7. The centre lies one row below the tile,
    // so points on that row are clipped only because this tile sits at the bottom of the chart.
    for (int line = 0; line <= 12; ++line) {
        const double angle = 3.141592653589793 / 2 * line / 12;
        // Quarter-pixel steps leave no holes in a line; hitting a pixel twice just writes the same
        // colour again.
        for (double t = 0; t < n / 3.0; t += 0.25) {
            const double x = fanCentreX + t * std::cos(angle), y = fanCentreY - t * std::sin(angle);
            canvas.set(x0 + static_cast<std::int32_t>(x), y0 + static_cast<std::int32_t>(y), 0, 0, 160);
        }
    }
}

// Hue across, from full colour at the top to grey at the bottom; a grey ramp underneath.
void drawGradients(Canvas& canvas, std::int32_t x0, std::int32_t y0, std::int32_t n) {
    const std::int32_t rampTop = n * 3 / 4;
    for (std::int32_t y = 0; y < rampTop; ++y) {
        const double saturation = 1.0 - static_cast<double>(y) / rampTop;
        for (std::int32_t x = 0; x < n; ++x) {
            const double hue = 6.0 * x / n;
            const int sector = static_cast<int>(hue);
            const double f = hue - sector;
            double rgb[3];
            // In each sector one channel is full, one is zero and the third ramps with f, rising
            // and falling in turn so that colours meet at the sector boundaries. With n = 128, x =
            // 32 gives hue 1.5, hence sector 1 and (0.5, 1, 0).
            switch (sector % 6) {
                case 0:
                    rgb[0] = 1;
                    rgb[1] = f;
                    rgb[2] = 0;
                    break;
                case 1:
                    rgb[0] = 1 - f;
                    rgb[1] = 1;
                    rgb[2] = 0;
                    break;
                case 2:
                    rgb[0] = 0;
                    rgb[1] = 1;
                    rgb[2] = f;
                    break;
                case 3:
                    rgb[0] = 0;
                    rgb[1] = 1 - f;
                    rgb[2] = 1;
                    break;
                case 4:
                    rgb[0] = f;
                    rgb[1] = 0;
                    rgb[2] = 1;
                    break;
                default:
                    rgb[0] = 1;
                    rgb[1] = 0;
                    rgb[2] = 1 - f;
                    break;
            }
            int level[3];
            // Saturation pulls each channel towards 0.5, the middle grey. That (0.5, 1, 0) becomes
            // 128, 255, 0 at saturation 1 and 128, 191, 64 at 0.5.
            for (int c = 0; c < 3; ++c) level[c] = static_cast<int>(255 * (0.5 + saturation * (rgb[c] - 0.5)) + 0.5);
            canvas.set(x0 + x, y0 + y, level[0], level[1], level[2]);
        }
    }
    for (std::int32_t y = rampTop; y < n; ++y)
        for (std::int32_t x = 0; x < n; ++x) {
            // Dividing by n - 1 makes the last column exactly 255; n must be greater than 1.
            const int v = static_cast<int>(255.0 * x / (n - 1) + 0.5);
            canvas.set(x0 + x, y0 + y, v, v, v);
        }
}

}  // namespace

Image drawTestChart(std::int32_t size) {
    // Three channels are required, as Canvas::set steps three bytes a pixel.
    Image image = blankImage(size, size, 3);
    Canvas canvas{image};
    // An odd size would leave the last row and column undrawn.
    const std::int32_t half = size / 2;
    drawZonePlate(canvas, 0, 0, half);
    drawHardEdges(canvas, half, 0, half);
    drawThinLines(canvas, 0, half, half);
    drawGradients(canvas, half, half, half);
    return image;
}

}  // namespace zrvscale
