/*
 * Draws short labels into an RGB image from a table of letter shapes kept as strings. drawText
 * looks up each character with findGlyph, then paints every inked cell of the shape as a square of
 * scale x scale pixels. Characters sit on a fixed pitch of glyphWidth + 1 cells, which textWidth
 * uses as well, so a change of spacing has to be made in both. Nothing is kept between calls; the
 * image passed in is the only thing written.
 */
#include "bitmap_font.h"

namespace zrvscale {
namespace {

struct Glyph {
    char character;
    // Each string needs glyphWidth characters and each glyph glyphHeight strings, because drawText
    // indexes them without a check; a row left out would be a null pointer.
    const char* rows[glyphHeight];  // '#' is ink
};

// The order does not matter, as the search is linear. There is no entry for the space: it takes
// the path of unknown characters and leaves an empty cell.
constexpr Glyph glyphs[] = {
    {'A', {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'B', {"#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "}},
    {'C', {" ### ", "#   #", "#    ", "#    ", "#    ", "#   #", " ### "}},
    {'D', {"#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### "}},
    {'E', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"}},
    {'F', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "}},
    {'G', {" ### ", "#   #", "#    ", "# ###", "#   #", "#   #", " ####"}},
    {'H', {"#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'I', {" ### ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'J', {"  ###", "   # ", "   # ", "   # ", "   # ", "#  # ", " ##  "}},
    {'K', {"#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"}},
    {'L', {"#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"}},
    {'M', {"#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"}},
    {'N', {"#   #", "#   #", "##  #", "# # #", "#  ##", "#   #", "#   #"}},
    {'O', {" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'P', {"#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "}},
    {'Q', {" ### ", "#   #", "#   #", "#   #", "# # #", "#  # ", " ## #"}},
    {'R', {"#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"}},
    {'S', {" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "}},
    {'T', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'U', {"#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'V', {"#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  "}},
    {'W', {"#   #", "#   #", "#   #", "# # #", "# # #", "# # #", " # # "}},
    {'X', {"#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"}},
    {'Y', {"#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'Z', {"#####", "    #", "   # ", "  #  ", " #   ", "#    ", "#####"}},
    {'0', {" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "}},
    {'1', {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'2', {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"}},
    {'3', {"#####", "   # ", "  #  ", "   # ", "    #", "#   #", " ### "}},
    {'4', {"   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "}},
    {'5', {"#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "}},
    {'6', {"  ## ", " #   ", "#    ", "#### ", "#   #", "#   #", " ### "}},
    {'7', {"#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   "}},
    {'8', {" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "}},
    {'9', {" ### ", "#   #", "#   #", " ####", "    #", "   # ", " ##  "}},
    {'%', {"##   ", "##  #", "   # ", "  #  ", " #   ", "#  ##", "   ##"}},
    {'.', {"     ", "     ", "     ", "     ", "     ", " ##  ", " ##  "}},
    {'-', {"     ", "     ", "     ", "#####", "     ", "     ", "     "}},
    {':', {"     ", " ##  ", " ##  ", "     ", " ##  ", " ##  ", "     "}},
    {'(', {"   # ", "  #  ", " #   ", " #   ", " #   ", "  #  ", "   # "}},
    {')', {" #   ", "  #  ", "   # ", "   # ", "   # ", "  #  ", " #   "}},
};

// Folds a to z onto the capitals, then searches the table. The pointer returned leads into the
// constant table and stays valid; null means that there is no shape.
const Glyph* findGlyph(char character) {
    if (character >= 'a' && character <= 'z') character = static_cast<char>(character - 'a' + 'A');
    for (const Glyph& glyph : glyphs) {
        if (glyph.character == character) return &glyph;
    }
    return nullptr;
}

}  // namespace

// The gap after the last character is not counted, hence the final subtraction: "AB" at scale 2
// takes 2 * 6 * 2 - 2 = 22 pixels, two glyphs of 10 and a gap of 2. Empty text returns early, or
// it would give -scale.
std::int32_t textWidth(const std::string& text, int scale) {
    if (text.empty()) return 0;
    return static_cast<std::int32_t>(text.size()) * (glyphWidth + 1) * scale - scale;
}

void drawText(Image& image, std::int32_t x, std::int32_t y, const std::string& text, int scale, std::uint8_t red,
              std::uint8_t green, std::uint8_t blue) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const Glyph* glyph = findGlyph(text[i]);
        // The position comes from the index i, so a skipped character still takes up its width and
        // the following ones stay in line.
        if (!glyph) continue;
        const std::int32_t left = x + static_cast<std::int32_t>(i) * (glyphWidth + 1) * scale;
        for (int row = 0; row < glyphHeight; ++row)
            for (int column = 0; column < glyphWidth; ++column) {
                if (glyph->rows[row][column] != '#') continue;
                for (int dy = 0; dy < scale; ++dy)
                    for (int dx = 0; dx < scale; ++dx) {
                        const std::int32_t px = left + column * scale + dx, py = y + row * scale + dy;
                        // Clipping is done for each pixel, so text may start outside the image or
                        // run over its edge, and the part inside is still drawn.
                        if (px < 0 || py < 0 || px >= image.width || py >= image.height) continue;
                        // The image must have three channels, as the stride is fixed at 3. The
                        // cast comes before the multiplication so that the index is computed in
                        // std::size_t.
                        std::uint8_t* pixel = &image.pixels[(static_cast<std::size_t>(py) * image.width + px) * 3];
                        pixel[0] = red;
                        pixel[1] = green;
                        pixel[2] = blue;
                    }
            }
    }
}

}  // namespace zrvscale
