#include "progress.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace zrvscale {

namespace {

// The length of the valid UTF-8 sequence at text[at] (1 to 4), or 0 where the byte starts none:
// no overlong forms, surrogates or code points past U+10FFFF.
std::size_t sequenceLength(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) {
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
    };
    const unsigned lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

void appendEscaped(std::string& out, unsigned char byte) {
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 15];
}

// Where a shown text may be cut: before a character or an escape, never inside one.
bool startsUnit(const std::string& shown, std::size_t at) {
    if ((static_cast<unsigned char>(shown[at]) & 0xC0) == 0x80) return false;  // inside a character
    // Inside an escape when a backslash starting one stands 1 to 3 bytes before: escapes are read
    // from the start, as "\\" and "\xNN" can follow each other.
    for (std::size_t i = 0; i < at;) {
        if (shown[i] != '\\') {
            ++i;
            continue;
        }
        const std::size_t end = i + (i + 1 < shown.size() && shown[i + 1] == 'x' ? 4 : 2);
        if (at > i && at < end) return false;
        i = end;
    }
    return true;
}

}  // namespace

std::string printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = sequenceLength(text, at);
        const auto first = static_cast<unsigned char>(text[at]);
        // C1 controls are the two-byte sequences 0xC2 0x80 to 0xC2 0x9F.
        const bool control = length == 1
                                 ? first < 0x20 || first == 0x7F
                                 : length == 2 && first == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
        if (length == 0 || control) {
            for (std::size_t i = 0; i < std::max<std::size_t>(length, 1); ++i) {
                appendEscaped(out, static_cast<unsigned char>(text[at + i]));
            }
            at += std::max<std::size_t>(length, 1);
        } else if (first == '\\') {
            out += "\\\\";
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

double elapsedSeconds(const Progress& progress) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - progress.start).count();
}

void drawProgress(Progress& progress, bool force) {
    if (!progress.live) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && progress.drawn && now - progress.lastDrawn < std::chrono::milliseconds(100)) return;
    progress.lastDrawn = now;
    std::string current = printable(progress.current);
    if (current.size() > 48) {
        // The last 45 bytes, from the start of a character or an escape, neither of which is cut.
        std::size_t from = current.size() - 45;
        while (from < current.size() && !startsUnit(current, from)) ++from;
        current = "..." + current.substr(from);
    }
    const int seconds = static_cast<int>(elapsedSeconds(progress));
    std::fprintf(stderr, "\r\033[K[%zu/%zu] %s  %d:%02d", progress.finished, progress.total, current.c_str(),
                 seconds / 60, seconds % 60);
    std::fflush(stderr);
    progress.drawn = true;
}

void clearProgress(Progress& progress) {
    if (!progress.drawn) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    progress.drawn = false;
}

void printAboveProgress(Progress& progress, const std::string& line) {
    clearProgress(progress);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    drawProgress(progress, true);
}

std::string summaryLine(const Progress& progress) {
    std::string text = std::to_string(progress.finished - progress.failed - progress.skipped) + " done, " +
                       std::to_string(progress.failed) + " failed, ";
    const std::pair<std::size_t, const char*> others[] = {
        {progress.skipped, "skipped"}, {progress.stopped, "stopped"}, {progress.notStarted, "not started"}};
    for (const auto& [count, what] : others) {
        if (count > 0) text += std::to_string(count) + " " + what + ", ";
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", elapsedSeconds(progress));
    return text + seconds;
}

}  // namespace zrvscale
