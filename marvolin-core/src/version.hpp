// The program's version, fixed when it is built.
#pragma once

#include <string_view>

namespace marvolin {

inline constexpr std::string_view kAppVersion = "1.0.12";

}  // namespace marvolin
