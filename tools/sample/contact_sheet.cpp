#include "contact_sheet.h"

#include <algorithm>

#include "bitmap_font.h"

namespace zrvscale {
namespace {

constexpr std::int32_t margin = 12;
constexpr std::int32_t labelWidth = 190;
constexpr std::int32_t headerHeight = 40;
constexpr int labelScale = 3;

void channelsAt(const Image& image, std::int32_t x, std::int32_t y, std::uint8_t rgb[3]) {
    const std::uint8_t* pixel = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * image.channels];
    const bool grey = image.channels <= 2;
    for (int c = 0; c < 3; ++c) rgb[c] = grey ? pixel[0] : pixel[c];
}

void putPixel(Image& sheet, std::int32_t x, std::int32_t y, const std::uint8_t rgb[3]) {
    if (x < 0 || y < 0 || x >= sheet.width || y >= sheet.height) return;
    std::uint8_t* pixel = &sheet.pixels[(static_cast<std::size_t>(y) * sheet.width + x) * 3];
    pixel[0] = rgb[0];
    pixel[1] = rgb[1];
    pixel[2] = rgb[2];
}

// The region (left, top, size x size, clipped to the image) drawn with each pixel a factor x factor
// square, centred in the cell at (cellX, cellY).
void drawMagnified(Image& sheet, const Image& image, std::int32_t left, std::int32_t top, std::int32_t width,
                   std::int32_t height, int factor, std::int32_t cellX, std::int32_t cellY) {
    width = std::min(width, image.width - left);
    height = std::min(height, image.height - top);
    const std::int32_t offsetX = cellX + (sheetCell - width * factor) / 2;
    const std::int32_t offsetY = cellY + (sheetCell - height * factor) / 2;
    std::uint8_t rgb[3];
    for (std::int32_t y = 0; y < height * factor; ++y)
        for (std::int32_t x = 0; x < width * factor; ++x) {
            channelsAt(image, left + x / factor, top + y / factor, rgb);
            putPixel(sheet, offsetX + x, offsetY + y, rgb);
        }
}

// The whole image, replicated by the largest whole factor that fits the cell.
void drawFitted(Image& sheet, const Image& image, std::int32_t cellX, std::int32_t cellY) {
    const int factor = std::max(1, sheetCell / std::max(image.width, image.height));
    drawMagnified(sheet, image, 0, 0, sheetCell / factor, sheetCell / factor, factor, cellX, cellY);
}

// Where the details sit in the test chart, as fractions of its width and height: the checkerboard
// above the slanted edge and the colour blocks, and the bands of one-pixel lines.
struct Detail {
    double centreX;
    double centreY;
    const char* title;
};
constexpr Detail details[] = {{0.75, 0.34, "ENLARGED: EDGES"}, {0.25, 0.62, "ENLARGED: LINES"}};

// One cell of the image around a detail; with factor > 1 a smaller region magnified.
void drawDetail(Image& sheet, const Image& image, const Detail& detail, int factor, std::int32_t cellX,
                std::int32_t cellY) {
    const std::int32_t size = sheetCell / factor;
    const std::int32_t left = std::clamp(static_cast<std::int32_t>(image.width * detail.centreX) - size / 2, 0,
                                         std::max(0, image.width - size));
    const std::int32_t top = std::clamp(static_cast<std::int32_t>(image.height * detail.centreY) - size / 2, 0,
                                        std::max(0, image.height - size));
    drawMagnified(sheet, image, left, top, size, size, factor, cellX, cellY);
}

}  // namespace

Image makeContactSheet(const Image& source, const std::vector<SheetRow>& rows) {
    Image sheet;
    sheet.width = margin + labelWidth + 3 * (sheetCell + margin);
    sheet.height = headerHeight + static_cast<std::int32_t>(rows.size() + 1) * (sheetCell + margin) + margin;
    sheet.channels = 3;
    sheet.pixels.assign(static_cast<std::size_t>(sheet.width) * sheet.height * 3, 48);

    const std::int32_t reducedX = margin + labelWidth;
    const std::int32_t detailX[2] = {reducedX + sheetCell + margin, reducedX + 2 * (sheetCell + margin)};
    drawText(sheet, reducedX, margin, "REDUCED (MAGNIFIED)", 2, 230, 230, 230);
    for (int i = 0; i < 2; ++i) drawText(sheet, detailX[i], margin, details[i].title, 2, 230, 230, 230);

    // The enlargement factor, read off the first row, shows the source's centre at the same scale.
    int enlargement = 1;
    if (!rows.empty() && source.width > 0) enlargement = std::max(1, (rows[0].enlarged.width + source.width / 2) / source.width);

    std::int32_t y = headerHeight;
    drawText(sheet, margin, y + sheetCell / 2 - glyphHeight * labelScale / 2, "SOURCE", labelScale, 255, 255, 255);
    drawFitted(sheet, source, reducedX, y);
    for (int i = 0; i < 2; ++i) drawDetail(sheet, source, details[i], enlargement, detailX[i], y);
    for (const SheetRow& row : rows) {
        y += sheetCell + margin;
        drawText(sheet, margin, y + sheetCell / 2 - glyphHeight * labelScale / 2, row.label, labelScale, 255, 255, 255);
        drawFitted(sheet, row.reduced, reducedX, y);
        for (int i = 0; i < 2; ++i) drawDetail(sheet, row.enlarged, details[i], 1, detailX[i], y);
    }
    return sheet;
}

}  // namespace zrvscale
