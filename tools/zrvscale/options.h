#pragma once
// zrvscale's command line, parsed into a plain record. No side effects: the caller prints and exits.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image_files.h"
#include "resample/filter_table.h"
#include "size_request.h"

namespace zrvscale {

struct Colour {
    std::uint8_t red = 255;
    std::uint8_t green = 255;
    std::uint8_t blue = 255;
};

enum class AlphaMode { keep, flatten };

struct Options {
    int filterMode = zrv::defaultFilterMode;
    SizeRequest size;
    bool sizeGiven = false;
    std::string pluginPath;  // empty: beside the tool, then the install location
    int jobs = 0;            // 0: one per core
    int quality = 90;
    bool quiet = false;
    bool strip = false;
    bool noClobber = false;     // skip outputs that exist
    bool noAutoOrient = false;  // keep the stored pixels and the EXIF orientation
    bool lossless = false;      // WebP
    bool progressive = false;   // JPEG
    ChromaSubsampling subsampling = ChromaSubsampling::s420;
    // --compression: a zlib level for PNG, a method for TIFF; each unset means the format's default.
    std::optional<int> pngCompression;
    std::optional<TiffCompression> tiffCompression;
    AlphaMode alpha = AlphaMode::keep;
    Colour background;
    std::optional<FileFormat> format;
    std::string outputDirectory;  // batch mode when not empty
    std::uint64_t maxPixels = 268435456;
    std::uint64_t maxMemory = 0;  // 0: half of the physical memory
    // CPU seconds a file's job may take; 0, the default: no limit. A job's time follows its sizes
    // and the encoder's effort, which the user chooses (a 7000x7000 PNG at --compression 9 takes
    // minutes), while the hostile files that cost far more than their image are refused by limits
    // of their own; a batch runner that wants a hard stop sets one.
    std::uint32_t maxSeconds = 0;
    std::vector<std::string> inputs;
    std::string output;  // single-file mode; "-" is standard output
};

// "-" as an input or output: standard input or output.
inline bool isStandardStream(const std::string& path) { return path == "-"; }

enum class ParseOutcome { run, help, version, usageError };

ParseOutcome parseOptions(const std::vector<std::string>& arguments, Options& options, std::string& error);

// "white", "black", "#rrggbb", "rrggbb" or "#rgb".
bool parseColour(const std::string& text, Colour& colour);
// A byte count with an optional K, M, G or T suffix (powers of 1024).
bool parseByteCount(const std::string& text, std::uint64_t& bytes);

std::string usageText();

}  // namespace zrvscale
