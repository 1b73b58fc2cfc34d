// The process environment, read through an interface so tests can set variables per case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace marvolin::desktop::platform {

class Environment {
public:
    virtual ~Environment() = default;
    // The variable's value when it is present (possibly empty), else none.
    virtual std::optional<std::string> get(std::string_view name) const = 0;

    // Present with a non-empty value: how switches such as MARVOLIN_E2E and NO_COLOR count.
    bool is_set_non_empty(std::string_view name) const {
        auto value = get(name);
        return value && !value->empty();
    }
};

}  // namespace marvolin::desktop::platform
