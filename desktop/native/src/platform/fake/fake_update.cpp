/*
 * Acts out an update without touching the system: programs to start and restart command lines are
 * collected, and store calls are journalled and answered from the public fields of FakeStore. A
 * context obtained from the store writes to the store's own journal, so calls() shows the order
 * across both. The mutexes cover the recorded lists, not the public answer fields.
 */
#include "platform/fake/fake_update.hpp"

namespace marvolin::desktop::platform::fake {

Result<void, std::string> FakeProcessReplacer::replace_process(
    const std::filesystem::path& executable) {
    std::lock_guard lock(mutex_);
    started_.push_back(executable);
    return {};
}

std::vector<std::filesystem::path> FakeProcessReplacer::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

namespace {

class FakeStoreContext final : public StoreContext {
public:
    // The context refers to the store without owning it, so the store must outlive every context
    // it hands out.
    explicit FakeStoreContext(FakeStore& store) : store_(store) {}

    Result<std::size_t, SystemCallError> find_package_updates() override {
        store_.record("find");
        // Answers are read at the time of the call, so a field changed after the context was
        // obtained still takes effect.
        if (store_.find_failure) {
            return fail(*store_.find_failure);
        }
        return store_.updates;
    }
    Result<bool, SystemCallError> can_silently_download_updates() override {
        store_.record("can_silently");
        return store_.silent;
    }
    Result<std::uint32_t, SystemCallError> silently_download_and_install_updates() override {
        store_.record("install");
        // The failure is copied and stays set, so installs keep failing until the test clears the
        // field.
        if (store_.install_failure) {
            return fail(*store_.install_failure);
        }
        return store_.install_state;
    }

private:
    FakeStore& store_;
};

}  // namespace

Result<std::unique_ptr<StoreContext>, SystemCallError> FakeStore::default_context() {
    record("context");
    if (context_failure) {
        return fail(*context_failure);
    }
    return std::unique_ptr<StoreContext>(std::make_unique<FakeStoreContext>(*this));
}

std::vector<std::string> FakeStore::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeStore::record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

Result<void, SystemCallError> FakeRestartRegistration::register_restart(
    std::string_view command_line) {
    std::lock_guard lock(mutex_);
    // Recorded before the failure check, so registered() also lists refused registrations.
    registered_.emplace_back(command_line);
    if (failure) {
        return fail(*failure);
    }
    return {};
}

std::vector<std::string> FakeRestartRegistration::registered() const {
    std::lock_guard lock(mutex_);
    return registered_;
}

}  // namespace marvolin::desktop::platform::fake
