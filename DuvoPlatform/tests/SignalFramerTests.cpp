#include "DuvoPlatform/Link/detail/SignalFramer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace duvo {
namespace {

std::string header(std::uint32_t length) {
    return {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
            static_cast<char>(length)};
}

// Feeds the stream in the given chunks and collects what is handed up after each one.
std::vector<std::string> receiveAll(const std::vector<std::string>& chunks) {
    SignalFramer framer;
    std::vector<std::string> messages;
    for (const auto& chunk : chunks) {
        framer.append(chunk);
        while (auto message = framer.next()) messages.push_back(*message);
    }
    return messages;
}

TEST(SignalFramer, OutgoingMessageIsBigEndianLengthThenBody) {
    const std::string body(300, 'b');
    const std::string bytes = SignalFramer::framed(body);
    ASSERT_EQ(bytes.size(), 304u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x00\x00\x01\x2C", 4));
    EXPECT_EQ(bytes.substr(4), body);
    EXPECT_EQ(SignalFramer::framed(""), std::string(4, '\0'));
}

TEST(SignalFramer, MessagesAreHandedUpWholeHoweverTheStreamIsCut) {
    const std::string first = R"({"version":17})";
    const std::string second(70'000, 's');
    const std::string stream = SignalFramer::framed(first) + SignalFramer::framed("") + SignalFramer::framed(second);
    const std::vector<std::string> expected = {first, "", second};

    struct Cut {
        const char* name;
        std::vector<std::string> chunks;
    };
    std::vector<Cut> cuts = {{"all at once", {stream}}};
    Cut byteByByte{"one byte at a time", {}};
    for (char byte : stream) byteByByte.chunks.emplace_back(1, byte);
    cuts.push_back(byteByByte);
    // The first header split 2 + 2; the second body in many chunks.
    Cut uneven{"header split, body in chunks", {stream.substr(0, 2), stream.substr(2, 2)}};
    for (std::size_t at = 4; at < stream.size(); at += 1'000) uneven.chunks.push_back(stream.substr(at, 1'000));
    cuts.push_back(uneven);

    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.name);
        EXPECT_EQ(receiveAll(cut.chunks), expected);
    }
}

TEST(SignalFramer, NothingIsHandedUpBeforeTheWholeBody) {
    SignalFramer framer;
    const std::string bytes = SignalFramer::framed("abcdef");
    framer.append(bytes.substr(0, 9));
    EXPECT_EQ(framer.next(), std::nullopt);
    framer.append(bytes.substr(9));
    EXPECT_EQ(framer.next(), "abcdef");
    EXPECT_EQ(framer.next(), std::nullopt);
}

TEST(SignalFramer, BodyAtTheLimitIsAccepted) {
    const std::string body(1'048'576, 'x');
    EXPECT_EQ(receiveAll({SignalFramer::framed(body)}), std::vector<std::string>{body});
}

TEST(SignalFramer, LengthOverTheLimitFailsWithMessageTooLong) {
    SignalFramer framer;
    framer.append(SignalFramer::framed("kept") + header(1'048'577) + "not read");
    EXPECT_EQ(framer.next(), "kept");  // what came before stands
    try {
        framer.next();
        FAIL() << "a body over the limit was accepted";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::error_code(EMSGSIZE, std::generic_category()));
        EXPECT_EQ(error.code().message(), "Message too long");
    }
    // The stream cannot be resynchronised after a bad header: it stays failed.
    framer.append(SignalFramer::framed("later"));
    EXPECT_THROW(framer.next(), std::system_error);
}

TEST(SignalFramer, ABurstOnceHandedUpIsNotKeptAllocated) {
    // A peer sends ten large messages at once, then goes on at an ordinary pace: what the
    // framer keeps after handing the burst up is its small reserve and what is still unfinished.
    const std::string large = SignalFramer::framed(std::string(500'000, 'k'));
    std::string burst;
    for (int i = 0; i < 10; ++i) burst += large;
    const std::string small = SignalFramer::framed(R"({"ordinary":true})");
    struct Case {
        const char* name;
        std::string after;       // what arrives once the burst is handed up
        std::size_t unfinished;  // of it, the bytes of a message not yet whole
    };
    const std::vector<Case> cases = {
        {"nothing more", "", 0},
        {"an ordinary message", small, 0},
        {"the start of another large message", large.substr(0, 200'000), 200'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignalFramer framer;
        framer.append(burst);
        int handed = 0;
        while (framer.next()) ++handed;
        framer.append(c.after);
        while (framer.next()) ++handed;
        EXPECT_EQ(handed, c.after == small ? 11 : 10);
        EXPECT_LE(framer.heldBytes(), SignalFramer::keptBytes + c.unfinished);
        // What is kept still frames the rest of the stream.
        if (c.unfinished) {
            framer.append(large.substr(c.after.size()));
            EXPECT_EQ(framer.next(), std::string(500'000, 'k'));
        }
    }
}

TEST(SignalFramer, LargestHeaderFailsAtOnce) {
    SignalFramer framer;
    framer.append(header(0xFFFFFFFF));
    EXPECT_THROW(framer.next(), std::system_error);
}

}  // namespace
}  // namespace duvo
