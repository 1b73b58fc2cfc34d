// Collects the log events written while it lives.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/log.hpp"

namespace marvolin::testing {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<log::Record> records() const;
    // Events with this message, in order.
    std::vector<log::Record> with_message(std::string_view message) const;
    // The value of field NAME of R, if it has one.
    static std::optional<std::string> field(const log::Record& r, std::string_view name);

private:
    struct Store;
    std::shared_ptr<Store> store_;
    std::shared_ptr<log::Sink> previous_;
};

}  // namespace marvolin::testing
