#include "app/firewall/firewall_helper.hpp"

#include <array>

#include <fmt/format.h>

#include "app/startup.hpp"
#include "support/path.hpp"

namespace marvolin::desktop {

namespace {

FirewallHelperError failed(std::string text) {
    return FirewallHelperError{FirewallHelperError::Kind::failed, std::move(text)};
}

}  // namespace

Result<void, FirewallHelperError> run_firewall_helper(const platform::ExecutablePath& executable,
                                                      const platform::ElevatedRunner& runner) {
    auto exe = executable.executable_path();
    if (!exe) {
        return fail(failed(exe.error().text()));
    }
    const std::array<std::string, 1> args{std::string(kFirewallHelperArg)};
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
        case platform::ElevatedExit::Kind::exited:
            break;
    }
    if (run->code != 0) {
        return fail(failed(fmt::format("helper exit code {} (see the log)", run->code)));
    }
    return {};
}

}  // namespace marvolin::desktop
