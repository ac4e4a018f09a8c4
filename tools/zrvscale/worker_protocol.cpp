/*
 * Turns worker messages into single text lines and back, and cuts a stream of pipe bytes into such
 * lines. Both directions share one table of letters, so a kind added there is known to the encoder
 * and the decoder alike. The reader appends what arrives, takes lines until none is left, and
 * decodes each.
 */
#include "worker_protocol.h"

#include <cstdlib>

namespace zrvscale {
namespace {

struct KindLetter {
    WorkerMessageKind kind;
    char letter;
};
constexpr KindLetter kindLetters[] = {
    {WorkerMessageKind::reserve, 'R'}, {WorkerMessageKind::reserveWithMore, 'P'},
    {WorkerMessageKind::note, 'N'},    {WorkerMessageKind::error, 'E'},
    {WorkerMessageKind::done, 'D'},    {WorkerMessageKind::finishing, 'F'},
};

}  // namespace

std::string encodeWorkerMessage(const WorkerMessage& message) {
    // A kind missing from the table keeps '?', which the decoder matches to nothing.
    std::string line(1, '?');
    for (const KindLetter& entry : kindLetters) {
        if (entry.kind == message.kind) line[0] = entry.letter;
    }
    switch (message.kind) {
        case WorkerMessageKind::reserve:
        case WorkerMessageKind::reserveWithMore:
            line += " " + std::to_string(message.bytes);
            break;
        case WorkerMessageKind::note:
        case WorkerMessageKind::error:
            line += " " + message.text;
            break;
        case WorkerMessageKind::done:
        case WorkerMessageKind::finishing:
            break;
    }
    // Done before the final newline is added, so a message can't split into two lines.
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return line + '\n';
}

std::optional<WorkerMessage> decodeWorkerMessage(std::string_view line) {
    if (line.empty()) return std::nullopt;
    // Skips the letter and the separator: "R 4096" gives "4096", "D" gives an empty value.
    const std::string value(line.size() > 2 ? line.substr(2) : std::string_view());
    for (const KindLetter& entry : kindLetters) {
        if (entry.letter != line[0]) continue;
        WorkerMessage message{entry.kind, 0, {}};
        if (entry.kind == WorkerMessageKind::reserve || entry.kind == WorkerMessageKind::reserveWithMore) {
            // Text without leading digits reads as 0, and a number too large becomes the largest
            // unsigned long long.
            message.bytes = std::strtoull(value.c_str(), nullptr, 10);
        } else {
            message.text = value;
        }
        return message;
    }
    return std::nullopt;
}

// An unfinished line stays in pending_: after "R 40" there is none, and after "96\nD\n" two calls
// give "R 4096" and "D".
std::optional<std::string> WorkerLineBuffer::nextLine() {
    const std::size_t newline = pending_.find('\n');
    if (newline == std::string::npos) return std::nullopt;
    std::string line = pending_.substr(0, newline);
    pending_.erase(0, newline + 1);
    return line;
}

}  // namespace zrvscale
