// Stand-ins for the update pieces that touch the system: the process hand-over, the store and
// the restart registration. Each records its calls.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/store.hpp"
#include "platform/update_installer.hpp"

namespace marvolin::desktop::platform::fake {

// Records the program it would have started and returns as if the hand-over never happened.
class FakeProcessReplacer final : public ProcessReplacer {
public:
    Result<void, std::string> replace_process(const std::filesystem::path& executable) override;
    std::vector<std::filesystem::path> started() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::filesystem::path> started_;
};

// A store whose answers the test sets; every call is journalled by name.
class FakeStore final : public Store {
public:
    Result<std::unique_ptr<StoreContext>, SystemCallError> default_context() override;

    std::optional<SystemCallError> context_failure;
    std::size_t updates = 0;
    std::optional<SystemCallError> find_failure;
    bool silent = true;
    std::uint32_t install_state = 3;
    std::optional<SystemCallError> install_failure;

    std::vector<std::string> calls() const;
    void record(std::string call);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

class FakeRestartRegistration final : public RestartRegistration {
public:
    Result<void, SystemCallError> register_restart(std::string_view command_line) override;

    std::optional<SystemCallError> failure;
    std::vector<std::string> registered() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> registered_;
};

}  // namespace marvolin::desktop::platform::fake
