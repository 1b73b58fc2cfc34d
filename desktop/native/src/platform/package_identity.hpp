// Whether the program runs from an installed package (it then updates through its store, not
// by itself). Asked afresh where needed.
#pragma once

namespace marvolin::desktop::platform {

class PackageIdentity {
public:
    virtual ~PackageIdentity() = default;
    virtual bool is_packaged() const = 0;
};

}  // namespace marvolin::desktop::platform
