/*
 * Takes typed values out of a command's JSON arguments, or returns an error text naming the
 * command and the key. The Arg type chooses the overload of take: string, bool or optional string.
 * Each looks the key up with find_arg, checks the JSON type before get, and copies the value out.
 */
#include "app/commands/command_args.hpp"

#include <fmt/format.h>

namespace marvolin::desktop {

namespace {

std::string arg_error(std::string_view command, std::string_view key, std::string_view why) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, why);
}

// The value under KEY; none when the object lacks it (or the arguments are no object).
const json::Json* find_arg(const json::Json& args, std::string_view key) {
    // Non-object arguments count as lacking the key, so a required one is reported missing and an
    // optional one comes back empty. The pointer returned below leads into ARGS.
    if (!args.is_object()) {
        return nullptr;
    }
    auto it = args.find(std::string(key));
    return it == args.end() ? nullptr : &*it;
}

std::string missing(std::string_view command, std::string_view key) {
    // The command and key appear twice in the text: once in arg_error's frame and once in the
    // reason.
    return arg_error(command, key, fmt::format("command {} missing required key {}", command, key));
}

std::string wrong_type(std::string_view command, std::string_view key, const json::Json& value,
                       std::string_view expected) {
    return arg_error(command, key,
                     fmt::format("invalid type: {}, expected {}", value.type_name(), expected));
}

}  // namespace

ArgResult<std::string> take(std::string_view command, const json::Json& args,
                            Arg<std::string> arg) {
    const std::string_view key = arg.key;
    const json::Json* value = find_arg(args, key);
    if (!value) {
        return fail(missing(command, key));
    }
    if (!value->is_string()) {
        return fail(wrong_type(command, key, *value, "a string"));
    }
    return value->get<std::string>();
}

ArgResult<bool> take(std::string_view command, const json::Json& args, Arg<bool> arg) {
    const std::string_view key = arg.key;
    const json::Json* value = find_arg(args, key);
    if (!value) {
        return fail(missing(command, key));
    }
    if (!value->is_boolean()) {
        return fail(wrong_type(command, key, *value, "a boolean"));
    }
    return value->get<bool>();
}

ArgResult<std::optional<std::string>> take(std::string_view command, const json::Json& args,
                                           Arg<std::optional<std::string>> arg) {
    const std::string_view key = arg.key;
    const json::Json* value = find_arg(args, key);
    // Absent and null are both a successful empty result; the required overloads refuse null as a
    // wrong type.
    if (!value || value->is_null()) {
        return std::optional<std::string>();
    }
    if (!value->is_string()) {
        return fail(wrong_type(command, key, *value, "a string or null"));
    }
    return std::optional<std::string>(value->get<std::string>());
}

}  // namespace marvolin::desktop
