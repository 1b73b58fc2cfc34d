// The status error shown when an upload's temporary file fails, in one place so that every
// handler words it alike.
#pragma once

#include <filesystem>
#include <string>

#include "support/error.hpp"

namespace marvolin::service {

struct CoreState;

// Shows "<TEMP>: <ERROR>" as the status error; returns ERROR's text for the reply.
std::string report_temp_file_error(CoreState& state, const std::filesystem::path& temp,
                                   const IoError& error);

}  // namespace marvolin::service
