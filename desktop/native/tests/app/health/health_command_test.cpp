/*
 * Runs the health command against fakes and a scripted process runner, then compares its JSON
 * reply as text. The call is made twice: once with output that yields a finding, once with a
 * runner that throws.
 */
#include "app/health/health_command.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "../app_fixture.hpp"
#include "platform/fake/fake_health.hpp"

namespace marvolin::desktop {
namespace {

// Prints one other firewall product, or throws as a broken job would.
class ScriptedRunner final : public platform::ProcessRunner {
public:
    explicit ScriptedRunner(bool broken) : broken_(broken) {}
    Result<platform::ProcessOutput> run(std::string_view,
                                        std::span<const std::string>) const override {
        if (broken_) {
            throw std::runtime_error("broken");
        }
        return platform::ProcessOutput{0, "Windows Firewall\r\nShield\r\n"};
    }

private:
    bool broken_;
};

class GetHealth : public testing::AppFixture {
protected:
    AppHandle app_with(bool broken) {
        // A copy, so the swapped services reach only the new App and the fixture's own app keeps
        // its set.
        AppServices services = app->services;
        services.registry = std::make_shared<platform::fake::FakeRegistryReader>();
        services.startup_tasks = std::make_shared<platform::fake::FakeStartupTasks>();
        services.processes = std::make_shared<ScriptedRunner>(broken);
        return std::make_shared<App>(dir / "data", std::move(services));
    }
};

TEST_F(GetHealth, RepliesWithTheFindingsOrAnEmptyListWhenTheJobFails) {
    auto reply = runtime.block_on(get_health(app_with(false)));
    ASSERT_TRUE(reply);
    // Two lines go in and one finding comes out: "Windows Firewall" is left out, and "Shield"
    // arrives without its line ending.
    EXPECT_EQ(reply->dump(),
              R"([{"kind":"third_party_firewall","help":"pcnf-other-blockers","name":"Shield"}])");
    // The runner's exception does not reach the caller: the reply is still a success, holding an
    // empty list.
    auto broken = runtime.block_on(get_health(app_with(true)));
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->dump(), "[]");
}

}  // namespace
}  // namespace marvolin::desktop
