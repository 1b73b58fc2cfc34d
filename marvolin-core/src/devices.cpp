/*
 * Keeps the list of paired devices in memory and writes the whole list back to its file after a
 * change. load_devices builds the store that the other functions take; adding, touching and
 * removing alter its vector first and then call save_devices. A device is identified by its exact
 * fingerprint, while folder names are compared without regard to ASCII case, because a new device
 * may take over an older one's folder. Calls that change nothing skip the write.
 */
#include "devices.hpp"

#include <algorithm>

#include "storage/names.hpp"
#include "support/atomic_file.hpp"
#include "support/state_file.hpp"
#include "support/time.hpp"
#include "support/unicode.hpp"

namespace marvolin {

namespace json {

namespace {

// The entries of "paired_devices.json", read and written in this order.
const std::vector<Field<PairedDevice>>& device_fields() {
    // Built on the first call and then shared by the decoder and the encoder, so both use the same
    // names.
    static const std::vector<Field<PairedDevice>> fields = {
        required("fingerprint", &PairedDevice::fingerprint),
        required("display_name", &PairedDevice::display_name),
        required("folder_name", &PairedDevice::folder_name),
        required("paired_at", &PairedDevice::paired_at),
        defaulted("last_seen", &PairedDevice::last_seen),
    };
    return fields;
}

}  // namespace

Parsed<PairedDevice> Decode<PairedDevice>::from(const Value& v) {
    return read_record<PairedDevice>(v, "PairedDevice", device_fields());
}

Result<void> Encode<PairedDevice>::into(const PairedDevice& device, Json& out) {
    return write_record(device, device_fields(), out);
}

}  // namespace json

namespace {

// Limits how often touch_last_seen rewrites the file for a device that keeps connecting.
constexpr auto kLastSeenInterval = std::chrono::seconds(3600);

using DeviceList = std::vector<PairedDevice>;

DeviceList::const_iterator find_by_fingerprint(const DeviceList& devices,
                                               std::string_view fingerprint) {
    return std::find_if(devices.begin(), devices.end(),
                        [&](const PairedDevice& d) { return d.fingerprint == fingerprint; });
}

// Only ASCII letters are folded: names that differ in the case of other letters count as different
// folders.
DeviceList::const_iterator find_by_folder_name(const DeviceList& devices,
                                               std::string_view folder_name) {
    return std::find_if(devices.begin(), devices.end(), [&](const PairedDevice& d) {
        return equal_ignoring_ascii_case(d.folder_name, folder_name);
    });
}

// True when the instant of LAST_SEEN lies less than an hour before NOW, or after it.
bool seen_recently(const Rfc3339Time& last_seen, std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    // Rounds down, not toward zero, so the fraction is not negative even for times before 1970.
    auto now_seconds = floor<seconds>(now);
    auto now_fraction = duration_cast<nanoseconds>(now - now_seconds);
    // Whole seconds first, so that a year far from now cannot overflow the nanosecond count.
    auto whole = now_seconds.time_since_epoch() - last_seen.utc_seconds.time_since_epoch();
    // The two fractions can shift the difference by less than a second, so outside 3599 to 3601
    // whole seconds the answer is already settled. A time after now gives a negative difference
    // and counts as recent.
    if (whole < kLastSeenInterval - seconds(1)) {
        return true;
    }
    if (whole > kLastSeenInterval + seconds(1)) {
        return false;
    }
    // For 10:00:00.9 and 11:00:00.2, whole is 3600, and 3600 + 0.2 - 0.9 = 3599.3 seconds, which
    // is still under the hour.
    return duration_cast<nanoseconds>(whole) + now_fraction - last_seen.fraction <
           kLastSeenInterval;
}

}  // namespace

// A missing file gives an empty list. Other read failures are returned as errors, so a damaged
// file is not taken for an empty one and then overwritten.
Result<DeviceStore> load_devices(const std::filesystem::path& path) {
    auto devices = read_json_file<std::vector<PairedDevice>>(path);
    if (!devices) {
        return fail(devices.error());
    }
    return DeviceStore{path, devices->value_or(std::vector<PairedDevice>{})};
}

Result<void> save_devices(const DeviceStore& store) {
    auto list = json::to_json(store.devices);
    if (!list) {
        return fail(list.error());
    }
    return save_state_file(store.path, *list, json::Style::pretty);
}

Result<AddedDevice> add_paired_device(DeviceStore& store, std::string_view fingerprint,
                                      std::string_view display_name,
                                      std::chrono::system_clock::time_point now) {
    // A known fingerprint returns the stored entry unchanged: the new display name and time are
    // ignored and nothing is saved.
    if (const PairedDevice* known = find_device(store, fingerprint)) {
        return AddedDevice{*known, std::nullopt};
    }
    std::string folder_name = device_folder_name(display_name);
    std::optional<std::string> replaced;
    // If the new name comes out as "phone" and "Phone" is stored, the new entry keeps "Phone" and
    // replaced reports the older fingerprint.
    auto older = find_by_folder_name(store.devices, folder_name);
    if (older != store.devices.end()) {
        // The new phone keeps the folder exactly as it is named on the disk.
        folder_name = older->folder_name;
        replaced = older->fingerprint;
    }
    PairedDevice device{
        .fingerprint = std::string(fingerprint),
        .display_name = std::string(trim_white_space(display_name)),
        .folder_name = std::move(folder_name),
        .paired_at = format_rfc3339_utc(now).value_or(std::string{}),
        .last_seen = std::nullopt,
    };
    // Checked before the list is touched, so a device that cannot be stored does not cost the
    // older one its entry.
    if (auto storable = check_storable(device); !storable) {
        return fail(storable.error());
    }
    // Erasing invalidates older, so its folder name and fingerprint were copied out above.
    if (older != store.devices.end()) {
        store.devices.erase(older);
    }
    store.devices.push_back(device);
    if (auto saved = save_devices(store); !saved) {
        return fail(saved.error());
    }
    return AddedDevice{std::move(device), std::move(replaced)};
}

// The pointer leads into the store's vector; adding or removing a device can invalidate it.
const PairedDevice* find_device(const DeviceStore& store, std::string_view fingerprint) {
    auto it = find_by_fingerprint(store.devices, fingerprint);
    return it == store.devices.end() ? nullptr : &*it;
}

// Takes a display name and derives the folder name just as add_paired_device does, so it finds the
// entry that a new device of that name would replace.
const PairedDevice* find_device_by_folder(const DeviceStore& store, std::string_view display_name) {
    auto it = find_by_folder_name(store.devices, device_folder_name(display_name));
    return it == store.devices.end() ? nullptr : &*it;
}

// An unknown fingerprint is no error and writes nothing.
Result<void> touch_last_seen(DeviceStore& store, std::string_view fingerprint,
                             std::chrono::system_clock::time_point now) {
    auto found = find_by_fingerprint(store.devices, fingerprint);
    if (found == store.devices.end()) {
        return {};
    }
    // The search yields a const iterator; its offset gives a writable one at the same place.
    auto device = store.devices.begin() + (found - store.devices.cbegin());
    // A missing or unparsable time counts as old and is replaced. After a stamp at 10:00:00, a
    // call at 10:40 writes nothing and one at 11:00:00 writes.
    if (device->last_seen) {
        auto last = parse_rfc3339(*device->last_seen);
        if (last && seen_recently(*last, now)) {
            return {};
        }
    }
    device->last_seen = format_rfc3339_utc(now);
    return save_devices(store);
}

// True when an entry was removed and the shorter list saved, false when none matched. Should a
// loaded file repeat a fingerprint, all its entries go.
Result<bool> remove_paired_device(DeviceStore& store, std::string_view fingerprint) {
    auto removed = std::erase_if(
        store.devices, [&](const PairedDevice& d) { return d.fingerprint == fingerprint; });
    if (removed == 0) {
        return false;
    }
    if (auto saved = save_devices(store); !saved) {
        return fail(saved.error());
    }
    return true;
}

}  // namespace marvolin
