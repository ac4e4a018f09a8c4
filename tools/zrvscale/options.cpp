#include "options.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "filter_names.h"

namespace zrvscale {
namespace {

bool parseInteger(const std::string& text, std::int64_t low, std::int64_t high, std::int64_t& value) {
    if (text.empty() || text.size() > 18) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value >= low && value <= high;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct FlagOption {
    const char* shortName;  // or null
    const char* longName;
    bool Options::*field;
};

constexpr FlagOption flagOptions[] = {
    {"-q", "--quiet", &Options::quiet},
    {nullptr, "--strip", &Options::strip},
    {"-n", "--no-clobber", &Options::noClobber},
    {nullptr, "--no-auto-orient", &Options::noAutoOrient},
    {nullptr, "--lossless", &Options::lossless},
    {nullptr, "--progressive", &Options::progressive},
};

// A decimal count with an optional k/K (thousand) or m/M (million) suffix.
// Why a count was refused: digits out of the range the option takes are said to be so, anything
// else is malformed.
std::string countRefusal(const std::string& option, const std::string& value, const char* suffixes,
                         const std::string& range) {
    std::string digits = value;
    if (!digits.empty() && std::strchr(suffixes, digits.back()) != nullptr) digits.pop_back();
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
        return "malformed " + option + " '" + value + "' (" + range + ")";
    }
    const bool zero = digits.find_first_not_of('0') == std::string::npos;
    return option + " '" + value + "' is " + (zero ? "zero" : "too large") + "; it takes " + range;
}

bool parsePixelCount(const std::string& text, std::uint64_t& count) {
    std::string digits = text;
    std::uint64_t unit = 1;
    if (!digits.empty() && (digits.back() == 'k' || digits.back() == 'K')) unit = 1000;
    if (!digits.empty() && (digits.back() == 'm' || digits.back() == 'M')) unit = 1000000;
    if (unit != 1) digits.pop_back();
    std::int64_t value = 0;
    if (!parseInteger(digits, 1, INT64_MAX / 1000000, value)) return false;
    count = static_cast<std::uint64_t>(value) * unit;
    return true;
}

bool isDirectory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::optional<ChromaSubsampling> subsamplingFromName(const std::string& name) {
    if (name == "444" || name == "4:4:4") return ChromaSubsampling::s444;
    if (name == "422" || name == "4:2:2") return ChromaSubsampling::s422;
    if (name == "420" || name == "4:2:0") return ChromaSubsampling::s420;
    return std::nullopt;
}

}  // namespace

bool parseColour(const std::string& text, Colour& colour) {
    if (text == "white") {
        colour = {255, 255, 255};
        return true;
    }
    if (text == "black") {
        colour = {0, 0, 0};
        return true;
    }
    std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    if (hex.size() == 3) hex = {hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
    if (hex.size() != 6) return false;
    int channels[3];
    for (int i = 0; i < 3; ++i) {
        const int high = hexDigit(hex[2 * i]), low = hexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        channels[i] = high * 16 + low;
    }
    colour = {static_cast<std::uint8_t>(channels[0]), static_cast<std::uint8_t>(channels[1]),
              static_cast<std::uint8_t>(channels[2])};
    return true;
}

bool parseByteCount(const std::string& text, std::uint64_t& bytes) {
    std::string digits = text;
    int shift = 0;
    if (!digits.empty()) {
        switch (digits.back()) {
            case 'k': case 'K': shift = 10; break;
            case 'm': case 'M': shift = 20; break;
            case 'g': case 'G': shift = 30; break;
            case 't': case 'T': shift = 40; break;
            default: break;
        }
    }
    if (shift != 0) digits.pop_back();
    std::int64_t value = 0;
    // Only the suffix's shift must not overflow: a plain byte count may be as large as any other.
    if (!parseInteger(digits, 1, INT64_MAX >> shift, value)) return false;
    bytes = static_cast<std::uint64_t>(value) << shift;
    return true;
}

ParseOutcome parseOptions(const std::vector<std::string>& arguments, Options& options, std::string& error) {
    options = Options{};
    bool fitGiven = false;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            options.inputs.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument == "-h" || argument == "--help") return ParseOutcome::help;
        if (argument == "--version") return ParseOutcome::version;  // with a --plugin given before it
        bool isFlag = false;
        for (const FlagOption& flag : flagOptions) {
            if (argument == flag.longName || (flag.shortName && argument == flag.shortName)) {
                options.*flag.field = true;
                isFlag = true;
            }
        }
        if (isFlag) continue;

        // Every other option takes a value: "--name VALUE", "--name=VALUE", "-x VALUE" or "-xVALUE".
        std::string name = argument, value;
        const std::size_t equals = argument.find('=');
        const bool shortWithValue = argument[1] != '-' && argument.size() > 2 &&
                                    std::string_view("fsjo").find(argument[1]) != std::string_view::npos;
        if (shortWithValue) {
            name = argument.substr(0, 2);
            value = argument.substr(2);
        } else if (argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        } else {
            static const char* const valued[] = {"-f", "--filter", "-s", "--size", "--fit", "--plugin", "-j",
                                                 "--jobs", "--quality", "-o", "--output-dir", "--format",
                                                 "--alpha", "--background", "--max-pixels", "--max-memory",
                                                 "--max-seconds", "--compression", "--subsampling"};
            bool known = false;
            for (const char* option : valued) known = known || name == option;
            if (!known) {
                error = "unknown option '" + argument + "'";
                return ParseOutcome::usageError;
            }
            if (i + 1 >= arguments.size()) {
                error = "option '" + argument + "' needs a value";
                return ParseOutcome::usageError;
            }
            value = arguments[++i];
        }

        std::int64_t number = 0;
        if (name == "-f" || name == "--filter") {
            const std::optional<int> mode = filterModeFromText(value);
            if (!mode) {
                error = "unknown filter '" + value + "'; the filters are " + filterChoices();
                return ParseOutcome::usageError;
            }
            options.filterMode = *mode;
        } else if (name == "-s" || name == "--size") {
            if (!parseSize(value, options.size, error)) return ParseOutcome::usageError;
            options.sizeGiven = true;
        } else if (name == "--fit") {
            if (!parseFitBox(value, options.size, error)) return ParseOutcome::usageError;
            fitGiven = true;
        } else if (name == "--plugin") {
            options.pluginPath = value;
        } else if (name == "-j" || name == "--jobs") {
            if (!parseInteger(value, 1, 4096, number)) {
                error = "--jobs needs a number from 1 to 4096, not '" + value + "'";
                return ParseOutcome::usageError;
            }
            options.jobs = static_cast<int>(number);
        } else if (name == "--quality") {
            if (!parseInteger(value, 1, 100, number)) {
                error = "--quality needs a number from 1 to 100, not '" + value + "'";
                return ParseOutcome::usageError;
            }
            options.quality = static_cast<int>(number);
        } else if (name == "-o" || name == "--output-dir") {
            if (value.empty()) {
                error = "-o needs a directory";
                return ParseOutcome::usageError;
            }
            options.outputDirectory = value;
        } else if (name == "--format") {
            options.format = formatFromName(value);
            if (!options.format) {
                error = "unknown format '" + value + "' (" + formatNameList() + ")";
                return ParseOutcome::usageError;
            }
        } else if (name == "--alpha") {
            if (value == "keep") {
                options.alpha = AlphaMode::keep;
            } else if (value == "flatten") {
                options.alpha = AlphaMode::flatten;
            } else {
                error = "--alpha is keep or flatten, not '" + value + "'";
                return ParseOutcome::usageError;
            }
        } else if (name == "--background") {
            if (!parseColour(value, options.background)) {
                error = "malformed colour '" + value + "' (white, black, #rrggbb or #rgb)";
                return ParseOutcome::usageError;
            }
        } else if (name == "--max-pixels") {
            if (!parsePixelCount(value, options.maxPixels)) {
                error = countRefusal("--max-pixels", value, "kKmM",
                                     "1 to " + std::to_string(INT64_MAX / 1000000) + ", or that many K or M");
                return ParseOutcome::usageError;
            }
        } else if (name == "--compression") {
            if (parseInteger(value, 0, 9, number)) {
                options.pngCompression = static_cast<int>(number);
            } else if (const std::optional<TiffCompression> method = tiffCompressionFromName(value)) {
                options.tiffCompression = method;
            } else {
                error = "--compression is a zlib level 0 to 9 (PNG) or none, deflate or lzw (TIFF), not '" + value + "'";
                return ParseOutcome::usageError;
            }
        } else if (name == "--subsampling") {
            const std::optional<ChromaSubsampling> subsampling = subsamplingFromName(value);
            if (!subsampling) {
                error = "--subsampling is 444, 422 or 420, not '" + value + "'";
                return ParseOutcome::usageError;
            }
            options.subsampling = *subsampling;
        } else if (name == "--max-seconds") {
            if (!parseInteger(value, 0, 1000000, number)) {
                error = "--max-seconds needs a number of seconds from 0 (no limit) to 1000000, not '" + value + "'";
                return ParseOutcome::usageError;
            }
            options.maxSeconds = static_cast<std::uint32_t>(number);
        } else if (name == "--max-memory") {
            if (!parseByteCount(value, options.maxMemory)) {
                error = countRefusal("--max-memory", value, "kKmMgGtT", "bytes, or with K, M, G, T; at most 8 EiB");
                return ParseOutcome::usageError;
            }
        } else {
            error = "unknown option '" + argument + "'";
            return ParseOutcome::usageError;
        }
    }

