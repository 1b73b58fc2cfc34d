/*
 * Pins the behaviour of a bounded queue with one sender and many receivers: what a new subscriber
 * sees, how a slow one learns of its losses, and when the end is reported. Most tests stay on one
 * thread so that counts and order are exact; the last one sends from a second thread to a
 * coroutine.
 */
#include "support/broadcast.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "support/runtime.hpp"

namespace marvolin::broadcast {
namespace {

using namespace std::chrono_literals;
using Kind = RecvError::Kind;

TEST(Broadcast, ReceiverGetsOnlyWhatWasSentAfterItSubscribedInOrder) {
    Sender<int> tx;
    EXPECT_EQ(tx.send(0), 0u);  // nobody listens: dropped
    auto a = tx.subscribe();
    EXPECT_EQ(tx.send(1), 1u);
    // resubscribe starts at the present end of the queue, not at a's place: b never sees 1,
    // although a has not read it yet. send returns the number of receivers, now 2.
    auto b = a.resubscribe();
    EXPECT_EQ(tx.send(2), 2u);

    EXPECT_EQ(a.try_recv().value(), 1);
    EXPECT_EQ(a.try_recv().value(), 2);
    EXPECT_EQ(a.try_recv().error().kind, Kind::empty);
    EXPECT_EQ(b.recv_for(0ms).value(), 2);
    EXPECT_EQ(b.recv_for(0ms).error().kind, Kind::timeout);
}

TEST(Broadcast, SlowReceiverIsToldOnceHowManyItLostThenGoesOnWithTheOldestHeld) {
    Sender<int> tx;  // 64 slots
    auto rx = tx.subscribe();
    for (int i = 0; i < 70; ++i) {
        tx.send(i);
    }
    // 70 values in 64 slots push out 0 to 5, so the loss is 6 and reading goes on at 6.
    EXPECT_EQ(rx.try_recv().error(), (RecvError{Kind::lagged, 6}));
    for (int i = 6; i < 70; ++i) {
        ASSERT_EQ(rx.try_recv().value(), i);
    }
    EXPECT_EQ(rx.try_recv().error().kind, Kind::empty);
}

TEST(Broadcast, ClosedOnlyAfterTheSenderIsGoneAndTheQueueIsDrained) {
    auto tx = std::make_unique<Sender<int>>();
    auto rx = tx->subscribe();
    tx->send(1);
    tx->send(2);
    tx.reset();
    EXPECT_EQ(rx.try_recv().value(), 1);
    EXPECT_EQ(rx.recv_for(1s).value(), 2);
    EXPECT_EQ(rx.try_recv().error().kind, Kind::closed);
    EXPECT_EQ(rx.recv_for(1s).error().kind, Kind::closed);
}

TEST(Broadcast, LagIsReportedBeforeTheCloseToo) {
    auto tx = std::make_unique<Sender<int>>(2);
    auto rx = tx->subscribe();
    for (int i = 0; i < 5; ++i) {
        tx->send(i);
    }
    tx.reset();
    // Two slots keep 3 and 4 of the five values, so 3 were lost. The loss and both values come
    // before closed.
    EXPECT_EQ(rx.try_recv().error(), (RecvError{Kind::lagged, 3}));
    EXPECT_EQ(rx.try_recv().value(), 3);
    EXPECT_EQ(rx.try_recv().value(), 4);
    EXPECT_EQ(rx.try_recv().error().kind, Kind::closed);
}

TEST(Broadcast, CoroutineReceivesFromAnotherThreadUntilClosed) {
    Runtime rt(Runtime::Options{2, 1});
    auto tx = std::make_unique<Sender<int>>();
    auto rx = tx->subscribe();
    // The receiver is taken by reference and has to outlive the coroutine; it does, as block_on
    // returns only when drain is done. Ten values fit into the 64 slots, so no lag can end the
    // loop early.
    auto drain = [](Receiver<int>& rx) -> asio::awaitable<std::vector<int>> {
        std::vector<int> got;
        for (;;) {
            auto r = co_await rx.recv();
            if (!r) {
                EXPECT_EQ(r.error().kind, Kind::closed);
                co_return got;
            }
            got.push_back(*r);
        }
    };
    std::thread sender([&] {
        for (int i = 0; i < 10; ++i) {
            tx->send(i);
            std::this_thread::yield();
        }
        // Destroying the sender is what ends drain's loop; without it block_on would wait forever.
        tx.reset();
    });
    auto got = rt.block_on(drain(rx));
    sender.join();
    EXPECT_EQ(got.value(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

}  // namespace
}  // namespace marvolin::broadcast
