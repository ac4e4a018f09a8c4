/*
 * Turns the text of a size into a request, and later a request into the width and height for one
 * source. Parsing settles what the text alone can decide, such as malformed numbers and sides out
 * of range, while resolveSize does the arithmetic that needs the source's own sides. Percentages
 * stay integer fractions between the two steps, so no floating point enters. On failure the reason
 * is in error and the outputs may be partly written.
 */
#include "size_request.h"

#include <algorithm>

namespace zrvscale {
namespace {

// A positive decimal integer of at most 9 digits; false for anything else.
bool parseSide(const std::string& text, std::int64_t& value) {
    // Nine digits keep the sum far inside 64 bits. The range is left to checkSide: 40000 parses
    // here and is refused there as too large, while ten digits count as malformed.
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

bool checkSide(std::int64_t value, const char* which, std::int32_t& side, std::string& error) {
    if (value <= 0) {
        error = std::string("the ") + which + " must be at least 1";
        return false;
    }
    if (value > largestSide) {
        error = std::string("the ") + which + " is more than " + std::to_string(largestSide) + " pixels";
        return false;
    }
    side = static_cast<std::int32_t>(value);
    return true;
}

// round(value * numerator / denominator), halves up, for non-negative operands.
std::int64_t roundedRatio(std::int64_t value, std::int64_t numerator, std::int64_t denominator) {
    // Doubling both terms and adding denominator puts the half in before the division truncates:
    // 101 at 50/100 gives (10100 + 100) / 200 = 51. The product is 128-bit so that it cannot
    // overflow, and a clamped result is still too large for finishSide.
    const __int128 scaled = static_cast<__int128>(value) * numerator * 2 + denominator;
    const __int128 result = scaled / (static_cast<__int128>(denominator) * 2);
    return result > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(result);
}

// Unlike checkSide this lifts 0 to 1, because a computed side may round away: a 1000x1 source at
// width 100 has a height of 0.1.
bool finishSide(std::int64_t value, const char* which, std::int32_t& side, std::string& error) {
    value = std::max<std::int64_t>(value, 1);
    if (value > largestSide) {
        error = "the " + std::string(which) + " would be " + std::to_string(value) + " pixels, more than " +
                std::to_string(largestSide);
        return false;
    }
    side = static_cast<std::int32_t>(value);
    return true;
}

// Reads the digits as one integer and multiplies denominator by ten for each digit after the
// point, so 12.5 becomes 125 / 10. The limits on digits keep both numbers small enough for 64-bit
// arithmetic. request is written only once every check has passed.
bool parsePercent(const std::string& number, SizeRequest& request, std::string& error) {
    std::int64_t numerator = 0, denominator = 1;
    bool seenPoint = false, seenDigit = false;
    int decimals = 0, digits = 0;
    for (char c : number) {
        if (c == '.' && !seenPoint) {
            seenPoint = true;
        } else if (c >= '0' && c <= '9') {
            if (++digits > 12 || (seenPoint && ++decimals > 4)) {
                error = "too many digits in the percentage";
                return false;
            }
            numerator = numerator * 10 + (c - '0');
            if (seenPoint) denominator *= 10;
            seenDigit = true;
        } else {
            error = "malformed percentage '" + number + "%'";
            return false;
        }
    }
    // Catches an empty number and a lone point, which pass the loop without an error.
    if (!seenDigit) {
        error = "malformed percentage '" + number + "%'";
        return false;
    }
    if (numerator == 0) {
        error = "the percentage must be above 0";
        return false;
    }
    // No source is smaller than 1 pixel, so beyond 3276700% every source is too large.
    if (numerator > static_cast<std::int64_t>(largestSide) * 100 * denominator) {
        error = "the percentage makes every side more than " + std::to_string(largestSide) + " pixels";
        return false;
    }
    request.kind = SizeRequest::Kind::percent;
    request.percentNumerator = numerator;
    request.percentDenominator = denominator;
    return true;
}

bool parseSizeOnly(const std::string& text, SizeRequest& request, std::string& error);

}  // namespace

bool parseSize(const std::string& given, SizeRequest& request, std::string& error) {
    request = SizeRequest{};
    // Only one '>' is taken off; a second one stays in the text and makes it malformed.
    const bool shrinkOnly = !given.empty() && given.back() == '>';
    const std::string text = shrinkOnly ? given.substr(0, given.size() - 1) : given;
    if (!parseSizeOnly(text, request, error)) return false;
    request.shrinkOnly = shrinkOnly;
    return true;
}

namespace {

// parseSize without the '>' suffix.
bool parseSizeOnly(const std::string& text, SizeRequest& request, std::string& error) {
    if (!text.empty() && text.back() == '%') return parsePercent(text.substr(0, text.size() - 1), request, error);
    const std::size_t x = text.find_first_of("xX");
    if (x == std::string::npos) {
        error = "malformed size '" + text + "' (expected WxH, Wx, xH or N%, with > to only shrink)";
        return false;
    }
    const std::string widthText = text.substr(0, x);
    const std::string heightText = text.substr(x + 1);
    std::int64_t width = 0, height = 0;
    // An absent side passes here and stays 0 in the request; only a lone x, with both absent, is
    // malformed.
    const bool widthOk = widthText.empty() || parseSide(widthText, width);
    const bool heightOk = heightText.empty() || parseSide(heightText, height);
    if (!widthOk || !heightOk || (widthText.empty() && heightText.empty())) {
        error = "malformed size '" + text + "' (expected WxH, Wx, xH or N%, with > to only shrink)";
        return false;
    }
    if (!widthText.empty() && !checkSide(width, "width", request.width, error)) return false;
    if (!heightText.empty() && !checkSide(height, "height", request.height, error)) return false;
    request.kind = widthText.empty()    ? SizeRequest::Kind::height
                   : heightText.empty() ? SizeRequest::Kind::width
                                        : SizeRequest::Kind::exact;
    return true;
}

}  // namespace

// parseSize does the reading and just the exact kind is accepted, so "800x" and "50%" are turned
// down. shrinkOnly survives the change of kind.
bool parseFitBox(const std::string& text, SizeRequest& request, std::string& error) {
    if (!parseSize(text, request, error)) return false;
    if (request.kind != SizeRequest::Kind::exact) {
        request = SizeRequest{};
        error = "malformed --fit box '" + text + "' (expected WxH or WxH>)";
        return false;
    }
    request.kind = SizeRequest::Kind::fit;
    return true;
}

// Both source sides must be at least 1, since they serve as divisors. For a 4000x3000 source and
// an 800x800 fit box, 800 * 3000 is below 800 * 4000, so the width binds and the height becomes
// 3000 * 800 / 4000 = 600.
bool resolveSize(const SizeRequest& request, std::int32_t sourceWidth, std::int32_t sourceHeight, std::int32_t& width,
                 std::int32_t& height, std::string& error) {
    std::int64_t w = 0, h = 0;
    switch (request.kind) {
        case SizeRequest::Kind::exact:
            w = request.width;
            h = request.height;
            break;
        case SizeRequest::Kind::width:
            w = request.width;
            h = roundedRatio(sourceHeight, request.width, sourceWidth);
            break;
        case SizeRequest::Kind::height:
            h = request.height;
            w = roundedRatio(sourceWidth, request.height, sourceHeight);
            break;
        case SizeRequest::Kind::percent:
            w = roundedRatio(sourceWidth, request.percentNumerator, 100 * request.percentDenominator);
            h = roundedRatio(sourceHeight, request.percentNumerator, 100 * request.percentDenominator);
            break;
        case SizeRequest::Kind::fit:
            // The box's width binds when width / sourceWidth <= height / sourceHeight; compared
            // crosswise in integers so that no rounding decides it.
            if (static_cast<std::int64_t>(request.width) * sourceHeight <=
                static_cast<std::int64_t>(request.height) * sourceWidth) {
                w = request.width;
                h = std::min<std::int64_t>(roundedRatio(sourceHeight, request.width, sourceWidth), request.height);
            } else {
                h = request.height;
                w = std::min<std::int64_t>(roundedRatio(sourceWidth, request.height, sourceHeight), request.width);
            }
            break;
    }
    // Kept aspect ratios scale both sides by one factor, so either both are capped or neither.
    if (request.shrinkOnly) {
        // An exact size is capped side by side and may change its proportions: 2000x100> on a
        // 1000x1000 source gives 1000x100.
        w = std::min<std::int64_t>(w, sourceWidth);
        h = std::min<std::int64_t>(h, sourceHeight);
    }
    // The limit is checked after the shrink-only cap, so 500%> on a source 10000 wide passes at
    // 10000 instead of failing at 50000.
    return finishSide(w, "width", width, error) && finishSide(h, "height", height, error);
}

}  // namespace zrvscale
