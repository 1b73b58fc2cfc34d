#include "server/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "identity.hpp"
#include "platform/memory.hpp"
#include "platform/open_files.hpp"
#include "server/accept_failures.hpp"
#include "server/connection_count.hpp"
#include "server/handlers/block_writer.hpp"
#include "server/router.hpp"
#include "service/core_state.hpp"
#include "service/expiry.hpp"
#include "support/log.hpp"
#include "support/log_targets.hpp"

namespace marvolin::server {

namespace {

using tcp = asio::ip::tcp;

// A listener on IP:PORT. A port still held by lingering connections of an earlier listener is
// reused; a port another live listener holds is still refused.
Result<tcp::acceptor> listen_on(const asio::any_io_executor& executor, const asio::ip::address& ip,
                                std::uint16_t port) {
    tcp::acceptor acceptor(executor);
    tcp::endpoint endpoint(ip, port);
    boost::system::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec) {
        acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        return fail(IoError::from_errno(ec.value()));
    }
    return acceptor;
}

Result<tcp::acceptor> bind_listener(const asio::any_io_executor& executor,
                                    const asio::ip::address& ip, std::uint16_t preferred_port) {
    auto preferred = listen_on(executor, ip, preferred_port);
    if (preferred || preferred_port == 0) {
        return preferred;
    }
    log::warn(
        log::target::server, "preferred port unavailable, using ephemeral port",
        {log::number("port", preferred_port), log::display("error", preferred.error().text())});
    return listen_on(executor, ip, 0);
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Accepts the next connection onto a worker of RUNTIME; the server's stop cancels the accept.
asio::awaitable<std::tuple<boost::system::error_code, tcp::socket>> accept_next(
    Runtime& runtime, tcp::acceptor& acceptor, StopSignal& stop) {
    auto waiting = stop.enlist(acceptor.get_executor(), [&acceptor] {
        boost::system::error_code ignored;
        acceptor.cancel(ignored);
    });
    if (!waiting) {
        co_return std::tuple{asio::error::operation_aborted, tcp::socket(runtime.executor())};
    }
    // Each connection goes to the next worker and stays there.
    co_return co_await acceptor.async_accept(runtime.executor(),
                                             asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> accept_loop(Runtime& runtime, tcp::acceptor acceptor,
                                  std::shared_ptr<const tls::TlsServerConfig> tls,
                                  std::shared_ptr<const Router> router, ServerOptions options,
                                  std::shared_ptr<ConnectionCount> count,
                                  std::shared_ptr<StrangerConnections> strangers) {
    Handler handler = [router](Request request) { return router->handle(std::move(request)); };
    const auto& shutdown = *options.connection.shutdown;
    AcceptFailureLog failures;
    for (;;) {
        // The value, not only the wake-up: the stop may come while a connection is started.
        if (stop_requested(shutdown)) {
            log::info(log::target::server, "Marvolin server stopped");
            co_return;
        }
        auto [ec, socket] = co_await accept_next(runtime, acceptor, *options.connection.stop);
        if (ec == asio::error::operation_aborted && stop_requested(shutdown)) {
            continue;
        }
        if (ec) {
            if (auto failed = failures.note(AcceptFailureLog::Clock::now())) {
                log::warn(log::target::server, "accept failed",
                          {log::display("error", ec.message()), log::number("count", *failed)});
            }
            co_await sleep_for(options.accept_error_pause);
            continue;
        }
        boost::system::error_code peer_ec;
        tcp::endpoint peer = socket.remote_endpoint(peer_ec);
        auto executor = socket.get_executor();
        ConnectionOptions connection = options.connection;
        connection.strangers = strangers;
        count->opened();
        count->note_peak();
        asio::co_spawn(
            executor,
            serve_connection(std::move(socket), tls, handler, peer, std::move(connection)),
            [count](const std::exception_ptr&) { count->closed(); });
    }
}

asio::awaitable<void> maintenance_ticker(std::shared_ptr<CoreState> state, Runtime& runtime,
                                         ServerOptions options,
                                         std::shared_ptr<ConnectionCount> count,
                                         std::shared_ptr<WriteBlockPool> write_blocks) {
    auto executor = co_await asio::this_coro::executor;
    const auto& shutdown = *options.connection.shutdown;
    // Both run on a fixed schedule from the start: each deadline is the previous one plus the
    // interval, however long the work took. The start itself ran one expiry pass, so the first
    // hourly one comes an interval later; the first prune comes at once.
    auto hourly = asio::steady_timer::clock_type::now() + options.expiry_interval;
    auto prune = hourly - options.expiry_interval;
    asio::steady_timer tick(executor);
    while (!stop_requested(shutdown)) {
        const bool hourly_due = hourly <= prune;
        tick.expires_at(std::min(hourly, prune));
        auto waiting = options.connection.stop->enlist(executor, [&tick] { tick.cancel(); });
        if (!waiting) {
            break;
        }
        auto [ec] = co_await tick.async_wait(asio::as_tuple(asio::use_awaitable));
        waiting = {};
        if (ec) {
            continue;  // the stop
        }
        if (hourly_due) {
            // A failed pass is ignored; the next one comes an hour later.
            co_await runtime.run_blocking([state] { service::session_expiry_task(*state); });
            hourly += options.expiry_interval;
        } else {
            state->status.prune_idle_transfers(options.transfer_idle_limit);
            // The allocator keeps what a burst of connections or of uploads used; give it back
            // once they have gone.
            const bool blocks_freed = write_blocks->release_if_unused();
            if (count->fell_since_last_look() || blocks_freed) {
                return_free_memory();
            }
            prune += options.prune_interval;
        }
    }
}

}  // namespace

Result<ServerHandle> bind_server(Runtime& runtime, std::shared_ptr<CoreState> state,
                                 const asio::ip::address& ip, std::uint16_t preferred_port,
                                 ServerOptions options) {
    // Every connection holds a descriptor: take all the system allows before the first one.
    if (auto limit = raise_open_file_limit(); !limit) {
        log::warn(log::target::server, "open-file limit not raised",
                  {log::display("error", limit.error().text())});
    }
    // The listener and its loop share one worker.
    const auto listener_executor = runtime.executor();
    auto acceptor = bind_listener(listener_executor, ip, preferred_port);
    if (!acceptor) {
        return fail(acceptor.error());
    }
    boost::system::error_code ec;
    tcp::endpoint local = acceptor->local_endpoint(ec);
    if (ec) {
        return fail(IoError::from_errno(ec.value()));
    }
    // Only a paired phone comes back to resume its session.
    auto tls = tls::tls_server_config(state->identity.cert_der, state->identity.key_der,
                                      [state](std::span<const std::uint8_t> cert_der) {
                                          return is_paired(*state, sha256_fingerprint(cert_der));
                                      });
    if (!tls) {
        return fail(IoError::other(tls.error().text()));
    }
    auto write_blocks = std::make_shared<WriteBlockPool>();
    auto shutdown = std::make_shared<watch::Sender<bool>>(false);
    auto router = build_router(
        ServiceContext{state, &runtime, kChunkStallLimit, write_blocks, shutdown->subscribe()});
    state->status.set_listening_port(local.port());
    service::session_expiry_task(*state);
    log::info(log::target::server, "Marvolin server listening",
              {log::display("local_addr", endpoint_text(local)),
               log::display("fingerprint", state->identity.fingerprint)});
    auto count = std::make_shared<ConnectionCount>();
    // One wait on the channel for the whole server: at the stop it cancels the waits enlisted.
    options.connection.shutdown = shutdown->subscribe();
    options.connection.stop = std::make_shared<StopSignal>();
    runtime.spawn(listener_executor,
                  watch_for_stop(options.connection.stop, shutdown->subscribe()));
    runtime.spawn(maintenance_ticker(state, runtime, options, count, std::move(write_blocks)));
    auto strangers = std::make_shared<StrangerConnections>(
        [state](std::string_view fingerprint) { return is_paired(*state, fingerprint); },
        options.max_stranger_connections);
    runtime.spawn(listener_executor, accept_loop(runtime, std::move(*acceptor), *tls, router,
                                                 options, count, std::move(strangers)));
    return ServerHandle{local, shutdown};
}

void stop_server(const ServerHandle& handle) {
    if (handle.shutdown) {
        handle.shutdown->send(true);
    }
}

}  // namespace marvolin::server
