#include "server/stranger_connections.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include <boost/asio/io_context.hpp>

namespace marvolin::server {
namespace {

using namespace std::chrono_literals;

// A registry whose closes are only recorded.
struct Registry {
    explicit Registry(std::size_t cap) : strangers([](std::string_view) { return false; }, cap) {}

    std::optional<StrangerConnections::Id> admit(std::string name) {
        return strangers.admit([this, name] { closed.push_back(name); });
    }

    StrangerConnections strangers;
    std::vector<std::string> closed;
};

TEST(StrangerConnections, AtTheCapTheStrangerIdleLongestMakesRoom) {
    Registry registry(3);
    auto a = registry.admit("a");
    auto b = registry.admit("b");
    auto c = registry.admit("c");
    ASSERT_TRUE(a && b && c);
    // a served a request since: b has now been idle the longest.
    EXPECT_TRUE(registry.strangers.busy(*a));
    EXPECT_TRUE(registry.strangers.idle(*a));
    EXPECT_TRUE(registry.admit("d"));
    EXPECT_EQ(registry.closed, std::vector<std::string>{"b"});
    EXPECT_EQ(registry.strangers.size(), 3u);
    // Whoever was closed learns it at its next turn.
    EXPECT_FALSE(registry.strangers.busy(*b));
    EXPECT_FALSE(registry.strangers.idle(*b));
    // A busy stranger is never chosen, however long ago it came.
    EXPECT_TRUE(registry.strangers.busy(*a));
    EXPECT_TRUE(registry.admit("e"));
    EXPECT_EQ(registry.closed, (std::vector<std::string>{"b", "c"}));
}

TEST(StrangerConnections, NewcomerIsRefusedWhileEveryStrangerIsBusy) {
    Registry registry(2);
    auto a = registry.admit("a");
    auto b = registry.admit("b");
    registry.strangers.busy(*a);
    registry.strangers.busy(*b);
    EXPECT_FALSE(registry.admit("c"));
    EXPECT_TRUE(registry.closed.empty());
    registry.strangers.leave(*a);
    EXPECT_TRUE(registry.admit("c"));
    EXPECT_TRUE(registry.closed.empty());
}

// Guards of connections on one io_context; each close is recorded with the guard's reason.
class StrangerGuardTest : public ::testing::Test {
protected:
    std::shared_ptr<StrangerGuard> guard(const std::string& name, std::string fingerprint = "fp") {
        auto made = std::make_shared<StrangerGuard>(
            strangers, std::move(fingerprint), io.get_executor(), 20ms,
            [this, name] { closed[name] = *guards.at(name)->closed_because(); });
        guards[name] = made;
        return made;
    }
    // Runs until no timer or close is pending.
    void settle() {
        io.restart();
        io.run();
    }

    boost::asio::io_context io;
    std::set<std::string, std::less<>> paired;
    std::shared_ptr<StrangerConnections> strangers = std::make_shared<StrangerConnections>(
        [this](std::string_view fingerprint) { return paired.contains(fingerprint); }, 1);
    std::map<std::string, std::shared_ptr<StrangerGuard>> guards;
    std::map<std::string, std::string> closed;
};

TEST_F(StrangerGuardTest, IdleStrangerIsClosedButNotInTheMiddleOfARequest) {
    auto a = guard("a");
    ASSERT_TRUE(a->start());
    a->request_started();
    settle();
    EXPECT_TRUE(closed.empty());
    a->request_finished();
    settle();
    EXPECT_EQ(closed, (std::map<std::string, std::string>{
                          {"a", "idle connection of an unpaired device closed"}}));
    EXPECT_EQ(strangers->size(), 0u);
}

TEST_F(StrangerGuardTest, PairedPhoneAndAStrangerThatPairsAreNotBounded) {
    paired.insert("phone");
    auto phone = guard("phone", "phone");
    ASSERT_TRUE(phone->start());
    auto a = guard("a");
    ASSERT_TRUE(a->start());
    a->request_started();
    paired.insert("fp");  // POST /pair on this connection
    a->request_finished();
    settle();
    EXPECT_TRUE(closed.empty());
    EXPECT_EQ(strangers->size(), 0u);
}

TEST_F(StrangerGuardTest, NewcomerClosesTheIdleStrangerOrIsRefused) {
    auto a = guard("a");
    ASSERT_TRUE(a->start());
    auto b = guard("b");
    ASSERT_TRUE(b->start());
    b->request_started();
    settle();  // the close goes to a's executor
    EXPECT_EQ(closed, (std::map<std::string, std::string>{
                          {"a", "closed to make room for another unpaired device"}}));
    auto c = guard("c");
    EXPECT_FALSE(c->start());  // b is busy
    EXPECT_EQ(closed.at("c"), "too many connections from unpaired devices");
}

// The close reaches the connection after a request has begun there: that request is served,
// and the connection closes when it ends instead of waiting for the next.
TEST_F(StrangerGuardTest, CloseThatMeetsARequestJustStartedWaitsForItsEnd) {
    auto a = guard("a");
    ASSERT_TRUE(a->start());
    auto b = guard("b");
    ASSERT_TRUE(b->start());
    a->request_started();
    settle();
    EXPECT_FALSE(closed.contains("a"));
    a->request_finished();
    EXPECT_EQ(closed.at("a"), "closed to make room for another unpaired device");
}

TEST_F(StrangerGuardTest, EndedConnectionGivesItsPlaceBack) {
    auto a = guard("a");
    ASSERT_TRUE(a->start());
    a->request_started();
    a->end();
    EXPECT_EQ(strangers->size(), 0u);
    a->request_finished();  // a handler that outlived its connection
    settle();
    EXPECT_TRUE(closed.empty());
    EXPECT_EQ(strangers->size(), 0u);
}

}  // namespace
}  // namespace marvolin::server
