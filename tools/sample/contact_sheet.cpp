#include "contact_sheet.h"

#include <algorithm>
#include <cctype>

#include "bitmap_font.h"

namespace zrvscale {
namespace {

constexpr std::int32_t margin = 12;
constexpr std::int32_t labelWidth = 170;
constexpr std::int32_t headerHeight = 40;
constexpr int columnCount = 5;
constexpr int labelScale = 3;
constexpr int smallScale = 2;
constexpr std::int32_t checkerSquare = 8;

// The sheet's colour at (x, y) under a pixel of the image: grey widened to RGB, alpha composed
// over a checkerboard fixed to the sheet, so that transparency reads the same in every row.
void colourAt(const Image& image, std::int32_t x, std::int32_t y, std::int32_t sheetX, std::int32_t sheetY,
              std::uint8_t rgb[3]) {
    const std::uint8_t* pixel = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * image.channels];
    const bool grey = image.channels <= 2;
    const int alpha = hasAlpha(image) ? pixel[image.channels - 1] : 255;
    const int checker = ((sheetX / checkerSquare) + (sheetY / checkerSquare)) % 2 ? 200 : 140;
    for (int c = 0; c < 3; ++c) {
        const int level = grey ? pixel[0] : pixel[c];
        rgb[c] = static_cast<std::uint8_t>((level * alpha + checker * (255 - alpha) + 127) / 255);
    }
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
            colourAt(image, left + x / factor, top + y / factor, offsetX + x, offsetY + y, rgb);
            putPixel(sheet, offsetX + x, offsetY + y, rgb);
        }
}

// The whole image, replicated by the largest whole factor that fits the cell.
void drawFitted(Image& sheet, const Image& image, std::int32_t cellX, std::int32_t cellY) {
    const int factor = std::max(1, sheetCell / std::max(image.width, image.height));
    drawMagnified(sheet, image, 0, 0, sheetCell / factor, sheetCell / factor, factor, cellX, cellY);
}

// A region of a picture, by its centre as fractions of the picture's width and height.
struct Detail {
    double centreX;
    double centreY;
};
// In the test chart, the checkerboard above the slanted edge and the colour blocks, and the bands
// of one-pixel lines; in the photo-like picture, the fence against the hills and the sky; on the
// soft edge, a stretch of the rim, magnified twice more than its enlargement so the fade shows.
constexpr Detail chartEdges{0.75, 0.34}, chartLines{0.25, 0.62}, photoFence{0.5, 0.62}, edgeRim{0.78, 0.3};
constexpr int rimMagnification = 2;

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

// The whole factor between two sizes of one picture, at least 1.
int ratio(std::int32_t larger, std::int32_t smaller) {
    return smaller > 0 ? std::max(1, (larger + smaller / 2) / smaller) : 1;
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

Image makeContactSheet(const SheetSources& sources, const std::vector<SheetRow>& rows) {
    Image sheet =
        blankImage(margin + labelWidth + columnCount * (sheetCell + margin),
                   headerHeight + static_cast<std::int32_t>(rows.size() + 1) * (sheetCell + margin) + margin, 3, 48);

    std::int32_t columnX[columnCount];
    for (int i = 0; i < columnCount; ++i) columnX[i] = margin + labelWidth + i * (sheetCell + margin);
    const char* const titles[columnCount] = {"REDUCED (MAGNIFIED)", "ENLARGED: EDGES", "ENLARGED: LINES",
                                             "PHOTO REDUCED: CROP", "ALPHA EDGE ENLARGED"};
    for (int i = 0; i < columnCount; ++i) drawText(sheet, columnX[i], margin, titles[i], smallScale, 230, 230, 230);

    // The factors read off the first row show each source at the scale of the results: the chart's
    // and the edge's enlargement magnify the source; the photo's reduction magnifies the results.
    int chartEnlargement = 1, photoReduction = 1, edgeEnlargement = 1;
    if (!rows.empty()) {
        chartEnlargement = ratio(rows[0].chartEnlarged.width, sources.chart.width);
        photoReduction = ratio(sources.photo.width, rows[0].photoReduced.width);
        edgeEnlargement = ratio(rows[0].edgeEnlarged.width, sources.edge.width);
    }

    const std::int32_t labelLine = glyphHeight * labelScale, smallLine = glyphHeight * smallScale;
    std::int32_t y = headerHeight;
    drawText(sheet, margin, y + sheetCell / 2 - labelLine / 2, "SOURCE", labelScale, 255, 255, 255);
    drawFitted(sheet, sources.chart, columnX[0], y);
    drawDetail(sheet, sources.chart, chartEdges, chartEnlargement, columnX[1], y);
    drawDetail(sheet, sources.chart, chartLines, chartEnlargement, columnX[2], y);
    drawDetail(sheet, sources.photo, photoFence, 1, columnX[3], y);
    drawDetail(sheet, sources.edge, edgeRim, edgeEnlargement * rimMagnification, columnX[4], y);
    for (const SheetRow& row : rows) {
        y += sheetCell + margin;
        const bool isDefault = row.filter->mode == zrv::defaultFilterMode;
        const std::int32_t labelTop = y + sheetCell / 2 - (smallLine + labelLine + smallLine + 2 * 8) / 2;
        drawText(sheet, margin, labelTop, "MODE " + std::to_string(row.filter->mode), smallScale, 190, 190, 190);
        drawText(sheet, margin, labelTop + smallLine + 8, upper(row.filter->name), labelScale, 255, 255, 255);
        if (isDefault)
            drawText(sheet, margin, labelTop + smallLine + labelLine + 16, "(DEFAULT)", smallScale, 255, 210, 60);
        drawFitted(sheet, row.chartReduced, columnX[0], y);
        drawDetail(sheet, row.chartEnlarged, chartEdges, 1, columnX[1], y);
        drawDetail(sheet, row.chartEnlarged, chartLines, 1, columnX[2], y);
        drawDetail(sheet, row.photoReduced, photoFence, photoReduction, columnX[3], y);
        drawDetail(sheet, row.edgeEnlarged, edgeRim, rimMagnification, columnX[4], y);
    }
    return sheet;
}

}  // namespace zrvscale
