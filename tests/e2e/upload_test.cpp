// Uploads from a paired phone to the real service process: sessions, chunks, resumption after
// an interrupted body and after a restart, the hash check, duplicates, and curl as an outside
// client.
#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "hash.hpp"
#include "service_test_fixture.hpp"
#include "testing/images.hpp"

namespace marvolin::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Throws instead of returning the error, so a test cannot go on with an empty hash.
std::string hash_of(const fs::path& file) {
    auto hash = hash_file(file);
    if (!hash) {
        throw std::runtime_error(hash.error().text());
    }
    return *hash;
}

// A missing folder gives an empty list, so a check for emptiness passes whether the folder is
// empty or was not made.
std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> files;
    if (fs::exists(folder)) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            files.push_back(entry.path());
        }
    }
    return files;
}

// Copies the first LENGTH bytes of SOURCE.
fs::path prefix_copy(const fs::path& source, const fs::path& copy, std::size_t length) {
    // substr stops at the end of the content, so a LENGTH beyond it copies the whole file.
    testing::write_file(copy, testing::read_file(source).substr(0, length));
    return copy;
}

// Each test begins with a phone that is already paired. phone_options outlives the client built
// from it, so that reconnect() can change the port and build another one.
class UploadTest : public ServiceTest {
protected:
    void SetUp() override {
        // A fatal assertion only leaves the function it is in. Without this wrapper pair_phone()
        // would run on an empty service after a failed start.
        ASSERT_NO_FATAL_FAILURE(ServiceTest::SetUp());
        phone_options = pair_phone();
        phone.emplace(phone_options);
    }

    // After a restart the phone reaches the new port, still pinned to the same certificate.
    void reconnect() {
        // The settings ask for port 0, so a restarted service may listen elsewhere. The new client
        // also drops the connection to the old process.
        phone_options.port = service->port();
        phone.emplace(phone_options);
    }

    // Announces FILE under NAME with its true size and hash and returns the upload's id. No
    // content is sent yet, hence the expected offset 0.
    std::string start_upload(const fs::path& file, const std::string& name,
                             std::optional<std::string> capture_time = std::nullopt) {
        auto created = must(phone->send(
            create_upload(name, fs::file_size(file), hash_of(file), std::move(capture_time))));
        if (created.status != 201) {
            throw std::runtime_error("upload not created: " + created.body);
        }
        auto reply = json_body(created);
        EXPECT_EQ(reply.at("offset"), 0);
        return reply.at("upload_id");
    }

    // The offset at which the service holds the upload once the interrupted request has been
    // wound up: an empty PATCH there is answered 204 only when no request of the upload runs
    // and the offset matches the temporary file.
    std::uint64_t settled_offset(const std::string& id) {
        // Bounds the polling, so a request that stays open on the service fails the test after
        // about ten seconds instead of hanging it.
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto status = must(phone->send({"GET", "/uploads/" + id, {}, {}}));
            if (status.status != 200) {
                throw std::runtime_error("upload status: " + status.body);
            }
            std::uint64_t offset = json_body(status).at("offset");
            // The empty string is a body of zero bytes, unlike the {} of the GET above, which is
            // no body at all. The probe therefore adds nothing to the upload.
            auto probe = must(phone->send({"PATCH",
                                           "/uploads/" + id,
                                           {{"upload-offset", std::to_string(offset)}},
                                           std::string()}));
            if (probe.status == 204) {
                EXPECT_EQ(probe.header("upload-offset"), std::to_string(offset));
                return offset;
            }
            // 409 means the request is still running or the offset has moved since the GET, so the
            // loop asks for both again. Other answers will not change by waiting.
            if (probe.status != 409) {
                throw std::runtime_error("unexpected probe answer: " + probe.body);
            }
            std::this_thread::sleep_for(5ms);
        }
        throw std::runtime_error("the interrupted request did not end");
    }

    // Sends the first part of FILE in a PATCH that announces the whole file and is aborted
    // part way through its body; returns the offset the service kept.
    std::uint64_t interrupted_patch(const std::string& id, const fs::path& file, std::size_t sent) {
        // The copy ends before the announced length. With 1,052,897 bytes sent of 3,145,851, the
        // client's read callback still has 2,092,954 bytes to deliver when the file runs out, and
        // aborts the transfer.
        fs::path part = prefix_copy(file, dir / "part.bin", sent);
        auto aborted = phone->send(patch(id, part, 0, fs::file_size(file)));
        // Either a transport error or an error status is fine here, depending on which side gives
        // up first. Only a success status is wrong.
        EXPECT_FALSE(aborted && aborted->status < 300) << "the aborted body was accepted";
        return settled_offset(id);
    }

    // Valid once pair_phone() has filled folder_name, which SetUp does.
    fs::path device_folder() const { return target() / folder_name; }

    ClientOptions phone_options;
    std::optional<PhoneClient> phone;
};

