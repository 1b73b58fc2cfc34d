// The one answer of a handled command call. Whatever happens to the call (a body that throws,
// a task destroyed when the runtime stops), the page gets exactly one reply or rejection.
#pragma once

#include <string>
#include <string_view>

#include "platform/window_host.hpp"
#include "support/json_writer.hpp"

namespace marvolin::desktop {

// The reply of a command body: its JSON value, or the rejection text the page shows.
using CommandReply = platform::CommandReply;

inline constexpr std::string_view kNoReplyText = "the command ended without a reply";

// The three ordinary endings of a body: a rejection with its text, a rejection with the native
// text of KEY, and a null reply.
inline CommandReply reject(std::string text) {
    return fail(std::move(text));
}
CommandReply reject_key(std::string_view key);
inline CommandReply null_reply() {
    return json::Json(nullptr);
}

class ReplyOnce {
public:
    explicit ReplyOnce(platform::CommandResponder respond) : respond_(std::move(respond)) {}
    ReplyOnce(ReplyOnce&& other) noexcept;
    ReplyOnce& operator=(ReplyOnce&&) = delete;
    ReplyOnce(const ReplyOnce&) = delete;
    ReplyOnce& operator=(const ReplyOnce&) = delete;
    // A call never answered is rejected now.
    ~ReplyOnce();

    // Answers the call; later calls do nothing. Text that is not valid UTF-8 (paths are bytes)
    // is sent with U+FFFD in its place.
    void send(CommandReply reply);

private:
    platform::CommandResponder respond_;
};

}  // namespace marvolin::desktop
