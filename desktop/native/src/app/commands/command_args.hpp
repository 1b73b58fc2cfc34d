// The page arguments of a command: each named once with its type, taken from the page's
// argument object by its exact camel-case key as the JSON type the command expects, with no
// coercion. A failure names the command and the key, and is the call's rejection; the body
// then does not run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "support/error.hpp"
#include "support/json_writer.hpp"

namespace marvolin::desktop {

template <class T>
using ArgResult = Result<T, std::string>;

// A page argument: its key, and by T what the call must carry under it.
template <class T>
struct Arg {
    std::string_view key;
};

// Present, with a JSON string.
constexpr Arg<std::string> text(std::string_view key) {
    return {key};
}
// Present, with true or false.
constexpr Arg<bool> flag(std::string_view key) {
    return {key};
}
// Absent or null is no value; a JSON string is taken; any other type fails.
constexpr Arg<std::optional<std::string>> optional_text(std::string_view key) {
    return {key};
}

// A command's arguments in the order its body takes them.
template <class... Ts>
constexpr std::tuple<Arg<Ts>...> takes(Arg<Ts>... args) {
    return {args...};
}

ArgResult<std::string> take(std::string_view command, const json::Json& args, Arg<std::string> arg);
ArgResult<bool> take(std::string_view command, const json::Json& args, Arg<bool> arg);
ArgResult<std::optional<std::string>> take(std::string_view command, const json::Json& args,
                                           Arg<std::optional<std::string>> arg);

// The values of PARAMS in order; the first that cannot be taken is the failure, and the later
// ones are not looked at.
template <class... Ts>
ArgResult<std::tuple<Ts...>> take_all(std::string_view command, const json::Json& args,
                                      const std::tuple<Arg<Ts>...>& params) {
    std::optional<std::string> error;
    auto one = [&]<class T>(Arg<T> arg) -> T {
        if (error) {
            return T{};
        }
        auto value = take(command, args, arg);
        if (!value) {
            error = std::move(value.error());
            return T{};
        }
        return std::move(*value);
    };
    // A braced list is evaluated left to right.
    auto values = std::apply([&](auto... p) { return std::tuple<Ts...>{one(p)...}; }, params);
    if (error) {
        return fail(std::move(*error));
    }
    return values;
}

}  // namespace marvolin::desktop
