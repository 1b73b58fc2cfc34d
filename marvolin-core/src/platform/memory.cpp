/*
 * Asks malloc_trim to release free heap memory, keeping no extra padding.
 */
#include "platform/memory.hpp"

#include <malloc.h>

namespace marvolin {

void return_free_memory() {
    ::malloc_trim(0);
}

}  // namespace marvolin