    if (options.sizeGiven && fitGiven) {
        error = "give either --size or --fit, not both";
        return ParseOutcome::usageError;
    }
    if (!options.sizeGiven && !fitGiven) {
        error = "no size given (--size or --fit)";
        return ParseOutcome::usageError;
    }
    options.sizeGiven = true;
    if (options.outputDirectory.empty()) {
        if (options.inputs.size() != 2) {
            error = options.inputs.size() < 2 ? "expected INPUT and OUTPUT (or -o DIR INPUT...)"
                                              : "more than one input needs -o DIR";
            return ParseOutcome::usageError;
        }
        options.output = options.inputs.back();
        options.inputs.pop_back();
        if (isStandardStream(options.output)) {
            if (!options.format) {
                error = "writing to standard output ('-') needs --format";
                return ParseOutcome::usageError;
            }
        } else if (options.format) {
            error = "--format applies to -o DIR and to '-' as OUTPUT; a single OUTPUT's extension gives its format";
            return ParseOutcome::usageError;
        } else if ((!options.output.empty() && options.output.back() == '/') || isDirectory(options.output)) {
            error = "'" + options.output + "' is a directory; to write into it, use -o " + options.output;
            return ParseOutcome::usageError;
        } else if (!formatFromPath(options.output)) {
            error = "cannot tell the output format from '" + options.output + "' (" + formatExtensionList() + ")";
            return ParseOutcome::usageError;
        }
    } else if (options.inputs.empty()) {
        error = "no input files";
        return ParseOutcome::usageError;
    } else {
        for (const std::string& input : options.inputs) {
            if (isStandardStream(input)) {
                error = "standard input ('-') is one INPUT for one OUTPUT, not for -o DIR";
                return ParseOutcome::usageError;
            }
        }
    }
    return ParseOutcome::run;
}

