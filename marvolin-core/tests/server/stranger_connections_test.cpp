#include "server/stranger_connections.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include <boost/asio/io_context.hpp>

namespace marvolin::server {
namespace {

using namespace std::chrono_literals;

using Activity = StrangerConnections::Activity;

// A registry whose closes are only recorded.
struct Registry {
    explicit Registry(std::size_t cap) : strangers([](std::string_view) { return false; }, cap) {}

    StrangerConnections::Id admit(std::string name, Activity activity = Activity::arriving,
                                  std::string source = "10.0.0.1") {
        return strangers.admit(
            std::move(source), [this, name] { closed.push_back(name); }, activity);
    }

    StrangerConnections strangers;
    std::vector<std::string> closed;
};

TEST(StrangerConnections, AtTheCapTheStrangerIdleLongestMakesRoom) {
    Registry registry(3);
    auto a = registry.admit("a", Activity::idle);
    auto b = registry.admit("b", Activity::idle);
    auto c = registry.admit("c", Activity::idle);
    // a served a request since: b has now been idle the longest.
    EXPECT_TRUE(registry.strangers.note(a, Activity::arriving));
    EXPECT_TRUE(registry.strangers.note(a, Activity::idle));
    registry.admit("d");
    EXPECT_EQ(registry.closed, std::vector<std::string>{"b"});
    EXPECT_EQ(registry.strangers.size(), 3u);
    // Whoever was closed learns it at its next turn.
    EXPECT_FALSE(registry.strangers.note(b, Activity::arriving));
    // An idle one goes before a busy one, however long that has been busy.
    registry.admit("e");
    EXPECT_EQ(registry.closed, (std::vector<std::string>{"b", "c"}));
    (void)c;
}

// Strangers that hold their requests open cannot keep a newcomer out: the one whose request has
// run the longest makes room; one that only waits for our answer goes last.
TEST(StrangerConnections, WithNoneIdleTheRequestArrivingLongestMakesRoom) {
    Registry registry(3);
    auto a = registry.admit("a");
    auto b = registry.admit("b");
    auto c = registry.admit("c");
    registry.strangers.note(a, Activity::answering);
    registry.strangers.note(b, Activity::arriving);  // still the same request
    auto d = registry.admit("d");
    EXPECT_EQ(registry.closed, std::vector<std::string>{"b"});
    auto e = registry.admit("e");
    EXPECT_EQ(registry.closed, (std::vector<std::string>{"b", "c"}));
    // All wait for their answers: the one that has waited the longest.
    registry.strangers.note(d, Activity::answering);
    registry.strangers.note(e, Activity::answering);
    registry.admit("f");
    EXPECT_EQ(registry.closed, (std::vector<std::string>{"b", "c", "a"}));
    (void)c;
}

// Many strangers from one address cannot crowd out one from another: room is made at the
// address holding the most, counting the newcomer with its own, and on a tie its own; within
// that address the idle longest goes. Every connection here is idle, in the order written.
TEST(StrangerConnections, RoomIsMadeAtTheAddressHoldingTheMost) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> held;  // name, address
        std::string newcomer;
        std::string closed;
    };
    const std::vector<Case> cases = {
        {"a crowd's newcomer makes room in its own crowd, not at the phone idle longest",
         {{"phone", "B"}, {"a1", "A"}, {"a2", "A"}, {"a3", "A"}},
         "A",
         "a1"},
        {"a lone newcomer takes from the crowd",
         {{"phone", "B"}, {"a1", "A"}, {"a2", "A"}, {"a3", "A"}},
         "C",
         "a1"},
        {"equal holders: the newcomer's own address gives",
         {{"a1", "A"}, {"b1", "B"}, {"a2", "A"}, {"b2", "B"}},
         "B",
         "b1"},
        {"one short of the most: the newcomer's own address gives",
         {{"a1", "A"}, {"b1", "B"}, {"a2", "A"}, {"c1", "C"}},
         "B",
         "b1"},
        {"one each: the one idle longest, as before",
         {{"a1", "A"}, {"b1", "B"}, {"c1", "C"}, {"d1", "D"}},
         "E",
         "a1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Registry registry(4);
        for (const auto& [name, address] : c.held) {
            registry.admit(name, Activity::idle, address);
        }
        registry.admit("new", Activity::arriving, c.newcomer);
        EXPECT_EQ(registry.closed, std::vector<std::string>{c.closed});
    }
    // Within an address the activities keep their order: one whose answer is not taken goes
    // before one whose request arrives, however long that has been arriving.
    Registry registry(3);
    auto arriving = registry.admit("arriving", Activity::arriving, "A");
    auto sending = registry.admit("sending", Activity::arriving, "A");
    registry.admit("phone", Activity::idle, "B");
    registry.strangers.note(sending, Activity::sending);
    registry.admit("new", Activity::arriving, "A");
    EXPECT_EQ(registry.closed, std::vector<std::string>{"sending"});
    (void)arriving;
}

// Strangers that come back at once from whichever address was closed, as an attacker's do,
// from many addresses: a new phone from an address of its own, whose request is still to come,
// is never the one closed, however many addresses the attack has (up to what a home network
// hands out) and however many connections. Before, 64 addresses closed it after 64 returns.
TEST(StrangerConnections, ChurnFromManyAddressesNeverClosesANewPhone) {
    struct Case {
        std::size_t addresses;
        std::size_t connections;
    };
    const Case cases[] = {{1, 300},    {50, 1000}, {64, 64},   {64, 300},  {128, 128},
                          {128, 1000}, {253, 253}, {253, 300}, {253, 1040}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.connections) + " from " + std::to_string(c.addresses));
        StrangerConnections strangers([](std::string_view) { return false; });
        std::vector<std::string> returning;  // addresses whose stranger was closed
        bool phone_closed = false;
        auto attacker = [&](std::string address) {
            strangers.admit(
                address, [&returning, address] { returning.push_back(address); },
                Activity::arriving);
        };
        for (std::size_t i = 0; i < c.connections; ++i) {
            attacker("10.0." + std::to_string(i % c.addresses / 256) + "." +
                     std::to_string(i % c.addresses % 256));
        }
        strangers.admit(
            "192.168.1.50", [&] { phone_closed = true; }, Activity::arriving);
        for (std::size_t turn = 0; turn < 4 * kMaxStrangerConnections && !returning.empty();
             ++turn) {
            std::string address = std::move(returning.front());
            returning.erase(returning.begin());
            attacker(std::move(address));
        }
        EXPECT_FALSE(phone_closed);
        EXPECT_LE(strangers.size(), kMaxStrangerConnections);
    }
}

