// The user's preferred interface languages, most preferred first, as the system names them
// ("de_DE.UTF-8", "en-GB"). Empty when the system names none.
#pragma once

#include <string>
#include <vector>

namespace marvolin::desktop::platform {

class PreferredLanguages {
public:
    virtual ~PreferredLanguages() = default;
    virtual std::vector<std::string> preferred_ui_languages() const = 0;
};

}  // namespace marvolin::desktop::platform
