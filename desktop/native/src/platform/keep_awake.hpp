// Keeps the PC from going to sleep while phones are uploading. Called from the blocking pool:
// the real one talks to the system bus.
#pragma once

namespace marvolin::desktop::platform {

class KeepAwake {
public:
    virtual ~KeepAwake() = default;
    // AWAKE: hold the PC awake (a no-op while held); otherwise let go (a no-op while free).
    virtual void set_awake(bool awake) = 0;
};

}  // namespace marvolin::desktop::platform
