// The worker's messages to the pool: every kind comes back as it was sent, a line break in a text
// cannot split a message, and lines arrive whole however the pipe cuts the bytes.
#include <gtest/gtest.h>

#include "tools/zrvscale/worker_protocol.h"

namespace zrvscale::testing {
namespace {

TEST(WorkerProtocol, EveryMessageComesBackAsSent) {
    // The largest 64-bit value, 2^64 - 1, is among the cases because it would not survive a detour
    // through a signed number or a double. An empty text has to come back too.
    const WorkerMessage messages[] = {
        {WorkerMessageKind::reserve, 0, ""},
        {WorkerMessageKind::reserve, 18446744073709551615u, ""},
        {WorkerMessageKind::reserveWithMore, 4096, ""},
        {WorkerMessageKind::note, 0, "16-bit samples reduced to 8 bits"},
        {WorkerMessageKind::note, 0, ""},
        {WorkerMessageKind::error, 0, "cannot read 'a b.png': no such file"},
        {WorkerMessageKind::done, 0, ""},
        {WorkerMessageKind::finishing, 0, ""},
    };
    for (const WorkerMessage& sent : messages) {
        const std::string line = encodeWorkerMessage(sent);
        ASSERT_EQ(line.back(), '\n');
        // The decoder takes a line without its terminator, the form in which WorkerLineBuffer
        // hands lines out.
        const std::optional<WorkerMessage> got = decodeWorkerMessage(std::string_view(line).substr(0, line.size() - 1));
        ASSERT_TRUE(got) << line;
        EXPECT_EQ(got->kind, sent.kind) << line;
        EXPECT_EQ(got->bytes, sent.bytes) << line;
        EXPECT_EQ(got->text, sent.text) << line;
    }
    // An empty line and an unknown leading letter give no message at all, not one with default
    // values.
    EXPECT_FALSE(decodeWorkerMessage(""));
    EXPECT_FALSE(decodeWorkerMessage("X what"));
}

TEST(WorkerProtocol, ALineBreakInATextStaysInOneMessage) {
    // The line feed and the carriage return each become one space, so the text does not come back
    // exactly; the space before the final line break is the former carriage return.
    const std::string line = encodeWorkerMessage({WorkerMessageKind::error, 0, "first\nsecond\r"});
    EXPECT_EQ(line, "E first second \n");
}

TEST(WorkerProtocol, LinesArriveWholeHoweverThePipeCutsThem) {
    const std::string bytes = encodeWorkerMessage({WorkerMessageKind::note, 0, "one"}) +
                              encodeWorkerMessage({WorkerMessageKind::reserve, 77, ""}) +
                              encodeWorkerMessage({WorkerMessageKind::done, 0, ""});
    // The 13 bytes are cut into pieces of every length from single bytes to the whole. Pieces of 4
    // give "N on", "e\nR ", "77\nD" and a last "\n".
    for (std::size_t cut = 1; cut <= bytes.size(); ++cut) {
        WorkerLineBuffer buffer;
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < bytes.size(); at += cut) {
            // The last piece may be shorter than cut. One append can complete several lines, so
            // the buffer is drained before the next piece.
            buffer.append(bytes.data() + at, std::min(cut, bytes.size() - at));
            while (std::optional<std::string> line = buffer.nextLine()) lines.push_back(*line);
        }
        EXPECT_EQ(lines, (std::vector<std::string>{"N one", "R 77", "D"})) << "pieces of " << cut;
    }
}

}  // namespace
}  // namespace zrvscale::testing
