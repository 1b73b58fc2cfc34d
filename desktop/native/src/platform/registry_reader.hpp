// Values of the current user's registry, read as the health checks need them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marvolin::desktop::platform {

inline constexpr std::uint32_t kRegBinary = 3;  // REG_BINARY
inline constexpr std::uint32_t kRegDword = 4;   // REG_DWORD

struct RegistryValue {
    std::uint32_t type = kRegBinary;
    std::string data;  // the value's bytes
};

class RegistryReader {
public:
    virtual ~RegistryReader() = default;
    // Value NAME of KEY under the current user's root; none when it does not exist or cannot
    // be read.
    virtual std::optional<RegistryValue> current_user_value(std::string_view key,
                                                            std::string_view name) const = 0;
};

}  // namespace marvolin::desktop::platform
