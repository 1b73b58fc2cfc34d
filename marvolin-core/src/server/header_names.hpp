// Header names as the request model keeps them: lower case (ASCII only, as in HTTP).
#pragma once

#include <string>
#include <string_view>

namespace marvolin::server {

inline std::string lower_header_name(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

}  // namespace marvolin::server
