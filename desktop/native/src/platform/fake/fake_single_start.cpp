/*
 * Plays out a start against a gate from plain fields the test fills in, counting tries and
 * searches to decide when the gate is taken and when an instance turns up. The mutex covers just
 * the sent messages; the other fields have no lock.
 */
#include "platform/fake/fake_single_start.hpp"

namespace marvolin::desktop::platform::fake {

namespace {

class FakeRunningInstance final : public RunningInstance {
public:
    using Record = std::function<void(FakeSingleStart::Sent)>;
    FakeRunningInstance(bool delivers, Record record)
        : delivers_(delivers), record_(std::move(record)) {}

    bool send(std::uint32_t tag, std::string_view data,
              std::chrono::milliseconds timeout) override {
        record_({tag, std::string(data), timeout});
        return delivers_;
    }

private:
    bool delivers_;
    Record record_;
};

}  // namespace

GateOpen FakeSingleStart::open_gate(std::string_view name) {
    gate_names.emplace_back(name);
    return gate;
}

bool FakeSingleStart::try_take_gate() {
    ++tries;
    return taken_at_try && tries >= *taken_at_try;
}

std::unique_ptr<RunningInstance> FakeSingleStart::find_instance(std::string_view name) {
    searched_names.emplace_back(name);
    // This search is already in the count: with found_at_search at 3, two searches return null and
    // the third and later ones find an instance.
    if (!found_at_search || static_cast<int>(searched_names.size()) < *found_at_search) {
        return nullptr;
    }
    // The lambda shares ownership of the record, so an instance may outlive this object. The value
    // of delivers is fixed here for the instance's whole life.
    return std::make_unique<FakeRunningInstance>(delivers, [shared = shared_](Sent s) {
        std::lock_guard lock(shared->mutex);
        shared->sent.push_back(std::move(s));
    });
}

std::vector<FakeSingleStart::Sent> FakeSingleStart::sent() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->sent;
}

}  // namespace marvolin::desktop::platform::fake