TEST(StrangerConnections, SourceIsTheIpv4AddressAlsoWhenMappedElseTheIpv6Slash64) {
    using boost::asio::ip::make_address;
    EXPECT_EQ(stranger_source(make_address("192.168.1.7")), "192.168.1.7");
    EXPECT_EQ(stranger_source(make_address("::ffff:192.168.1.7")), "192.168.1.7");
    EXPECT_EQ(stranger_source(make_address("2001:db8:1:2:aaaa:bbbb:cccc:dddd")),
              "2001:db8:1:2::/64");
    EXPECT_EQ(stranger_source(make_address("2001:db8:1:2::1")),
              stranger_source(make_address("2001:db8:1:2:ffff::9")));
    EXPECT_NE(stranger_source(make_address("2001:db8:1:2::1")),
              stranger_source(make_address("2001:db8:1:3::1")));
}

// Guards of connections on one io_context; each close is recorded with the guard's reason, and
// each answer to a late request as "late".
class StrangerGuardTest : public ::testing::Test {
protected:
    std::shared_ptr<StrangerGuard> guard(const std::string& name, std::string fingerprint = "fp") {
        auto made = std::make_shared<StrangerGuard>(
            strangers, std::move(fingerprint), "10.0.0.1", io.get_executor(),
            StrangerLimits{20ms, 20ms, 20ms, 20ms},
            [this, name] { closed[name] = guards.at(name)->closed_because().value_or("?"); });
        made->on_late([this, name] { late.insert(name); });
        guards[name] = made;
        return made;
    }
    // Runs until no timer or close is pending.
    void settle() {
        io.restart();
        io.run();
    }
    // Runs what is ready (posted closes), no timer.
    void deliver() {
        io.restart();
        io.poll();
    }
    // Runs until DONE holds.
    template <class Done>
    void run_until(Done done) {
        io.restart();
        while (!done() && io.run_one() > 0) {
        }
        ASSERT_TRUE(done());
    }

    boost::asio::io_context io;
    std::set<std::string, std::less<>> paired;
    std::shared_ptr<StrangerConnections> strangers = std::make_shared<StrangerConnections>(
        [this](std::string_view fingerprint) { return paired.contains(fingerprint); }, 1);
    std::map<std::string, std::shared_ptr<StrangerGuard>> guards;
    std::map<std::string, std::string> closed;
    std::set<std::string> late;
};

