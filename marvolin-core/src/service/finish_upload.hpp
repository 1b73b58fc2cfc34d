// The service's side of an upload once the phone has sent every byte: the hash check, the
// placement in the target folder, the index entry, and what the shell sees of it (status,
// events, log lines).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "service/session_table.hpp"
#include "storage/placement.hpp"
#include "support/error.hpp"
#include "support/runtime.hpp"
#include "uploads.hpp"

namespace marvolin::service {

struct CoreState;

// Every announced byte is in the temporary file, synced and closed.
struct FinishedUpload {
    UploadSession session;
    std::string device;  // the phone's folder name
    std::filesystem::path temp;
    std::string received_hash;  // the hash text of the bytes received
};

struct FinishError {
    enum class Kind {
        hash_mismatch,  // the upload was discarded
        storage,        // the placement failed
        io,             // the index could not be written, or a job did not run
    };
    Kind kind = Kind::io;
    storage::StorageError storage;
    IoError io;
};

// Files the upload into the target folder, indexes it and ends its session; an upload whose
// bytes do not match the announced hash is deleted and its session ended instead. The file
// work runs on RUNTIME's blocking pool.
asio::awaitable<Result<storage::StoredFile, FinishError>> finish_upload(CoreState& state,
                                                                        Runtime& runtime,
                                                                        FinishedUpload upload);

}  // namespace marvolin::service
