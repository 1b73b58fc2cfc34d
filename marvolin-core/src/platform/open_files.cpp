/*
 * Raises the process's soft limit on open descriptors to its hard limit and reports the limits
 * then in force, or the system error if reading or setting fails.
 */
#include "platform/open_files.hpp"

#include <sys/resource.h>

#include <cerrno>

namespace marvolin {

Result<OpenFileLimit> raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return fail(IoError::from_errno(errno));
    }
    if (limit.rlim_cur < limit.rlim_max) {
        // The hard limit is passed back unchanged, so no privilege is needed.
        rlimit raised{limit.rlim_max, limit.rlim_max};
        if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
            return fail(IoError::from_errno(errno));
        }
        limit = raised;
    }
    return OpenFileLimit{static_cast<std::uint64_t>(limit.rlim_cur),
                         static_cast<std::uint64_t>(limit.rlim_max)};
}

}  // namespace marvolin
