/*
 * Turns one temporary-file error into two texts: the status gets it with the path in front, the
 * caller without.
 */
#include "service/storage_status.hpp"

#include "service/core_state.hpp"
#include "support/path.hpp"

namespace marvolin::service {

std::string report_temp_file_error(CoreState& state, const std::filesystem::path& temp,
                                   const IoError& error) {
    std::string text = error.text();
    state.status.set_status_error(path_text_lossy(temp) + ": " + text);
    return text;
}

}  // namespace marvolin::service
