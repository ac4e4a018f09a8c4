#include "progress.h"

#include <cstdio>
#include <utility>

namespace zrvscale {

std::string printable(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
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
        // The last 45 bytes, from the start of a character: a UTF-8 sequence is not cut.
        std::size_t from = current.size() - 45;
        while (from < current.size() && (static_cast<unsigned char>(current[from]) & 0xC0) == 0x80) ++from;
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
