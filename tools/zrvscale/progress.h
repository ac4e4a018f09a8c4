#pragma once
// The batch's one updating status line on a terminal (done/total, current file, elapsed), and the
// messages printed above it so that they never mix with it.
#include <chrono>
#include <cstddef>
#include <string>

namespace zrvscale {

struct Progress {
    bool live = false;  // draw the status line (stderr is a terminal, not --quiet)
    std::size_t total = 0;
    std::size_t finished = 0;  // done, failed or skipped
    std::size_t failed = 0;
    std::size_t skipped = 0;     // outputs that existed, under --no-clobber
    std::size_t stopped = 0;     // cut short by a stop signal
    std::size_t notStarted = 0;  // left when a stop signal came
    std::string current;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastDrawn{};
    bool drawn = false;
};

// Text from outside (file names, messages) as it may reach a terminal: every C0 and C1 control
// character (U+0000 to U+001F, U+007F to U+009F) and every byte that is not part of valid UTF-8
// shown as \xNN, and a backslash as \\, so that none acts as a command and no two texts look the
// same.
std::string printable(const std::string& text);

// Redraws the status line, at most a few times a second unless forced.
void drawProgress(Progress& progress, bool force = false);
// Removes the status line, prints line on stderr, and draws the status line again.
void printAboveProgress(Progress& progress, const std::string& line);
void clearProgress(Progress& progress);

double elapsedSeconds(const Progress& progress);
// "7 done, 1 failed, 2.4 s", with the skipped, stopped and not started where there are any.
std::string summaryLine(const Progress& progress);

}  // namespace zrvscale