std::string usageText() {
    std::string text =
        "Usage: zrvscale [options] INPUT OUTPUT\n"
        "       zrvscale [options] -o DIR INPUT...\n"
        "Scales images through the ScalingZRV plug-in. Formats: PNG, JPEG, WebP, TIFF, binary PPM/PGM\n"
        "(inputs recognised by their content, outputs by their extension). '-' as INPUT reads standard\n"
        "input, as OUTPUT writes standard output (give --format then).\n"
        "\n"
        "Options:\n"
        "  -s, --size SIZE      WxH exact; Wx or xH keep the aspect ratio; N% of the source; a\n"
        "                       trailing > only shrinks (without it small pictures are enlarged)\n"
        "      --fit WxH[>]     the largest size that fits inside WxH, aspect ratio kept\n"
        "  -f, --filter NAME|N  the filter, by name or mode number (default " +
        std::string(zrv::filterOfMode(zrv::defaultFilterMode)->name) + "):\n";
    for (const zrv::FilterEntry& filter : zrv::filterTable) {
        std::string line = "      " + std::to_string(filter.mode) + " " + filter.name;
        line.resize(std::max<std::size_t>(line.size() + 1, 23), ' ');
        text += line + filter.advice + "\n";
    }
    text += "                       (" + filterAliasNote() + ")\n";
    text +=
        "  -o, --output-dir DIR write each INPUT into DIR under its own name (DIR is created)\n"
        "      --format FMT     with -o or '-': png, jpeg, webp, tiff, ppm, pgm or pnm\n"
        "  -n, --no-clobber     skip outputs that exist\n"
        "      --quality N      JPEG and lossy WebP quality 1-100 (default 90)\n"
        "      --lossless       lossless WebP\n"
        "      --subsampling S  JPEG chroma: 444, 422 or 420 (default 420)\n"
        "      --progressive    progressive JPEG\n"
        "      --compression C  PNG: zlib level 0-9 (default 2); TIFF: none (default), deflate, lzw\n"
        "      --alpha MODE     keep (default): scale transparency too; flatten: compose onto the\n"
        "                       background (JPEG and PPM output always flatten)\n"
        "      --background C   flatten onto C: white (default), black, #rrggbb\n"
        "      --no-auto-orient keep the stored pixels and the EXIF orientation instead of turning\n"
        "                       the picture as it is displayed\n"
        "      --strip          drop the ICC profile, EXIF, XMP and comments instead of carrying them\n"
        "  -j, --jobs N         files processed in parallel, each in its own worker (default: cores)\n"
        "      --max-pixels N   refuse inputs whose header declares more pixels (default 268435456;\n"
        "                       K and M suffixes allowed)\n"
        "      --max-memory B   memory all running jobs may use together (default: half of RAM;\n"
        "                       K, M, G, T suffixes); a larger job is refused\n"
        "      --max-seconds N  CPU seconds a file may take before it is stopped and failed\n"
        "                       (default 0: no limit)\n"
        "      --plugin PATH    the plug-in module (default: ScalingZRV.so beside zrvscale, then\n"
        "                       the install location)\n"
        "  -q, --quiet          no progress, notes or summary; errors only\n"
        "  -h, --help           this text\n"
        "      --version        the version, the module loaded and the engine path this CPU gets\n"
        "\n"
        "Exit status: 0 every input done; 1 some inputs failed (each named on stderr);\n"
        "             2 usage error, or the plug-in could not be loaded (nothing written);\n"
        "             130 interrupted (running jobs stopped, no partial files left).\n";
    return text;
}

}  // namespace zrvscale
