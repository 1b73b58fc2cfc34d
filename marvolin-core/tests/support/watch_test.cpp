/*
 * Checks a channel that holds one latest value, where each receiver tracks whether it has seen it.
 * Sends replace the value instead of queueing, so a slow receiver may miss intermediate ones but
 * not the last. Dropping the sender closes the channel, which a receiver learns only after seeing
 * any pending value. The last two tests repeat this across threads, with a coroutine and with a
 * plain thread.
 */
#include "support/watch.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "support/runtime.hpp"

namespace marvolin::watch {
namespace {

using namespace std::chrono_literals;

TEST(Watch, NewReceiverHasSeenTheCurrentValueAndQuickSendsWakeOnce) {
    Sender<std::string> tx("a");
    tx.send("b");
    auto rx = tx.subscribe();
    EXPECT_FALSE(rx.has_changed());
    EXPECT_EQ(*rx.borrow(), "b");
    // A zero wait only polls: it reports a pending change or times out at once.
    EXPECT_EQ(rx.wait_changed_for(0ms).error(), WaitError::timeout);

    tx.send("c");
    tx.send("d");
    EXPECT_TRUE(rx.has_changed());
    // A successful wait also marks the value seen, so the next poll times out although two values
    // were sent.
    EXPECT_TRUE(rx.wait_changed_for(0ms).has_value());
    EXPECT_EQ(*rx.borrow(), "d");
    EXPECT_EQ(rx.wait_changed_for(0ms).error(), WaitError::timeout);

    // Marking seen is its own step; borrow alone does not.
    tx.send("e");
    EXPECT_EQ(*rx.borrow(), "e");
    EXPECT_TRUE(rx.has_changed());
    rx.mark_seen();
    EXPECT_FALSE(rx.has_changed());
    tx.send("f");
    EXPECT_EQ(*rx.borrow_and_update(), "f");
    EXPECT_FALSE(rx.has_changed());
}

TEST(Watch, SendIfModifiedWakesNobodyWhenItDeclines) {
    Sender<int> tx(1);
    auto rx = tx.subscribe();
    // v is 1, so the && stops before the assignment and the function returns false.
    EXPECT_FALSE(tx.send_if_modified([](int& v) { return v != 1 && (v = 1, true); }));
    EXPECT_FALSE(rx.has_changed());
    // The comma operator increments first and then returns true, which publishes 2.
    EXPECT_TRUE(tx.send_if_modified([](int& v) { return ++v, true; }));
    EXPECT_TRUE(rx.has_changed());
    EXPECT_EQ(*tx.borrow(), 2);
}

TEST(Watch, ClosedOnceTheSenderIsGoneAndTheLastValueIsSeen) {
    auto tx = std::make_unique<Sender<int>>(0);
    auto rx = tx->subscribe();
    tx->send(5);
    tx.reset();
    EXPECT_TRUE(rx.is_closed());
    // The unseen 5 is reported before the close; only the next wait gives closed.
    EXPECT_TRUE(rx.wait_changed_for(0ms).has_value());
    EXPECT_EQ(*rx.borrow(), 5);
    EXPECT_EQ(rx.wait_changed_for(1s).error(), WaitError::closed);
}

TEST(Watch, ReceiverDoesNotKeepTheSendersOwnerAlive) {
    struct Owner {
        Sender<int> tx{0};
    };
    auto owner = std::make_shared<Owner>();
    std::weak_ptr<Owner> weak = owner;
    auto rx = owner->tx.subscribe();
    owner.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(rx.wait_changed_for(0ms).error(), WaitError::closed);
}

TEST(Watch, CoroutineWaitsForASendFromAnotherThreadAndForTheClose) {
    Runtime rt(Runtime::Options{2, 1});
    auto tx = std::make_unique<Sender<int>>(0);
    auto rx = tx->subscribe();
    // rx is taken by reference, which holds because block_on returns before it leaves scope.
    auto waiter = [](Receiver<int>& rx) -> asio::awaitable<std::vector<int>> {
        std::vector<int> seen;
        while ((co_await rx.changed()).has_value()) {
            seen.push_back(*rx.borrow());
        }
        co_return seen;
    };
    std::thread sender([&] {
        // Publishing either before or while the coroutine waits must reach it.
        tx->send(1);
        std::this_thread::yield();
        tx->send(2);
        // Closing makes changed() return an error, which ends the coroutine's loop.
        tx.reset();
    });
    auto seen = rt.block_on(waiter(rx));
    // Joined before the ASSERTs, since an early return past a joinable thread would terminate the
    // program.
    sender.join();
    ASSERT_TRUE(seen.has_value());
    ASSERT_FALSE(seen->empty());
    // Only the last value is certain: if 2 replaces 1 before the coroutine looks, 1 is not seen at
    // all.
    EXPECT_EQ(seen->back(), 2);
}

TEST(Watch, PlainThreadWaitEndsOnASendFromAnotherThread) {
    Sender<int> tx(0);
    auto rx = tx.subscribe();
    std::thread sender([&] { tx.send(9); });
    // rx subscribed before the thread started, so a send that lands before this wait still counts
    // as unseen.
    EXPECT_TRUE(rx.wait_changed_for(10s).has_value());
    sender.join();
    EXPECT_EQ(*rx.borrow(), 9);
}

}  // namespace
}  // namespace marvolin::watch
