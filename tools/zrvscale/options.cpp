/*
 * Turns command-line arguments into an Options record and produces the help text, both driven by
 * one static table of options. parseOptions walks the arguments in order, looks each one up in the
 * table, and either sets a bool through a member pointer or hands the value to the entry's apply
 * function, which checks it and fills a field. Checks that involve several options wait until the
 * last argument has been read, with ParseState carrying what they need. The first refusal ends the
 * parse with its reason in error. usageText prints the same table, so an entry added there is both
 * parsed and documented.
 */
#include "options.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "filter_names.h"

namespace zrvscale {
namespace {

// Accepts plain decimal digits only, so a sign, a space or an empty text is refused. On false,
// value may hold a partly built number, so callers must use it only after true.
bool parseInteger(const std::string& text, std::int64_t low, std::int64_t high, std::int64_t& value) {
    // Eighteen digits reach at most 999999999999999999, which is below INT64_MAX, so the
    // multiplication below cannot overflow and the range needs checking only once, at the end.
    if (text.empty() || text.size() > 18) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value >= low && value <= high;
}

// Returns -1 for a character that is no hex digit; parseColour tests for this before it combines
// two digits into a byte.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A decimal count with an optional k/K (thousand) or m/M (million) suffix.
// Why a count was refused: digits out of the range the option takes are said to be so, anything
// else is malformed.
std::string countRefusal(const std::string& option, const std::string& value, const char* suffixes,
                         const std::string& range) {
    // Called once a parser has already refused the value, so it only has to find out why. One
    // suffix character is removed before the digits are judged: "0M" leaves "0" and is reported as
    // zero, while "5kk" leaves "5k" and is malformed.
    std::string digits = value;
    if (!digits.empty() && std::strchr(suffixes, digits.back()) != nullptr) digits.pop_back();
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
        return "malformed " + option + " '" + value + "' (" + range + ")";
    }
    // With only digits left, a value made of zeros alone is below the range; any other is reported
    // as above it.
    const bool zero = digits.find_first_not_of('0') == std::string::npos;
    return option + " '" + value + "' is " + (zero ? "zero" : "too large") + "; it takes " + range;
}

// Suffixes are decimal here, unlike those of parseByteCount: "268M" gives 268 * 1000000 =
// 268000000. A suffix with no digits before it is refused, and count keeps its old value on every
// refusal.
bool parsePixelCount(const std::string& text, std::uint64_t& count) {
    std::string digits = text;
    std::uint64_t unit = 1;
    if (!digits.empty() && (digits.back() == 'k' || digits.back() == 'K')) unit = 1000;
    if (!digits.empty() && (digits.back() == 'm' || digits.back() == 'M')) unit = 1000000;
    if (unit != 1) digits.pop_back();
    std::int64_t value = 0;
    // The upper bound is the same whatever the suffix. It is INT64_MAX divided by the largest
    // unit, 9223372036854, so that the multiplication after it stays within 64 bits even for M.
    if (!parseInteger(digits, 1, INT64_MAX / 1000000, value)) return false;
    count = static_cast<std::uint64_t>(value) * unit;
    return true;
}

// stat follows symbolic links, so a link to a directory counts as one. A path that does not exist,
// or cannot be examined, gives false.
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

// The names are matched in lower case only, while hex digits may be in either case and the leading
// # may be left out. colour is written only when the whole text is valid, so a refused text leaves
// it as it was.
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
    // The short form doubles each digit: "f80" becomes "ff8800", which is red 255, green 136 and
    // blue 0.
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

// Each suffix is a power of two applied as a shift: "512M" is 512 << 20 = 536870912 bytes. Zero is
// refused, which keeps 0 in Options::maxMemory for its meaning of the default limit.
bool parseByteCount(const std::string& text, std::uint64_t& bytes) {
    std::string digits = text;
    int shift = 0;
    if (!digits.empty()) {
        switch (digits.back()) {
            case 'k':
            case 'K':
                shift = 10;
                break;
            case 'm':
            case 'M':
                shift = 20;
                break;
            case 'g':
            case 'G':
                shift = 30;
                break;
            case 't':
            case 'T':
                shift = 40;
                break;
            default:
                break;
        }
    }
    // Only a recognised suffix sets shift, so any other last character stays in digits and makes
    // parseInteger refuse the text.
    if (shift != 0) digits.pop_back();
    std::int64_t value = 0;
    // Only the suffix's shift must not overflow: a plain byte count may be as large as any other.
    if (!parseInteger(digits, 1, INT64_MAX >> shift, value)) return false;
    bytes = static_cast<std::uint64_t>(value) << shift;
    return true;
}

namespace {

// What parsing carries from one option to the checks at the end.
struct ParseState {
    bool fitGiven = false;
};

// One option: its names, its value's name in the help (null for a flag), its help (lines after the
// first are indented under it; moreHelp adds lines as they are), and what it does: a flag sets its
// field, any other applies its value, false with the reason when the value is refused. -h and
// --version end the parse with their outcome instead.
struct CommandOption {
    // Entries are filled by position, so the order of these fields matters to every row of the
    // table. A null valueName decides which way parseOptions goes: such an entry needs either flag
    // or an outcome other than run, and an entry with a valueName needs apply, since these
    // pointers are used without a null test.
    const char* shortName;  // or null
    const char* longName;
    const char* valueName;  // null: a flag
    std::string help;
    bool Options::*flag = nullptr;
    // A plain function pointer, so the lambdas in the table cannot capture anything; all they work
    // on arrives through the parameters.
    bool (*apply)(const std::string& value, Options& options, ParseState& state, std::string& error) = nullptr;
    ParseOutcome outcome = ParseOutcome::run;
    std::string (*moreHelp)() = nullptr;
};

// Stores the reason and returns false, so that an apply function can refuse a value in a single
// return statement.
bool refuse(std::string& error, std::string reason) {
    error = std::move(reason);
    return false;
}

std::string filterHelpLines() {
    std::string text;
    for (const zrv::FilterEntry& filter : zrv::filterTable) {
        std::string line = "      " + std::to_string(filter.mode) + " " + filter.name;
        // Pads the name to 23 columns, where usageText starts its help text. A longer name still
        // gets one space before the advice.
        line.resize(std::max<std::size_t>(line.size() + 1, 23), ' ');
        text += line + filter.advice + "\n";
    }
    return text + "                       (" + filterAliasNote() + ")\n";
}

// In the order --help lists them.
const std::vector<CommandOption>& optionTable() {
    static const std::vector<CommandOption> table = {
        {"-s", "--size", "SIZE",
         "WxH exact; Wx or xH keep the aspect ratio; N% of the source; a\n"
         "trailing > only shrinks (without it small pictures are enlarged)",
         nullptr,
         [](const std::string& value, Options& options, ParseState&, std::string& error) {
             // Set before the value is parsed, which does no harm: a refused size ends the whole
             // parse with a usage error.
             options.sizeGiven = true;
             return parseSize(value, options.size, error);
         }},
        {nullptr, "--fit", "WxH[>]", "the largest size that fits inside WxH, aspect ratio kept", nullptr,
         [](const std::string& value, Options& options, ParseState& state, std::string& error) {
             // Noted in the state and not in sizeGiven, so that the check after the loop can tell
             // the two options apart and refuse them together.
             state.fitGiven = true;
             return parseFitBox(value, options.size, error);
         }},
        {"-f", "--filter", "NAME|N",
         "the filter, by name or mode number (default " + std::string(zrv::filterOfMode(zrv::defaultFilterMode)->name) +
             "):",
         nullptr,
         [](const std::string& value, Options& options, ParseState&, std::string& error) {
             const std::optional<int> mode = filterModeFromText(value);
             if (!mode) return refuse(error, "unknown filter '" + value + "'; the filters are " + filterChoices());
             options.filterMode = *mode;
             return true;
         },
         ParseOutcome::run, filterHelpLines},
        {"-o", "--output-dir", "DIR", "write each INPUT into DIR under its own name (DIR is created)", nullptr,
         [](const std::string& value, Options& options, ParseState&, std::string& error) {
             // An empty outputDirectory selects the single-file mode, so accepting an empty value,
             // as in "--output-dir=", would silently switch modes.
             if (value.empty()) return refuse(error, "-o needs a directory");
             options.outputDirectory = value;
             return true;
         }},
        {nullptr, "--format", "FMT", "with -o or '-': png, jpeg, webp, tiff, ppm, pgm or pnm", nullptr,
         [](const std::string& value, Options& options, ParseState&, std::string& error) {
             options.format = formatFromName(value);
             if (!options.format) return refuse(error, "unknown format '" + value + "' (" + formatNameList() + ")");
             return true;
         }},
        {"-n", "--no-clobber", nullptr, "skip outputs that exist", &Options::noClobber},
        {nullptr, "--quality", "N", "JPEG and lossy WebP quality 1-100 (default 90)", nullptr,
         [](const std::string& value, Options& options, ParseState&, std::string& error) {
             std::int64_t number = 0;
             if (!parseInteger(value, 1, 100, number)) {
                 return refuse(error, "--quality needs a number from 1 to 100, not '" + value + "'");
             }
             options.quality = static_cast<int>(number);
             return true;
         }},
        {nullptr, "--lossless", nullptr, "lossless WebP", &Options::lossless},
        {nullptr, "--subsampling", "S", "JPEG chroma: 444, 422 or 420 (default 420)", nullptr,
         [](const std::string& value, Options& options, ParseState&, std::string& error) {
             const std::optional<ChromaSubsampling> subsampling = subsamplingFromName(value);
             if (!subsampling) return refuse(error, "--subsampling is 444, 422 or 420, not '" + value + "'");
             options.subsampling = *subsampling;
             return true;
         }},
        {nullptr, "--progressive", nullptr, "progressive JPEG", &Options::progressive},
        {nullptr, "--compression", "C", "PNG: zlib level 0-9 (default 2); TIFF: none (default), deflate, lzw", nullptr,
         [](const std::string& value, Options& options, ParseState&, std::string& error) {
             std::int64_t number = 0;
             // The value itself picks the format it is for: a number from 0 to 9 sets the PNG
             // level, and other text is tried as a TIFF method. The two go to separate fields, so
             // giving the option twice, once as 9 and once as lzw, keeps both.
             if (parseInteger(value, 0, 9, number)) {
                 options.pngCompression = static_cast<int>(number);
             } else if (const std::optional<TiffCompression> method = tiffCompressionFromName(value)) {
                 options.tiffCompression = method;
             } else {
                 return refuse(error,
                               "--compression is a zlib level 0 to 9 (PNG) or none, deflate or lzw (TIFF), "
                               "not '" +
                                   value + "'");
             }
             return true;
         }},
        {nullptr, "--alpha", "MODE",
         "keep (default): scale transparency too; flatten: compose onto the\n"
         "background (JPEG and PPM output always flatten)",
         nullptr,
         [](const std::string& value, Options& options, ParseState&, std::string& error) {
             if (value == "keep") {
                 options.alpha = AlphaMode::keep;
             } else if (value == "flatten") {
                 options.alpha = AlphaMode::flatten;
             } else {
                 return refuse(error, "--alpha is keep or flatten, not '" + value + "'");
             }
             return true;
         }},
        {nullptr, "--background", "C", "flatten onto C: white (default), black, #rrggbb", nullptr,
         [](const std::string& value, Options& options, ParseState&, std::string& error) {
             if (!parseColour(value, options.background)) {
                 return refuse(error, "malformed colour '" + value + "' (white, black, #rrggbb or #rgb)");
             }
             return true;
         }},
        {nullptr, "--no-auto-orient", nullptr,
         "keep the stored pixels and the EXIF orientation instead of turning\n"
         "the picture as it is displayed",
         &Options::noAutoOrient},
        {nullptr, "--strip", nullptr, "drop the ICC profile, EXIF, XMP and comments instead of carrying them",
         &Options::strip},
        {"-j", "--jobs", "N", "files processed in parallel, each in its own worker (default: cores)", nullptr,
         [](const std::string& value, Options& options, ParseState&, std::string& error) {
             std::int64_t number = 0;
             if (!parseInteger(value, 1, 4096, number)) {
                 return refuse(error, "--jobs needs a number from 1 to 4096, not '" + value + "'");
             }
             options.jobs = static_cast<int>(number);
             return true;
         }},
        {nullptr, "--max-pixels", "N",
         "refuse inputs whose header declares more pixels (default 268435456;\n"
         "K and M suffixes allowed)",
         nullptr,
         [](const std::string& value, Options& options, ParseState&, std::string& error) {
             if (!parsePixelCount(value, options.maxPixels)) {
                 return refuse(error,
                               countRefusal("--max-pixels", value, "kKmM",
                                            "1 to " + std::to_string(INT64_MAX / 1000000) + ", or that many K or M"));
             }
             return true;
         }},
        {nullptr, "--max-memory", "B",
         "memory all running jobs may use together (default: half of RAM;\n"
         "K, M, G, T suffixes); a larger job is refused",
         nullptr,
         [](const std::string& value, Options& options, ParseState&, std::string& error) {
             if (!parseByteCount(value, options.maxMemory)) {
                 return refuse(error, countRefusal("--max-memory", value, "kKmMgGtT",
                                                   "bytes, or with K, M, G, T; at most 8 EiB"));
             }
             return true;
         }},
        {nullptr, "--max-seconds", "N",
         "CPU seconds a file may take before it is stopped and failed\n"
         "(default 0: no limit)",
         nullptr,
         [](const std::string& value, Options& options, ParseState&, std::string& error) {
             std::int64_t number = 0;
             // Zero is allowed, unlike for --jobs, because it means no limit. The upper bound fits
             // easily in the 32-bit field.
             if (!parseInteger(value, 0, 1000000, number)) {
                 return refuse(error, "--max-seconds needs a number of seconds from 0 (no limit) to 1000000, not '" +
                                          value + "'");
             }
             options.maxSeconds = static_cast<std::uint32_t>(number);
             return true;
         }},
        {nullptr, "--plugin", "PATH",
         "the plug-in module (default: ScalingZRV.so beside zrvscale, then\n"
         "the install location)",
         nullptr,
         [](const std::string& value, Options& options, ParseState&, std::string&) {
             // Not checked here. An empty path is kept as it is and makes loadPlugin search the
             // default places.
             options.pluginPath = value;
             return true;
         }},
        {"-q", "--quiet", nullptr, "no progress, notes or summary; errors only", &Options::quiet},
        {"-h", "--help", nullptr, "this text", nullptr, nullptr, ParseOutcome::help},
        {nullptr, "--version", nullptr, "the version, the module loaded and the engine path this CPU gets", nullptr,
         nullptr, ParseOutcome::version},
    };
    return table;
}

// shortName has to be tested first, since comparing a std::string with a null pointer is
// undefined.
bool named(const CommandOption& option, const std::string& name) {
    return name == option.longName || (option.shortName != nullptr && name == option.shortName);
}

// The option that takes a value under this name, or null.
const CommandOption* valuedOption(const std::string& name) {
    for (const CommandOption& option : optionTable()) {
        if (option.valueName != nullptr && named(option, name)) return &option;
    }
    return nullptr;
}

}  // namespace

// Starts from a fresh Options, so nothing set by the caller survives. After any outcome but run
// the record may be only partly filled, and the checks after the loop may not have been made.
ParseOutcome parseOptions(const std::vector<std::string>& arguments, Options& options, std::string& error) {
    options = Options{};
    ParseState state;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone "-" is shorter than two characters and so counts as a file, which is how standard
        // input and output are named. After "--", arguments that begin with a dash are files as
        // well.
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            options.inputs.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        bool isFlag = false;
        for (const CommandOption& option : optionTable()) {
            if (option.valueName != nullptr || !named(option, argument)) continue;
            // --version stops here too, with a --plugin given before it.
            if (option.outcome != ParseOutcome::run) return option.outcome;
            options.*option.flag = true;
            isFlag = true;
        }
        if (isFlag) continue;

        // Every other option takes a value: "--name VALUE", "--name=VALUE", "-x VALUE" or "-xVALUE".
        std::string name = argument, value;
        const CommandOption* option = nullptr;
        const std::size_t equals = argument.find('=');
        // Handles a value joined to a short name: "-s50%" is -s with "50%". Everything after the
        // two characters is the value, so "-f=3" passes "=3". Short flags cannot be bundled: "-qn"
        // does not match here because -q takes no value, and it ends as an unknown option.
        if (argument[1] != '-' && argument.size() > 2 && (option = valuedOption(argument.substr(0, 2)))) {
            name = argument.substr(0, 2);
            value = argument.substr(2);
        } else if (argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
            option = valuedOption(name);
        } else {
            option = valuedOption(name);
            if (option != nullptr) {
                if (i + 1 >= arguments.size()) {
                    error = "option '" + argument + "' needs a value";
                    return ParseOutcome::usageError;
                }
                // The next argument is taken whatever it looks like, so "-o -n" names a directory
                // "-n". Advancing i keeps the loop from reading it again as an option or a file.
                value = arguments[++i];
            }
        }
        if (option == nullptr) {
            error = "unknown option '" + argument + "'";
            return ParseOutcome::usageError;
        }
        if (!option->apply(value, options, state, error)) return ParseOutcome::usageError;
    }
    const bool fitGiven = state.fitGiven;

