#include "server/stop_signal.hpp"

#include <dlfcn.h>

#include <atomic>
#include <typeinfo>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "testing/temp_dir.hpp"
#include "testing/tls_server.hpp"

// Counts every exception thrown in this test program, then throws it as usual.
namespace {
std::atomic<int> exceptions_thrown{0};
}  // namespace

extern "C" __attribute__((noreturn)) void __cxa_throw(void* object, std::type_info* type,
                                                      void (*destroy)(void*)) {
    ++exceptions_thrown;
    using Throw = void (*)(void*, std::type_info*, void (*)(void*));
    static const auto real = reinterpret_cast<Throw>(dlsym(RTLD_NEXT, "__cxa_throw"));
    real(object, type, destroy);
    __builtin_unreachable();
}

namespace marvolin::server {
namespace {

// A wait enlisted when the stop comes is cancelled on its own executor; one that ended before
// its cancel ran is left alone; after the stop there is nothing to wait for.
TEST(StopSignal, StopCancelsTheWaitsStillEnlistedOnTheirExecutors) {
    asio::io_context io;
    auto signal = std::make_shared<StopSignal>();
    std::vector<std::string> cancelled;
    auto waiting = signal->enlist(io.get_executor(), [&] { cancelled.push_back("waiting"); });
    auto ended = signal->enlist(io.get_executor(), [&] { cancelled.push_back("ended"); });
    ASSERT_TRUE(waiting && ended);
    signal->stop();
    EXPECT_TRUE(cancelled.empty());  // not on the stopping thread
    ended = {};
    signal->stop();  // a second stop cancels nothing more
    io.run();
    EXPECT_EQ(cancelled, std::vector<std::string>{"waiting"});
    EXPECT_TRUE(signal->stopped());
    EXPECT_FALSE(signal->enlist(io.get_executor(), [&] { cancelled.push_back("late"); }));
}

// A keep-alive connection waits for each next request and for each head against the stop; a
// wait that ends with the request, or with the stop, throws nothing. It used to throw twice a
// request.
TEST(StopSignal, WaitsOfAnHttp1ConnectionEndWithoutAnException) {
    testing::TempDir dir;
    auto client = testing::write_client_certificate(dir.path());
    watch::Sender<bool> shutdown(false);
    ConnectionOptions options;
    options.shutdown = shutdown.subscribe();
    testing::TestTlsServer server(
        [](Request) -> asio::awaitable<Response> { co_return Response::text(200, "done"); },
        options);
    testing::TlsClient phone(server.port(), client);
    const int before = exceptions_thrown.load();
    for (int i = 0; i < 5; ++i) {
        phone.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_NE(phone.read_until("done").find("200 OK"), std::string::npos) << i;
    }
    shutdown.send(true);
    EXPECT_TRUE(phone.closed_by_server());
    EXPECT_EQ(exceptions_thrown.load(), before);
}

}  // namespace
}  // namespace marvolin::server
