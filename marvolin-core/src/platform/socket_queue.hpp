// What a connected TCP socket still holds of what was written to it.
#pragma once

#include <cstddef>

#include "support/error.hpp"

namespace marvolin {

// Bytes written to SOCKET that the kernel has not sent yet: for a peer that stops reading they
// pile up here once its receive window is full.
Result<std::size_t> unsent_bytes(int socket);

}  // namespace marvolin