    if (options.sizeGiven && fitGiven) {
        error = "give either --size or --fit, not both";
        return ParseOutcome::usageError;
    }
    if (!options.sizeGiven && !fitGiven) {
        error = "no size given (--size or --fit)";
        return ParseOutcome::usageError;
    }
    // From here on sizeGiven means that a size was given by either option, so the caller need not
    // know about --fit.
    options.sizeGiven = true;
    if (options.outputDirectory.empty()) {
        // Without -o the file arguments are exactly INPUT and OUTPUT. The last one moves from
        // inputs to output, so one input remains: "a.png b.png" reads a.png and writes b.png.
        if (options.inputs.size() != 2) {
            error = options.inputs.size() < 2 ? "expected INPUT and OUTPUT (or -o DIR INPUT...)"
                                              : "more than one input needs -o DIR";
            return ParseOutcome::usageError;
        }
        options.output = options.inputs.back();
        options.inputs.pop_back();
        // The output's format must come from exactly one place. Standard output has no extension
        // and needs --format, while a named file is judged by its extension and refuses --format,
        // so the two can never disagree.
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
        // The "-" inputs are refused because each output in DIR takes its input's own name, and
        // standard input has none.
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
        "Options:\n";
    const std::string helpColumn(23, ' ');
    for (const CommandOption& option : optionTable()) {
        // Options without a short name get four spaces in its place, so the long names line up.
        // The row for --size is 17 characters long and is then padded to 23, where the help
        // begins.
        std::string line = std::string("  ") + (option.shortName ? option.shortName + std::string(", ") : "    ") +
                           option.longName + (option.valueName ? std::string(" ") + option.valueName : "");
        line.resize(std::max<std::size_t>(line.size() + 1, helpColumn.size()), ' ');
        std::string help = option.help;
        // Indents each continuation line to the help column. The search resumes after the newline
        // just handled, and the inserted spaces hold no newline, so the loop ends.
        for (std::size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1)) {
            help.insert(at + 1, helpColumn);
        }
        text += line + help + "\n";
        if (option.moreHelp) text += option.moreHelp();
    }
    text +=
        "\n"
        "Exit status: 0 every input done; 1 some inputs failed (each named on stderr);\n"
        "             2 usage error, or the plug-in could not be loaded (nothing written);\n"
        "             130 interrupted (running jobs stopped, no partial files left).\n";
    return text;
}

}  // namespace zrvscale
