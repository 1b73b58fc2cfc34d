// Stand-ins for what the health checks read: registry values and the package's startup task.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/registry_reader.hpp"
#include "platform/startup_tasks.hpp"

namespace marvolin::desktop::platform::fake {

// Values are kept under the exact pair of key and name, so letter case matters here, unlike in the
// Windows registry.
class FakeRegistryReader final : public RegistryReader {
public:
    std::optional<RegistryValue> current_user_value(std::string_view key,
                                                    std::string_view name) const override {
        auto it = values_.find({std::string(key), std::string(name)});
        if (it == values_.end()) {
            return std::nullopt;
        }
        return it->second;
    }
    // Setting the same pair again replaces its value.
    void set(std::string key, std::string name, RegistryValue value) {
        values_[{std::move(key), std::move(name)}] = std::move(value);
    }

private:
    std::map<std::pair<std::string, std::string>, RegistryValue> values_;
};

// A task with one state, or none (reading it fails).
class FakeStartupTasks final : public StartupTasks {
public:
    Result<std::int32_t, std::string> state(std::string_view task_id) const override {
        // A task never set and a wrong id give the same error: after set("a", 2), asking for "b"
        // fails just as it would before.
        if (!state_ || task_id != id_) {
            return fail(std::string("no such startup task"));
        }
        return *state_;
    }
    // Replaces the id along with the state, so an earlier id is no longer known.
    void set(std::string id, std::int32_t state) {
        id_ = std::move(id);
        state_ = state;
    }

private:
    std::string id_;
    std::optional<std::int32_t> state_;
};

}  // namespace marvolin::desktop::platform::fake
