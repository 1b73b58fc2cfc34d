#include "app/commands/command_reply.hpp"

#include <exception>

#include "app/texts/ui_text.hpp"
#include "log_targets.hpp"
#include "support/log.hpp"
#include "support/unicode.hpp"

namespace marvolin::desktop {

namespace {

// VALUE with every string made valid UTF-8, so that it can always be written; the text of a
// failure when even that is not possible.
Result<json::Json, std::string> reply_json_lossy(json::Json value) {
    if (json::write(value, json::Style::compact)) {
        return value;
    }
    try {
        // The replacing dump never fails on bad UTF-8; its text parses back as the same
        // structure with U+FFFD where the bad bytes were.
        return json::Json::parse(
            value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    } catch (const std::exception& e) {
        return fail(std::string("the reply could not be written: ") + e.what());
    }
}

}  // namespace

CommandReply reject_key(std::string_view key) {
    return fail(ui_text(key));
}

ReplyOnce::ReplyOnce(ReplyOnce&& other) noexcept : respond_(std::move(other.respond_)) {
    other.respond_ = nullptr;
}

ReplyOnce::~ReplyOnce() {
    if (respond_) {
        log::warn(log_target::shell, "command call ended without a reply");
        send(fail(std::string(kNoReplyText)));
    }
}

void ReplyOnce::send(CommandReply reply) {
    if (!respond_) {
        return;
    }
    auto respond = std::exchange(respond_, nullptr);
    if (reply) {
        respond(reply_json_lossy(std::move(*reply)));
    } else {
        respond(fail(utf8_lossy(reply.error())));
    }
}

}  // namespace marvolin::desktop
