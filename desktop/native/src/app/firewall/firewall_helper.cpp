/*
 * Starts an elevated copy of the program to change the firewall and turns the ways that run can
 * end into success, cancelled or failed. The parent passes the service's port on the command line,
 * and the helper reads it back with helper_port, falling back to the settings when the argument is
 * absent. Refusal can show up either as a start cancelled at the prompt or as the helper's own
 * exit code, and both become cancelled.
 */
#include "app/firewall/firewall_helper.hpp"

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "app/startup/startup.hpp"
#include "config.hpp"
#include "support/path.hpp"

namespace marvolin::desktop {

namespace {

FirewallHelperError failed(std::string text) {
    return FirewallHelperError{FirewallHelperError::Kind::failed, std::move(text)};
}

}  // namespace

std::uint16_t configured_port(const std::filesystem::path& data_dir) {
    auto config = load_config(config_path(data_dir));
    return config && *config ? (*config)->preferred_port : kDefaultPort;
}

Result<std::uint16_t, std::string> helper_port(std::span<const std::string> args,
                                               const std::filesystem::path& data_dir) {
    // The first port argument decides; later ones are not looked at.
    for (const auto& arg : args) {
        if (!arg.starts_with(kFirewallPortArg)) {
            continue;
        }
        const std::string_view text = std::string_view(arg).substr(kFirewallPortArg.size());
        std::uint16_t port = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
        // The whole text must be a number from 1 to 65535. "80x" stops before the end, "70000"
        // overflows 16 bits, and an empty text or "+80" has no digits to start with; all are
        // refused, as is 0.
        if (ec != std::errc{} || end != text.data() + text.size() || port == 0) {
            return fail("not a port: " + arg);
        }
        return port;
    }
    return configured_port(data_dir);
}

Result<void, FirewallHelperError> run_firewall_helper(const platform::ExecutablePath& executable,
                                                      const platform::ElevatedRunner& runner,
                                                      std::uint16_t port) {
    auto exe = executable.executable_path();
    if (!exe) {
        return fail(failed(exe.error().text()));
    }
    // For port 8080 the second argument is the prefix with "8080" directly after it, the form
    // helper_port takes apart.
    const std::array<std::string, 2> args{std::string(kFirewallHelperArg),
                                          fmt::format("{}{}", kFirewallPortArg, port)};
    auto run = runner.run_elevated(path_text_lossy(*exe), args, kFirewallHelperLimit);
    if (!run) {
        if (run.error().kind == platform::ElevatedStartError::Kind::no_handle) {
            return fail(failed("no process handle for the helper"));
        }
        return fail(failed(run.error().text));
    }
    switch (run->kind) {
        case platform::ElevatedExit::Kind::cancelled:
            return fail(FirewallHelperError{FirewallHelperError::Kind::cancelled, {}});
        case platform::ElevatedExit::Kind::timed_out:
            return fail(failed("the helper did not finish in time"));
        // Only a helper that ended has an exit code to judge, so this case alone goes on to the
        // checks below.
        case platform::ElevatedExit::Kind::exited:
            break;
    }
    // The declined code must be tested before the general non-zero check, which would report the
    // user's refusal as a failure.
    if (run->code == kFirewallHelperDeclined) {
        return fail(FirewallHelperError{FirewallHelperError::Kind::cancelled, {}});
    }
    if (run->code != 0) {
        return fail(failed(fmt::format("helper exit code {} (see the log)", run->code)));
    }
    return {};
}

}  // namespace marvolin::desktop
