/*
 * Checks that ReplyOnce hands its responder a single answer, whether it is sent to twice, dropped
 * unsent or moved, and that bytes which are not UTF-8 are replaced before sending.
 */
#include "app/commands/command_reply.hpp"

#include <gtest/gtest.h>

#include "command_fixture.hpp"

namespace marvolin::desktop {
namespace {

using testing::text_of;

TEST(ReplyOnce, AnswersExactlyOnceWhateverHappens) {
    std::vector<std::string> answers;
    auto respond = [&](CommandReply r) { answers.push_back(text_of(r)); };
    {
        ReplyOnce reply(respond);
        reply.send(json::Json(1));
        reply.send(json::Json(2));
    }
    { ReplyOnce unanswered(respond); }
    {
        ReplyOnce first(respond);
        // The move passes on the duty to answer. If the emptied first still answered when
        // destroyed, a fourth entry would follow "reject no".
        ReplyOnce moved(std::move(first));
        moved.send(fail(std::string("no")));
    }
    EXPECT_EQ(answers,
              (std::vector<std::string>{"1", "reject " + std::string(kNoReplyText), "reject no"}));
}

TEST(ReplyOnce, TextThatIsNotUtf8IsSentWithReplacementCharacters) {
    std::vector<std::string> answers;
    auto respond = [&](CommandReply r) { answers.push_back(text_of(r)); };
    json::Json reply = json::Json::object();
    // The literal is split because a hex escape takes in all hex digits that follow it, and "b" is
    // one.
    reply["target_dir"] = std::string(
        "/home/a\xff"
        "b");
    ReplyOnce(respond).send(reply);
    ReplyOnce(respond).send(fail(std::string("Cannot open /x\xfe")));
    EXPECT_EQ(answers, (std::vector<std::string>{"{\"target_dir\":\"/home/a\xEF\xBF\xBD"
                                                 "b\"}",
                                                 "reject Cannot open /x\xEF\xBF\xBD"}));
}

}  // namespace
}  // namespace marvolin::desktop