// Follows one photo from its announcement to the manifest, checking what the service leaves on
// disk at each stage.
TEST_P(UploadTest, PhotoSentInSeveralPatchesIsPlacedByItsExifDateIndexedAndListed) {
    fs::path image = testing::make_image(dir.path(), "jpg", "IMG_0001",
                                         "'-DateTimeOriginal=2021:07:14 09:30:00'");
    ASSERT_FALSE(image.empty()) << "convert or exiftool missing";
    const std::uint64_t size = fs::file_size(image);
    const std::string hash = hash_of(image);

    // The phone's own capture time loses against the date in the file.
    std::string id = start_upload(image, "IMG_0001.jpg", "2023-01-02T03:04:05Z");
    EXPECT_EQ(id.size(), 32u);
    ASSERT_EQ(sessions_file().size(), 1u);
    EXPECT_EQ(sessions_file()[0].at("id"), id);

    // Integer division may leave the last part a little longer: a size of 1000 gives cuts at 0,
    // 333 and 666, and parts of 333, 333 and 334 bytes.
    const std::uint64_t cuts[] = {0, size / 3, 2 * size / 3};
    for (std::uint64_t from : {cuts[0], cuts[1]}) {
        // The end of this part is the next cut: from 0 to size / 3, then from there to 2 * size /
        // 3.
        std::uint64_t to = from == cuts[0] ? cuts[1] : cuts[2];
        auto partial = must(phone->send(patch(id, image, from, to - from)));
        ASSERT_EQ(partial.status, 204) << partial.body;
        EXPECT_EQ(partial.header("upload-offset"), std::to_string(to));
    }
    auto status = must(phone->send({"GET", "/uploads/" + id, {}, {}}));
    EXPECT_EQ(json_body(status), (nlohmann::json{{"offset", cuts[2]}, {"size", size}}));
    // This part reaches the announced size, so the answer changes from 204 to 201 and the file is
    // put in its place.
    auto stored = must(phone->send(patch(id, image, cuts[2], size - cuts[2])));
    ASSERT_EQ(stored.status, 201) << stored.body;
    EXPECT_EQ(stored.body, R"({"stored":true})");

    // Year and month come from the Exif date in July 2021, not from the January 2023 the phone
    // announced.
    fs::path placed = device_folder() / "2021" / "2021-07" / "IMG_0001.jpg";
    ASSERT_TRUE(fs::exists(placed)) << placed;
    EXPECT_EQ(testing::read_file(placed), testing::read_file(image));
    EXPECT_TRUE(files_in(temp_folder()).empty());
    // A finished upload leaves neither a temporary file nor a session behind.
    EXPECT_EQ(sessions_file(), nlohmann::json::array());

    auto index_files = files_in(data() / "index");
    ASSERT_EQ(index_files.size(), 1u);
    auto index = nlohmann::json::parse(testing::read_file(index_files[0])).at("entries");
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0].at("name"), "IMG_0001.jpg");
    EXPECT_EQ(index[0].at("size"), size);
    EXPECT_EQ(index[0].at("hash"), hash);
    EXPECT_EQ(fs::path(index[0].at("stored_path").get<std::string>()), placed);
    // The index keeps the time the phone announced, although the file's own date decided the
    // folder.
    EXPECT_EQ(index[0].at("capture_time"), "2023-01-02T03:04:05Z");

    auto manifest = must(phone->send({"GET", "/manifest", {}, {}}));
    EXPECT_EQ(manifest.status, 200);
    EXPECT_EQ(manifest.header("x-manifest-count"), "1");
    // The body is compared as text, so key order counts. ordered_json keeps name, size, hash as
    // written, while plain json would sort hash first.
    EXPECT_EQ(
        manifest.body,
        nlohmann::ordered_json({{"name", "IMG_0001.jpg"}, {"size", size}, {"hash", hash}}).dump() +
            "\n");
}

