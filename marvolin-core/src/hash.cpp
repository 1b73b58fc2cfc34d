#include "hash.hpp"

#include "platform/file.hpp"
#include "support/aligned_buffer.hpp"
#include "support/base64.hpp"

namespace marvolin {

namespace {

constexpr std::size_t read_buffer_len = 1 << 20;

// Feeds the whole current content of PATH into HASHER, one read of up to 1 MiB at a time.
Result<void> feed_file(const std::filesystem::path& path, Blake3Hasher& hasher) {
    auto opened = file::File::open(path, file::Open::read);
    if (!opened) {
        return fail(opened.error());
    }
    // Page-aligned: the kernel copies file data into it about twice as fast as into a buffer
    // that is merely 16-byte aligned.
    AlignedBuffer buffer(read_buffer_len);
    return file::read_to_end(*opened, buffer.bytes(), [&](std::span<const std::uint8_t> bytes) {
        hasher.update(bytes);
        return Result<void>{};
    });
}

}  // namespace

std::string hash_text(const Blake3Hasher::Digest& digest) {
    return base64url_encode(digest);
}

bool is_valid_hash_text(std::string_view text) {
    if (text.size() != 43) {
        return false;  // no need to decode a text of any other length
    }
    auto bytes = base64url_decode(text);
    return bytes.has_value() && bytes->size() == Blake3Hasher::digest_len;
}

Result<std::string> hash_file(const std::filesystem::path& path) {
    Blake3Hasher hasher;
    if (auto fed = feed_file(path, hasher); !fed) {
        return fail(std::move(fed.error()));
    }
    return hash_text(hasher.finalize());
}

Result<Blake3Hasher> hasher_for_file(const std::filesystem::path& path) {
    Blake3Hasher hasher;
    if (auto fed = feed_file(path, hasher); !fed) {
        return fail(std::move(fed.error()));
    }
    return hasher;
}

}  // namespace marvolin
