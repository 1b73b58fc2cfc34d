/*
 * Formats a failed system call for display; the code is zero-padded to eight hex digits, so 5
 * gives "0x00000005".
 */
#include "platform/store.hpp"

#include <cstdio>

namespace marvolin::desktop::platform {

std::string SystemCallError::text() const {
    char code_text[16];
    std::snprintf(code_text, sizeof code_text, "0x%08X", static_cast<unsigned>(code));
    if (message.empty()) {
        return code_text;
    }
    return message + " (" + code_text + ")";
}

}  // namespace marvolin::desktop::platform