// Announcing the same name, size and hash again must be answered without opening a session, first
// by the running service and then by a new process.
TEST_P(UploadTest, AFileAlreadyStoredIsAnsweredAsDuplicateAlsoAfterARestart) {
    write_random_file(dir / "clip.mp4", 100'000, 1);
    std::string id = start_upload(dir / "clip.mp4", "clip.mp4");
    auto stored = must(phone->send(patch(id, dir / "clip.mp4", 0, 100'000)));
    ASSERT_EQ(stored.status, 201) << stored.body;

    // Kept in a variable so that exactly the same request is sent before and after the restart.
    auto again = create_upload("clip.mp4", 100'000, hash_of(dir / "clip.mp4"));
    auto duplicate = must(phone->send(again));
    EXPECT_EQ(duplicate.status, 200);
    EXPECT_EQ(duplicate.body, R"({"duplicate":true})");

    // The index is read back from the disk by a new process.
    ASSERT_TRUE(service->stop());
    ASSERT_NO_FATAL_FAILURE(start_service());
    reconnect();
    duplicate = must(phone->send(again));
    EXPECT_EQ(duplicate.status, 200);
    EXPECT_EQ(duplicate.body, R"({"duplicate":true})");
    // The duplicate answers must not have left a session or a temporary file waiting for content.
    EXPECT_EQ(sessions_file(), nlohmann::json::array());
    EXPECT_TRUE(files_in(temp_folder()).empty());
}

// Stores five files, kills the process and announces them all again. A 201 is a promise that must
// hold without an orderly shutdown.
TEST_P(UploadTest, AFileAnsweredAsStoredIsStillKnownAfterTheServiceWasKilled) {
    // Past the first few files a new index entry only goes to the journal beside the index.
    std::vector<PhoneRequest> announced;
    // Size and seed both change with i, from 1000 bytes with seed 10 to 1004 bytes with seed 14,
    // so no file can pass as a duplicate of another.
    for (unsigned i = 0; i < 5; ++i) {
        std::string name = "IMG_" + std::to_string(i) + ".jpg";
        write_random_file(dir / name, 1000 + i, 10 + i);
        std::string id = start_upload(dir / name, name);
        auto stored = must(phone->send(patch(id, dir / name, 0, 1000 + i)));
        ASSERT_EQ(stored.status, 201) << stored.body;
        announced.push_back(create_upload(name, 1000 + i, hash_of(dir / name)));
    }
    std::vector<fs::path> journals;
    for (const auto& file : files_in(data() / "index")) {
        if (file.extension() == ".journal") {
            journals.push_back(file);
        }
    }
    // Makes sure a journal exists before the kill; otherwise the restart would not show that its
    // entries are read back.
    EXPECT_EQ(journals.size(), 1u);

    // stop() would let the service write its index on the way out. After a kill only what was on
    // disk already can answer for the files.
    service->kill();
    ASSERT_NO_FATAL_FAILURE(start_service());
    reconnect();
    for (const auto& again : announced) {
        auto duplicate = must(phone->send(again));
        EXPECT_EQ(duplicate.body, R"({"duplicate":true})");
    }
}

// Breaks a PATCH part way, then sends the rest from the offset the service reports and compares
// the placed file with the source.
TEST_P(UploadTest, AnInterruptedPatchResumesAtTheOffsetTheServiceTells) {
    constexpr std::size_t kSize = 3 * 1024 * 1024 + 123;
    write_random_file(dir / "VID_0002.mp4", kSize, 2);
    std::string id = start_upload(dir / "VID_0002.mp4", "VID_0002.mp4", "2022-03-04T05:06:07Z");

    // A little over a megabyte: 1,052,897 of the 3,145,851 bytes.
    const std::size_t sent = 1024 * 1024 + 4321;
    // What was received but not yet handed to the file when the stream broke may be dropped;
    // the phone goes on from whatever offset the service tells.
    std::uint64_t offset = interrupted_patch(id, dir / "VID_0002.mp4", sent);
    EXPECT_GT(offset, 0u);
    EXPECT_LE(offset, sent);
    // The temporary file bears the upload's id, and its length must equal the reported offset.
    // Otherwise the next part would leave a gap or overlap.
    EXPECT_EQ(fs::file_size(temp_folder() / id), offset);
    auto status = must(phone->send({"GET", "/uploads/" + id, {}, {}}));
    EXPECT_EQ(json_body(status), (nlohmann::json{{"offset", offset}, {"size", kSize}}));

    auto stored = must(phone->send(patch(id, dir / "VID_0002.mp4", offset, kSize - offset)));
    ASSERT_EQ(stored.status, 201) << stored.body;
    // Random bytes hold no date, so the folder follows the capture time announced for March 2022.
    fs::path placed = device_folder() / "2022" / "2022-03" / "VID_0002.mp4";
    ASSERT_TRUE(fs::exists(placed));
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of binary content, as
    // EXPECT_EQ would.
    EXPECT_TRUE(testing::read_file(placed) == testing::read_file(dir / "VID_0002.mp4"));
    EXPECT_EQ(sessions_file(), nlohmann::json::array());
}

// Here the session and the partial file must survive a crash as well: the new process has to
// report the same offset and finish the upload.
TEST_P(UploadTest, AnInterruptedUploadResumesAfterTheServiceWasKilledAndRestarted) {
    constexpr std::size_t kSize = 3 * 1024 * 1024 + 77;
    write_random_file(dir / "VID_0003.mp4", kSize, 3);
    std::string id = start_upload(dir / "VID_0003.mp4", "VID_0003.mp4", "2022-03-04T05:06:07Z");
    // The offset is taken once the broken request has ended, so the value compared after the
    // restart is no longer moving.
    std::uint64_t offset = interrupted_patch(id, dir / "VID_0003.mp4", 2 * 1024 * 1024 + 99);

    service->kill();
    ASSERT_NO_FATAL_FAILURE(start_service());
    reconnect();
    auto status = must(phone->send({"GET", "/uploads/" + id, {}, {}}));
    ASSERT_EQ(status.status, 200) << status.body;
    EXPECT_EQ(json_body(status).at("offset"), offset);

    // The hash state went with the old process: the service rebuilds it from the file.
    std::uint64_t middle = offset + (kSize - offset) / 2;
    // The rest goes in two parts, so the rebuilt hash state is also carried from one request to
    // the next. From offset 2,097,152 of 3,145,805, middle would be 2,621,478.
    auto partial = must(phone->send(patch(id, dir / "VID_0003.mp4", offset, middle - offset)));
    ASSERT_EQ(partial.status, 204) << partial.body;
    auto stored = must(phone->send(patch(id, dir / "VID_0003.mp4", middle, kSize - middle)));
    // The 201 also shows that the rebuilt hash is right, since a wrong one is refused with 422.
    ASSERT_EQ(stored.status, 201) << stored.body;
    fs::path placed = device_folder() / "2022" / "2022-03" / "VID_0003.mp4";
    EXPECT_TRUE(testing::read_file(placed) == testing::read_file(dir / "VID_0003.mp4"));
}

// Announces the hash of one file and sends another. Both are 200,000 bytes long, so the size fits
// and only the hash can give the mismatch away.
TEST_P(UploadTest, AWrongAnnouncedHashDiscardsTheUpload) {
    write_random_file(dir / "photo.jpg", 200'000, 4);
    write_random_file(dir / "other.jpg", 200'000, 5);
    auto created =
        must(phone->send(create_upload("photo.jpg", 200'000, hash_of(dir / "other.jpg"))));
    ASSERT_EQ(created.status, 201) << created.body;
    std::string id = json_body(created).at("upload_id");

    auto refused = must(phone->send(patch(id, dir / "photo.jpg", 0, 200'000)));
    EXPECT_EQ(refused.status, 422);
    EXPECT_EQ(json_body(refused).at("error"), "hash_mismatch");
    // The refused upload is gone, not kept for another try: its id is unknown from now on.
    auto status = must(phone->send({"GET", "/uploads/" + id, {}, {}}));
    EXPECT_EQ(status.status, 404);
    EXPECT_EQ(json_body(status).at("error"), "unknown_upload");
    EXPECT_TRUE(files_in(temp_folder()).empty());
    EXPECT_EQ(sessions_file(), nlohmann::json::array());
    // Nothing was placed, so not even the phone's folder was made.
    EXPECT_FALSE(fs::exists(device_folder()));
    EXPECT_EQ(must(phone->send({"GET", "/manifest", {}, {}})).body, "");
}

// curl as an outside client: the phone's certificate, no pinning, one PATCH with the file.
TEST_P(UploadTest, CurlSendsTheWholeFileInOnePatch) {
    write_random_file(dir / "curl.bin", 700'000, 6);
    std::string id = start_upload(dir / "curl.bin", "curl.bin");
    fs::path reply = dir / "curl-reply.json";
    // --data-binary sends the file unchanged but would make the request a POST, which -X PATCH
    // overrides. The reply body goes to a file, so standard output holds only the status and
    // version that -w prints.
    std::string command = "curl -sS -k --max-time 30 " +
                          std::string(GetParam() == HttpVersion::http2 ? "--http2" : "--http1.1") +
                          " --cert " + testing::shell_quoted(certificate.cert_pem) + " --key " +
                          testing::shell_quoted(certificate.key_pem) +
                          " -X PATCH -H 'upload-offset: 0' --data-binary @" +
                          testing::shell_quoted(dir / "curl.bin") + " -o " +
                          testing::shell_quoted(reply) + " -w '%{http_code} %{http_version}' " +
                          "https://127.0.0.1:" + std::to_string(service->port()) + "/uploads/" + id;
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[64] = {};
    // fgets gives null when curl printed nothing. The empty string then fails the comparison below
    // instead of being undefined.
    std::string written = std::fgets(line, sizeof line, pipe) ? line : "";
    // curl exits with 0 on an HTTP error status too, as -f is not given. This catches transport
    // failures, and the next check the status.
    ASSERT_EQ(pclose(pipe), 0) << command;
    EXPECT_EQ(written, GetParam() == HttpVersion::http2 ? "201 2" : "201 1.1");
    EXPECT_EQ(testing::read_file(reply), R"({"stored":true})");
    bool found = false;
    // No capture time was announced and the content has no date, so the test searches the phone's
    // folder instead of naming a path. A missing folder throws and fails the test.
    for (const auto& entry : fs::recursive_directory_iterator(device_folder())) {
        if (entry.path().filename() == "curl.bin") {
            found = testing::read_file(entry.path()) == testing::read_file(dir / "curl.bin");
        }
    }
    EXPECT_TRUE(found) << "curl.bin not placed below " << device_folder();
}

// Runs each test once per HTTP version, with version_name giving the suffix Http1 or Http2.
INSTANTIATE_TEST_SUITE_P(BothVersions, UploadTest,
                         ::testing::Values(HttpVersion::http1_1, HttpVersion::http2), version_name);

}  // namespace
}  // namespace marvolin::e2e
