// Routes what the toolkit libraries log into the program's own log.
#pragma once

namespace marvolin::desktop::platform {

class LibraryLogs {
public:
    virtual ~LibraryLogs() = default;
    // From now on the libraries' messages become log events of the program's log. Calling it
    // again changes nothing.
    virtual void forward_into_log() = 0;
};

}  // namespace marvolin::desktop::platform
