// The strict JSON reader through every record the service reads: the request bodies of an
// upload announcement and of pairing, the pairing payload, and each state file. The first
// byte picks the record, the rest is the text.
//
// Whatever the reader accepts must be savable and read back as the same record: a request
// that reads but cannot be written leaves its state file unsavable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "config.hpp"
#include "devices.hpp"
#include "index.hpp"
#include "pairing.hpp"
#include "server/handlers/upload_sessions.hpp"
#include "storage/names.hpp"
#include "support/json_reader.hpp"
#include "support/json_writer.hpp"
#include "uploads.hpp"

namespace {

using namespace marvolin;
using fuzz::check;

template <class T>
void round_trip(const T& record) {
    auto value = json::to_json(record);
    check(value.has_value(), "an accepted record cannot be encoded");
    auto text = json::write(*value, json::Style::compact);
    check(text.has_value(), "an accepted record cannot be written");
    auto again = json::read<T>(*text);
    check(again.has_value(), "a written record cannot be read back");
    check(*again == record, "a written record reads back different");
}

void config(std::string_view text) {
    auto read = read_config(text);
    if (!read) {
        return;
    }
    auto written = config_json(*read);
    check(written.has_value(), "accepted settings cannot be written");
    auto again = read_config(*written);
    check(again && *again == *read, "written settings read back different");
}

// An announcement becomes a session in "sessions.json".
void upload_request(std::string_view text) {
    auto read = server::parse_upload_request(text);
    if (!read) {
        return;
    }
    round_trip(std::vector<UploadSession>{
        UploadSession{"0123456789abcdef0123456789abcdef", "fingerprint", *read, 1, 2}});
}

// A pairing request becomes a device in "paired_devices.json".
void pair_request(std::string_view text) {
    auto read = json::read<PairRequest>(text);
    if (!read) {
        return;
    }
    round_trip(std::vector<PairedDevice>{PairedDevice{"fingerprint", read->device_name,
                                                      device_folder_name(read->device_name),
                                                      read->token, std::nullopt}});
}

template <class T>
void state_file(std::string_view text) {
    if (auto read = json::read<T>(text)) {
        round_trip(*read);
    }
}

void index_file(std::string_view text) {
    auto read = json::read<DeviceIndex>(text);
    if (!read) {
        return;
    }
    round_trip(read->entries);
}

void pairing_payload(std::string_view text) {
    auto read = json::read<PairingPayload>(text);
    if (!read) {
        return;
    }
    auto again = json::read<PairingPayload>(pairing_payload_json(*read));
    check(again && *again == *read, "a written pairing payload reads back different");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    std::string_view text = fuzz::as_text(data + 1, size - 1);
    switch (data[0] % 8) {
        case 0:
            upload_request(text);
            break;
        case 1:
            pair_request(text);
            break;
        case 2:
            config(text);
            break;
        case 3:
            state_file<std::vector<PairedDevice>>(text);
            break;
        case 4:
            state_file<std::vector<UploadSession>>(text);
            break;
        case 5:
            index_file(text);
            break;
        case 6:
            state_file<IndexEntry>(text);  // one journal line
            break;
        case 7:
            pairing_payload(text);
            break;
    }
    return 0;
}
