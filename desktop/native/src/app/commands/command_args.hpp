// Taking a command's arguments from the page's argument object: exact camel-case keys, the
// JSON type the command expects and no coercion. A failure names the command and the key, and
// is the call's rejection; the body then does not run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "support/json_writer.hpp"

namespace marvolin::desktop {

template <class T>
using ArgResult = Result<T, std::string>;

// The key must be present with a JSON string.
ArgResult<std::string> string_arg(std::string_view command, const json::Json& args,
                                  std::string_view key);
// The key must be present with true or false.
ArgResult<bool> bool_arg(std::string_view command, const json::Json& args, std::string_view key);
// Absent or null is no value; a string is taken; any other type fails.
ArgResult<std::optional<std::string>> optional_string_arg(std::string_view command,
                                                          const json::Json& args,
                                                          std::string_view key);

}  // namespace marvolin::desktop