// Once the whole request is in, only our answer is awaited, and that has no limit; but once
// it is written, the stranger must take it within the answer limit.
TEST_F(StrangerGuardTest, IdleStrangerIsClosedButNotWhileItsRequestIsAnswered) {
    auto a = guard("a");
    a->start();
    auto request = a->request_begins();
    a->request_received(request);
    settle();
    EXPECT_TRUE(closed.empty());
    EXPECT_TRUE(late.empty());
    a->request_ends(request);
    settle();
    EXPECT_EQ(closed, (std::map<std::string, std::string>{
                          {"a", "idle connection of an unpaired device closed"}}));
    EXPECT_EQ(strangers->size(), 0u);

    auto b = guard("b");
    b->start();
    auto taken = b->request_begins();
    b->answer_begins(taken);
    b->request_ends(taken);  // taken in time
    auto held = b->request_begins();
    b->request_received(held);
    b->answer_begins(held);
    run_until([&] { return closed.contains("b"); });
    EXPECT_EQ(closed.at("b"), "answer to an unpaired device not taken in time");
    EXPECT_TRUE(late.empty());
    EXPECT_EQ(strangers->size(), 0u);
}

// Of two requests (HTTP/2 streams), the one that arrived whole does not save the other.
TEST_F(StrangerGuardTest, RequestNotInWholeInTimeIsAnsweredLateThenTheConnectionCloses) {
    auto a = guard("a");
    a->start();
    auto first = a->request_begins();
    a->request_begins();
    a->request_received(first);
    settle();
    EXPECT_TRUE(a->late());
    EXPECT_EQ(late, std::set<std::string>{"a"});
    EXPECT_EQ(strangers->size(), 0u);
    // The answer did not end the connection in time: it is closed.
    EXPECT_EQ(closed, (std::map<std::string, std::string>{
                          {"a", "request of an unpaired device not received in time"}}));

    auto b = guard("b");
    b->start();
    b->request_begins();
    run_until([&] { return late.contains("b"); });
    b->end();  // the answer went out and the connection ended
    settle();
    EXPECT_FALSE(closed.contains("b"));

    // A connection's first request counts from its start, however late its first byte.
    auto c = guard("c");
    c->start();
    settle();
    EXPECT_TRUE(late.contains("c"));
    EXPECT_EQ(closed.at("c"), "request of an unpaired device not received in time");
}

TEST_F(StrangerGuardTest, PairedPhoneAndAStrangerThatPairsAreNotBounded) {
    paired.insert("phone");
    auto phone = guard("phone", "phone");
    phone->start();
    phone->request_begins();  // a long upload
    auto a = guard("a");
    a->start();
    auto pairing = a->request_begins();
    a->request_received(pairing);
    paired.insert("fp");  // POST /pair on this connection
    a->request_ends(pairing);
    a->request_begins();
    // Over HTTP/2 another stream may still be open when the pairing ends.
    auto b = guard("b", "fp2");
    b->start();
    auto info = b->request_begins();
    auto pairing2 = b->request_begins();
    b->request_received(pairing2);
    paired.insert("fp2");
    b->request_ends(pairing2);
    b->request_begins();
    b->request_received(info);
    settle();
    EXPECT_TRUE(closed.empty());
    EXPECT_TRUE(late.empty());
    EXPECT_EQ(strangers->size(), 0u);
}

TEST_F(StrangerGuardTest, NewcomerClosesTheStrangerWhoseRequestRanLonger) {
    auto a = guard("a");
    a->start();
    auto b = guard("b");
    b->start();
    deliver();  // the close goes to a's executor
    EXPECT_EQ(closed, (std::map<std::string, std::string>{
                          {"a", "closed to make room for another unpaired device"}}));
    b->request_begins();
    auto c = guard("c");
    c->start();
    deliver();
    EXPECT_EQ(closed.at("b"), "closed to make room for another unpaired device");
    EXPECT_FALSE(closed.contains("c"));
}

// The close reaches the connection after a request has begun there: that request is no
// reason to wait, it could be held open for as long as the stranger likes.
TEST_F(StrangerGuardTest, CloseThatMeetsARequestJustBegunClosesAtOnce) {
    auto a = guard("a");
    a->start();
    auto b = guard("b");
    b->start();
    a->request_begins();
    EXPECT_EQ(closed.at("a"), "closed to make room for another unpaired device");
    deliver();
    EXPECT_EQ(closed.size(), 1u);
}

TEST_F(StrangerGuardTest, EndedConnectionGivesItsPlaceBack) {
    auto a = guard("a");
    a->start();
    auto request = a->request_begins();
    a->end();
    EXPECT_EQ(strangers->size(), 0u);
    a->request_ends(request);  // a handler that outlived its connection
    settle();
    EXPECT_TRUE(closed.empty());
    EXPECT_TRUE(late.empty());
    EXPECT_EQ(strangers->size(), 0u);
}

}  // namespace
}  // namespace marvolin::server
