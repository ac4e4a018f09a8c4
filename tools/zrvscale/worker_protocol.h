#pragma once
// What a worker tells the pool over its status pipe, one line a message, and the pool's one-byte
// answer to a request for memory. Both ends are this program, so the form is ours: a letter, a
// space and the message's value.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zrvscale {

enum class WorkerMessageKind {
    reserve,          // bytes more for the job
    reserveWithMore,  // the same, with one more request to follow while these are held
    note,             // a line for the user about this job
    error,            // why the job failed; its last message
    done,             // the job succeeded; its last message
    finishing,        // putting its output in place: a stop must let it end
};

struct WorkerMessage {
    WorkerMessageKind kind;
    std::uint64_t bytes = 0;  // reserve, reserveWithMore
    std::string text;         // note, error
};

// The line of a message, newline included; a line break in its text becomes a space.
std::string encodeWorkerMessage(const WorkerMessage& message);
// The message of a line without its newline, or none for a line no worker writes.
std::optional<WorkerMessage> decodeWorkerMessage(std::string_view line);

// The pool's answer to a reservation.
inline constexpr char memoryGranted = 'y';
inline constexpr char memoryRefused = 'n';

// Bytes from a status pipe as they come, handed back as whole lines.
class WorkerLineBuffer {
public:
    void append(const char* data, std::size_t size) { pending_.append(data, size); }
    // The next whole line without its newline, or none until one has arrived.
    std::optional<std::string> nextLine();

private:
    std::string pending_;
};

}  // namespace zrvscale
