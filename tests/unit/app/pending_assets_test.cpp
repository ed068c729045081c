// The front end's answer to a grid-image request: decoding limits, the
// PNG check, and hand-over to (or past) the waiting request.
#include "app/pending_assets.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "support/run_awaitable.hpp"

namespace korvessa::app {
namespace {

using namespace std::chrono_literals;

// Plain base64 without a data URL prefix; the tests put kPngDataUrlPrefix in front where they need
// the other form.
constexpr const char* kPng1x1 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// Encodes three bytes as four characters and pads the rest with "=". Five bytes give 4 characters
// for the first three, then 3 and one "=" for the other two: 8 in all, which is what the reserve
// computes as (5 + 2) / 3 * 4.
std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The cast to uint8_t comes first because char may be signed: a byte such as 0x89 would
        // otherwise widen to a negative number and spoil the higher bits.
        const auto n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                       (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
        for (int s : {18, 12, 6, 0}) out += kAlphabet[(n >> s) & 63];
    }
    if (bytes.size() - i == 1) {
        const auto n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (bytes.size() - i == 2) {
        const auto n =
            (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8);
        for (int s : {18, 12, 6}) out += kAlphabet[(n >> s) & 63];
        out += '=';
    }
    return out;
}

// Runs the wait to its end on an io_context of its own. An empty result means the limit passed
// without a reply.
std::optional<GridCaptureReply> waited(PendingAssetRequests& pending, const std::string& id,
                                       std::shared_ptr<PendingAssetRequests::Slot> slot,
                                       std::chrono::milliseconds limit = 1ms) {
    boost::asio::io_context io;
    return testing::run_awaitable(io, await_asset_reply(pending, id, std::move(slot), limit));
}

TEST(CaptureReply, BareAndDataUrlGiveTheSameImage) {
    PendingAssetRequests pending;
    auto a = pending.register_request("a");
    auto b = pending.register_request("b");
    ASSERT_TRUE(decode_capture_reply(pending, "a", kPng1x1, TileStatus::ok, "dark", "close"));
    ASSERT_TRUE(decode_capture_reply(pending, "b", std::string(kPngDataUrlPrefix) + kPng1x1,
                                     TileStatus::unknown, "", ""));
    // Both answers took their requests out of the registry before anyone waited; the slots held
    // here carry the images to the waits below.
    EXPECT_EQ(pending.size(), 0u);
    auto ra = waited(pending, "a", a, 10s);
    auto rb = waited(pending, "b", b, 10s);
    ASSERT_TRUE(ra && rb);
    EXPECT_TRUE(ra->png.starts_with("\x89PNG\r\n\x1a\n"));
    EXPECT_EQ(ra->png, rb->png);
    EXPECT_EQ(ra->tiles, TileStatus::ok);
    EXPECT_EQ(ra->theme, "dark");
    EXPECT_EQ(rb->tiles, TileStatus::unknown);
    EXPECT_EQ(rb->zoom, "");
}

TEST(CaptureReply, RefusalsLeaveTheRequestWaiting) {
    PendingAssetRequests pending;
    auto slot = pending.register_request("r");
    struct Case {
        std::string text;
        std::string error;
    };
    const std::string png_signature = "\x89PNG\r\n\x1a\n";
    // Each error is the start of the message, as decoder details may follow. The count 34952540
    // covers the A's alone, without the data URL prefix. The last image has one byte too many, yet
    // 26214401 bytes still encode to 34952536 characters, below the encoded limit, so only the
    // check on decoded bytes can refuse it.
    const Case cases[] = {
        {"data:image/jpeg;base64,/9j/4AAQSkZJRgAB", "invalid base64 in capture reply: "},
        {"/9j/4AAQSkZJRgAB", "capture reply is not a PNG image"},
        {base64("\x89PNG\r\n"), "capture reply is not a PNG image"},
        {"", "capture reply is not a PNG image"},
        {"not base64!", "invalid base64 in capture reply: "},
        {std::string(kPngDataUrlPrefix) + std::string(kMaxCaptureEncodedChars + 1, 'A'),
         "capture reply is too large (34952540 encoded chars; maximum 34952539)"},
        {base64(png_signature + std::string(kMaxCaptureBytes + 1 - png_signature.size(), '\0')),
         "capture reply is too large (26214401 bytes; maximum 26214400)"},
    };
    for (const auto& c : cases) {
        auto r = decode_capture_reply(pending, "r", c.text, TileStatus::ok, "", "");
        ASSERT_FALSE(r) << c.error;
        EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
        // A refusal must not use up the request: all cases share "r", and a reply to a request
        // that is gone counts as success, which would hide the later refusals.
        EXPECT_EQ(pending.size(), 1u) << c.error;
    }
    EXPECT_FALSE(slot->is_set());

    // At the limits: the encoded length passes its test (then fails as base64),
    // and an image of exactly the maximum size is delivered.
    auto at_limit =
        decode_capture_reply(pending, "r", std::string(kMaxCaptureEncodedChars, 'A'), TileStatus::ok, "", "");
    // 34952539 is not a multiple of 4, so this text cannot be complete padded base64.
    ASSERT_FALSE(at_limit);
    EXPECT_TRUE(at_limit.error().message.starts_with("invalid base64 in capture reply: "))
        << at_limit.error().message;
    // Zeros after the signature are enough, since the check does not look at the rest of the
    // image.
    const std::string biggest = png_signature + std::string(kMaxCaptureBytes - png_signature.size(), '\0');
    ASSERT_TRUE(decode_capture_reply(pending, "r", base64(biggest), TileStatus::missing, "", ""));
    auto reply = waited(pending, "r", slot, 10s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->png.size(), kMaxCaptureBytes);
}

TEST(CaptureReply, UnknownAnsweredAndAbandonedRequestsDropTheReply) {
    PendingAssetRequests pending;
    // Nobody waits for this id, yet the call succeeds: a dropped reply is not an error for the
    // sender.
    EXPECT_TRUE(decode_capture_reply(pending, "never", kPng1x1, TileStatus::ok, "", ""));

    auto slot = pending.register_request("once");
    ASSERT_TRUE(decode_capture_reply(pending, "once", kPng1x1, TileStatus::ok, "first", ""));
    // The second answer also reports success but must not replace the first one.
    EXPECT_TRUE(decode_capture_reply(pending, "once", kPng1x1, TileStatus::ok, "second", ""));
    EXPECT_EQ(waited(pending, "once", slot)->theme, "first");

    // The waiter's time runs out: the request is forgotten, a late answer dropped.
    auto late = pending.register_request("late");
    // Nothing answers here, so the wait ends at its limit, and it is the wait itself that takes
    // the request out of the registry.
    EXPECT_FALSE(waited(pending, "late", late, 1ms));
    EXPECT_EQ(pending.size(), 0u);
    EXPECT_TRUE(decode_capture_reply(pending, "late", kPng1x1, TileStatus::ok, "", ""));
}

}  // namespace
}  // namespace korvessa::app
