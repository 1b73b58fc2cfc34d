// The paired phones: who may talk to the receiving service, under which name, and into which
// folder of the target folder their files go. Kept in memory and in "paired_devices.json";
// the caller holds the device-list lock around every call.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "support/json_reader.hpp"
#include "support/json_writer.hpp"

namespace marvolin {

struct PairedDevice {
    std::string fingerprint;   // client certificate fingerprint; the phone's identity
    std::string display_name;  // as the phone sent it, trimmed
    std::string folder_name;   // folder directly under the target folder
    std::string paired_at;     // RFC 3339 UTC text; empty when the clock could not be written
    std::optional<std::string> last_seen;

    friend bool operator==(const PairedDevice&, const PairedDevice&) = default;
};

struct DeviceStore {
    std::filesystem::path path;
    std::vector<PairedDevice> devices;  // file order; new devices go last
};

// The result of recording a pairing: the stored device and, when it took over the folder of an
// older device, that device's fingerprint (its index is merged into the new one's).
struct AddedDevice {
    PairedDevice device;
    std::optional<std::string> replaced_fingerprint;
};

// A missing file gives an empty list.
Result<DeviceStore> load_devices(const std::filesystem::path& path);
Result<void> save_devices(const DeviceStore& store);

// A known fingerprint returns the stored device and writes nothing. A new one replaces the
// first device whose folder name equals its own ignoring ASCII case, and keeps that folder
// name as stored. On a failed save the change stays in memory.
Result<AddedDevice> add_paired_device(DeviceStore& store, std::string_view fingerprint,
                                      std::string_view display_name,
                                      std::chrono::system_clock::time_point now);

const PairedDevice* find_device(const DeviceStore& store, std::string_view fingerprint);
// The device whose folder name is the one DISPLAY_NAME would get, ignoring ASCII case.
const PairedDevice* find_device_by_folder(const DeviceStore& store, std::string_view display_name);

// Writes at most once an hour per phone: a last_seen less than 3600 s before NOW (or in the
// future) is left alone.
Result<void> touch_last_seen(DeviceStore& store, std::string_view fingerprint,
                             std::chrono::system_clock::time_point now);

// False, and nothing written, when no device has the fingerprint.
Result<bool> remove_paired_device(DeviceStore& store, std::string_view fingerprint);

}  // namespace marvolin

template <>
struct marvolin::json::Decode<marvolin::PairedDevice> {
    static Parsed<PairedDevice> from(const Value& v);
};

template <>
struct marvolin::json::Encode<marvolin::PairedDevice> {
    static Result<void> into(const PairedDevice& device, Json& out);
};
