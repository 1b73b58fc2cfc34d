/*
 * Implements the process-wide sleeper with an asio timer that runs on the awaiting coroutine's own
 * executor.
 */
#include "support/sleeper.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace marvolin {

namespace {

namespace asio = boost::asio;

class SystemSleeper final : public Sleeper {
public:
    const Clock& clock() const override { return *clock_; }
    asio::awaitable<void> sleep_for(std::chrono::nanoseconds d) override {
        // The timer lives in the coroutine frame, so destroying the waiting task also drops its
        // wait.
        asio::steady_timer timer(co_await asio::this_coro::executor,
                                 std::chrono::duration_cast<asio::steady_timer::duration>(d));
        // as_tuple returns the timer's error code as a value, so a cancelled wait ends early here
        // instead of throwing.
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }

private:
    std::shared_ptr<const Clock> clock_ = system_clock();
};

}  // namespace

std::shared_ptr<Sleeper> system_sleeper() {
    // Stateless, so one shared instance is no shared mutable state.
    static const auto sleeper = std::make_shared<SystemSleeper>();
    return sleeper;
}

}  // namespace marvolin
