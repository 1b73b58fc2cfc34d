// Recording stand-ins for the tray builder and keep-awake.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/fake_shell_platform.hpp"
#include "platform/keep_awake.hpp"
#include "platform/tray.hpp"

namespace marvolin::desktop::platform::fake {

// Keeps the tray description it was given, so a test can click and choose entries through its
// handlers.
class FakeTrayFactory final : public TrayFactory {
public:
    Result<TrayHandles, std::string> build(TraySpec spec) override;

    void fail_with(std::string text);
    std::optional<TraySpec> spec() const;
    std::shared_ptr<FakeTrayIcon> icon() const { return icon_; }
    std::shared_ptr<FakeTrayMenuItem> status_item() const { return status_item_; }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> failure_;
    std::optional<TraySpec> spec_;
    std::shared_ptr<FakeTrayIcon> icon_ = std::make_shared<FakeTrayIcon>();
    std::shared_ptr<FakeTrayMenuItem> status_item_ = std::make_shared<FakeTrayMenuItem>();
};

// Records every change between held and released.
class FakeKeepAwake final : public KeepAwake {
public:
    void set_awake(bool awake) override;
    bool held() const;
    // "hold" and "release", in order.
    std::vector<std::string> journal() const;

private:
    mutable std::mutex mutex_;
    bool held_ = false;
    std::vector<std::string> journal_;
};

}  // namespace marvolin::desktop::platform::fake
