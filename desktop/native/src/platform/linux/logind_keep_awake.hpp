// Keep-awake through logind's inhibitor lock on the system bus: held as a file descriptor.
#pragma once

#include <mutex>

#include "platform/keep_awake.hpp"

namespace marvolin::desktop::platform::linux_os {

class LogindKeepAwake final : public KeepAwake {
public:
    LogindKeepAwake() = default;
    LogindKeepAwake(const LogindKeepAwake&) = delete;
    LogindKeepAwake& operator=(const LogindKeepAwake&) = delete;
    ~LogindKeepAwake() override;

    // A failed Inhibit is logged at DEBUG and asked again on the next pass.
    void set_awake(bool awake) override;

private:
    std::mutex mutex_;
    int fd_ = -1;
};

}  // namespace marvolin::desktop::platform::linux_os
