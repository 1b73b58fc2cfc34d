/*
 * Stores the tray description and hands out one fixed icon and status item, and journals changes
 * of the keep-awake state.
 */
#include "platform/fake/fake_tray.hpp"

namespace marvolin::desktop::platform::fake {

Result<TrayHandles, std::string> FakeTrayFactory::build(TraySpec spec) {
    std::lock_guard lock(mutex_);
    if (failure_) {
        return fail(*failure_);
    }
    // A failed build returns before this point, leaving the icon and any earlier spec untouched.
    icon_->set_image(spec.image);
    icon_->set_tooltip(spec.tooltip);
    // Moved last, because the image and tooltip are read from it first.
    spec_ = std::move(spec);
    return TrayHandles{icon_, status_item_};
}

void FakeTrayFactory::fail_with(std::string text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
}

std::optional<TraySpec> FakeTrayFactory::spec() const {
    std::lock_guard lock(mutex_);
    return spec_;
}

void FakeKeepAwake::set_awake(bool awake) {
    std::lock_guard lock(mutex_);
    // Repeating the current state adds nothing: true, true, false is journalled as "hold",
    // "release".
    if (awake != held_) {
        held_ = awake;
        journal_.emplace_back(awake ? "hold" : "release");
    }
}

bool FakeKeepAwake::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

std::vector<std::string> FakeKeepAwake::journal() const {
    std::lock_guard lock(mutex_);
    return journal_;
}

}  // namespace marvolin::desktop::platform::fake
