#include "platform/linux/health_sources.hpp"

#include "support/atomic_file.hpp"

namespace marvolin::desktop::platform::linux_os {

std::optional<RegistryValue> XdgStartupApproved::current_user_value(std::string_view key,
                                                                    std::string_view name) const {
    if (key != kStartupApprovedKey || name != kStartupApprovedName) {
        return std::nullopt;
    }
    auto path = autostart_->entry_path();
    if (!path) {
        return std::nullopt;
    }
    auto text = read_whole_file(*path);
    if (!text) {
        return std::nullopt;
    }
    // The value Windows keeps: a state byte, three zero bytes and an eight-byte time.
    std::string data(12, '\0');
    data[0] = entry_switched_off(*text) ? '\x03' : '\x02';
    return RegistryValue{kRegBinary, std::move(data)};
}

}  // namespace marvolin::desktop::platform::linux_os
