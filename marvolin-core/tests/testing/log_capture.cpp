#include "testing/log_capture.hpp"

namespace marvolin::testing {

struct LogCapture::Store final : log::Sink {
    mutable std::mutex mutex;
    std::vector<log::Record> records;
    void write(const log::Record& record) override {
        std::lock_guard lock(mutex);
        records.push_back(record);
    }
};

LogCapture::LogCapture() : store_(std::make_shared<Store>()) {
    previous_ = log::set_sink(store_);
}

LogCapture::~LogCapture() {
    log::set_sink(previous_);
}

std::vector<log::Record> LogCapture::records() const {
    std::lock_guard lock(store_->mutex);
    return store_->records;
}

std::vector<log::Record> LogCapture::with_message(std::string_view message) const {
    std::vector<log::Record> out;
    for (auto& r : records()) {
        if (r.message == message) {
            out.push_back(r);
        }
    }
    return out;
}

std::optional<std::string> LogCapture::field(const log::Record& r, std::string_view name) {
    for (const auto& f : r.fields) {
        if (f.name == name) {
            return f.value;
        }
    }
    return std::nullopt;
}

}  // namespace marvolin::testing
