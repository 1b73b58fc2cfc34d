// Handing freed heap memory back to the system.
#pragma once

namespace marvolin {

// Returns the free memory the allocator holds on to (after a burst of connections) to the
// system, so that the resident size falls again.
void return_free_memory();

}  // namespace marvolin
