// The real updater component, download client and install against a loopback HTTPS feed with
// a certificate from a test CA.
#include "update/updater.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/updates/update.hpp"
#include "config/updater_settings.hpp"
#include "minisign_keys.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/fake/fake_update.hpp"
#include "platform/linux/curl_http_client.hpp"
#include "platform/linux/versioned_install.hpp"
#include "testing/log_capture.hpp"

namespace marvolin::desktop::update {
namespace {

namespace fs = std::filesystem;
namespace fake = platform::fake;
using marvolin::testing::read_file;
using marvolin::testing::run_quietly;
using marvolin::testing::shell_quoted;
using marvolin::testing::write_file;

// A test CA and a loopback server certificate it signed.
void make_certificates(const fs::path& dir) {
    write_file(dir / "ext.cnf", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    const std::string d = shell_quoted(dir);
    // The steps are chained with && since each uses the files of the one before: the CA key signs
    // the server's request. -nodes leaves the keys unencrypted, so nothing stops to ask for a
    // passphrase.
    ASSERT_TRUE(run_quietly("cd " + d +
                            " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
                            " -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=Test CA'"
                            " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
                            " -nodes -keyout server.key -out server.csr -subj '/CN=localhost'"
                            " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key"
                            " -CAcreateserial -out server.pem -days 2 -extfile ext.cnf"));
}

// Runs the Python feed server as a child process for as long as the object lives. The child prints
// its port on standard output, which the constructor reads through a pipe; port() stays 0 when any
// step of the start fails.
class FeedServer {
public:
    FeedServer(const fs::path& certs, const fs::path& folder) {
        int out[2];
        // Without a pipe no child is started: pid_ stays -1, so the destructor signals nothing,
        // and port_ stays 0, which SetUp rejects.
        if (::pipe(out) != 0) {
            return;
        }
        // The strings are built before the fork, so the child only has to redirect its output and
        // exec. If the exec fails, _exit ends it without running the test program's exit handlers
        // or flushing its copied stdio buffers.
        const std::string script =
            std::string(MARVOLIN_SOURCE_DIR) + "/desktop/native/tests/update/https_feed_server.py";
        const std::string cert = (certs / "server.pem").string();
        const std::string key = (certs / "server.key").string();
        const std::string root = folder.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::execl("/usr/bin/python3", "python3", script.c_str(), cert.c_str(), key.c_str(),
                    root.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent has closed its copy of the write end by now. If it still held it, a child
        // that died without printing would never give end of file, and the read below would hang.
        FILE* f = ::fdopen(out[0], "r");
        char line[32] = {};
        // Blocks until the child prints a line or exits. A line "43211\n" gives port 43211, as
        // atoi stops at the newline.
        if (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
            port_ = std::atoi(line);
        }
        // Closing the stream closes the pipe's read end with it.
        if (f != nullptr) {
            std::fclose(f);
        }
    }
    ~FeedServer() {
        // The guard matters: kill with a pid of -1 would signal every process this user may
        // signal. Waiting afterwards reaps the child, so it is gone before the fixture's directory
        // is.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::string url(std::string_view path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + "/" + std::string(path);
    }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

class LoopbackUpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        make_certificates(dir / "certs");
        fs::create_directories(dir / "www" / "1.0.13");
        // The package has to be on the disk before it is signed, and the certificates before the
        // server starts.
        write_file(dir / "www" / "1.0.13" / "marvolin-desktop", package);
        signature = keys.sign(dir / "www" / "1.0.13" / "marvolin-desktop", false);
        server = std::make_unique<FeedServer>(dir / "certs", dir / "www");
        ASSERT_GT(server->port(), 0);
        http = std::make_shared<platform::linux_os::CurlHttpClient>("marvolin-desktop/1.0.12",
                                                                    dir / "certs" / "ca.pem");
    }

    // Writes latest.json anew, so a test can offer several versions in turn. The signature is that
    // of the real package whatever path is offered.
    void serve_feed(std::string_view version,
                    std::string_view package_path = "1.0.13/marvolin-desktop") {
        json::Json doc = {{"version", version},
                          {"notes", "Fixes"},
                          {"pub_date", "2026-12-01T00:00:00Z"},
                          {"platforms",
                           {{"linux-x86_64",
                             {{"url", server ? server->url(package_path) : std::string()},
                              {"signature", signature}}}}}};
        write_file(dir / "www" / "latest.json", doc.dump());
    }

    // Takes http as it is at the time of the call, so a test that replaces the client must do so
    // first. The running version is 1.0.12 throughout.
    std::shared_ptr<FeedUpdaterComponent> component() {
        return std::make_shared<FeedUpdaterComponent>(
            "1.0.12", http,
            std::make_shared<platform::linux_os::VersionedInstall>(home(), replacer));
    }
    Result<std::unique_ptr<Updater>, std::string> build() {
        return component()->build(
            UpdaterSettings{{server->url("latest.json")}, keys.settings_pubkey(), "passive"},
            std::nullopt);
    }
    fs::path home() const { return dir / "xdg-data" / "marvolin"; }
    // The download of the package the feed offers; a failure to be offered one is its text.
    Result<std::string, std::string> download_offered() {
        // Only a failed download passes its own error through; a failed check and an absent update
        // both become "no update offered".
        auto updater = build();
        if (!updater) {
            return fail("no updater: " + updater.error());
        }
        auto found = (*updater)->check();
        if (!found || !*found) {
            return fail(std::string("no update offered"));
        }
        return (*updater)->download(**found);
    }

    // Declared first because keys is initialised from it, and so destroyed last, after the server
    // child has ended.
    marvolin::testing::TempDir dir;
    marvolin::testing::LogCapture logs;
    testing::MinisignKeys keys{dir / "keys", "release"};
    // 27 bytes of script and 70,000 of padding, far above the 1000-byte cap tried below.
    std::string package = "#!/bin/sh\necho new program\n" + std::string(70'000, '#');
    std::string signature;
    std::unique_ptr<FeedServer> server;
    std::shared_ptr<platform::HttpClient> http;
    std::shared_ptr<fake::FakeProcessReplacer> replacer =
        std::make_shared<fake::FakeProcessReplacer>();
};

TEST_F(LoopbackUpdaterTest, OlderOrSameVersionIsNoUpdate) {
    for (const char* v : {"1.0.12", "1.0.11"}) {
        serve_feed(v);
        auto updater = build();
        ASSERT_TRUE(updater) << updater.error();
        auto found = (*updater)->check();
        ASSERT_TRUE(found) << found.error();
        // The outer result holds, so the check itself succeeded; the empty inner value means there
        // is nothing newer than 1.0.12.
        EXPECT_FALSE(*found) << v;
    }
}

TEST_F(LoopbackUpdaterTest, NewerVersionIsDownloadedVerifiedAndInstalled) {
    serve_feed("1.0.13");
    // An earlier install is the current one until the swap.
    fs::create_directories(home() / "versions" / "1.0.12");
    // The link's target is relative, so it resolves from home(), where the link lies.
    fs::create_directory_symlink("versions/1.0.12", home() / "current");

    auto env = std::make_shared<fake::FakeEnvironment>();
    // The settings below name a host under .invalid, which never resolves, so the run can succeed
    // only if this variable overrides them.
    env->set("MARVOLIN_UPDATE_ENDPOINT", server->url("latest.json"));
    fs::create_directories(dir / "data");
    auto result = run_update_blocking(UpdateRunInputs{
        dir / "data", env,
        UpdaterSettings{{"https://unused.invalid/latest.json"}, keys.settings_pubkey(), "passive"},
        component()});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, "1.0.13");

    const fs::path program = home() / "versions" / "1.0.13" / "marvolin-desktop";
    EXPECT_EQ(read_file(program), package);
    struct stat st {};
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    // The feed delivers bytes without a mode, so the install has to make the program executable
    // itself.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // read_symlink returns the stored text unresolved, which shows that the new link is relative
    // too.
    EXPECT_EQ(fs::read_symlink(home() / "current"), fs::path("versions/1.0.13"));
    EXPECT_FALSE(fs::exists(home() / "current.new"));
    // Exactly one start, by the versioned path and not through the current link.
    EXPECT_EQ(replacer->started(), std::vector<fs::path>{program});
    EXPECT_EQ(read_file(dir / "data" / "update-relaunch"), "1.0.13");
}

TEST_F(LoopbackUpdaterTest, MissingPackageGivesTheStatusText) {
    // The version is newer, so the check offers it and the failure comes only from the download.
    serve_feed("1.0.13", "1.0.13/gone");
    auto package_bytes = download_offered();
    ASSERT_FALSE(package_bytes);
    EXPECT_EQ(package_bytes.error(), "Download request failed with status: 404 Not Found");
}

TEST_F(LoopbackUpdaterTest, DownloadClientRefusesPlainHttpUntrustedPeersAndOversizedBodies) {
    auto via_redirect = http->get({server->url("to-http/latest.json"), {}, kMaxFeedBytes});
    EXPECT_FALSE(via_redirect) << "followed a redirect to http";

    // Built without the CA file, unlike the fixture's client, which can fetch this same address.
    platform::linux_os::CurlHttpClient system_roots("marvolin-desktop/1.0.12");
    EXPECT_FALSE(system_roots.get({server->url("latest.json"), {}, kMaxFeedBytes}))
        << "trusted a certificate of the test CA";

    auto capped = http->get({server->url("1.0.13/marvolin-desktop"), {}, 1000});
    ASSERT_FALSE(capped);
    EXPECT_NE(capped.error().find("larger than 1000 bytes"), std::string::npos) << capped.error();

    // The refusal comes from build(), before any check is made.
    auto plain = component()->build(
        UpdaterSettings{{"http://127.0.0.1:1/latest.json"}, keys.settings_pubkey(), "passive"},
        std::nullopt);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(), "the update endpoint must use https: http://127.0.0.1:1/latest.json");
}

TEST_F(LoopbackUpdaterTest, AStalledFeedOrPackageEndsAtTheLowSpeedLimit) {
    // The program's limit is 1 KiB/s for 30 s; the same rule with 2 s keeps the test short.
    http = std::make_shared<platform::linux_os::CurlHttpClient>(
        "marvolin-desktop/1.0.12", dir / "certs" / "ca.pem",
        platform::linux_os::HttpLimits{std::chrono::seconds(30), 1024, std::chrono::seconds(2)});
    serve_feed("1.0.13", "slow/1.0.13/marvolin-desktop");
    auto stalled_feed = component()->build(
        UpdaterSettings{{server->url("slow/latest.json")}, keys.settings_pubkey(), "passive"},
        std::nullopt);
    ASSERT_TRUE(stalled_feed) << stalled_feed.error();
    auto check = (*stalled_feed)->check();
    ASSERT_FALSE(check);
    EXPECT_THAT(check.error(), ::testing::StartsWith("update feed request failed: Operation too "
                                                     "slow. Less than 1024 bytes/sec"));

    // build() reads the feed from its normal path, so the check passes and only the package,
    // offered under slow/, stalls.
    auto package_bytes = download_offered();
    ASSERT_FALSE(package_bytes);
    EXPECT_THAT(package_bytes.error(),
                ::testing::StartsWith("Download request failed: Operation too slow. Less than "
                                      "1024 bytes/sec transferred the last 2 seconds"));
}

TEST(UpdaterSettingsTest, ContextSettingsCarryTheFeedAndAUsableKey) {
    auto settings = updater_settings_from(config::updater_settings());
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->endpoints, std::vector<std::string>{std::string(config::kUpdateEndpoint)});
    EXPECT_EQ(settings->install_mode, "passive");
    auto key = parse_minisign_key(settings->pubkey);
    EXPECT_TRUE(key) << key.error();
    // An object without the settings must be an error, not a set of defaults.
    EXPECT_FALSE(updater_settings_from(json::Json::object()));
}

}  // namespace
}  // namespace marvolin::desktop::update
