/*
 * Looks up pages in an embedded table and decodes them from brotli on request. get_asset finds the
 * stream by exact path and hands it to brotli_decompress, so a missing path and a stream that does
 * not decode both reach the caller as nullopt. The table is set in the constructor and only read
 * afterwards; list_assets returns views into its data, while hashes_for_page returns a fresh copy.
 */
#include "assets/asset_provider.hpp"

#include <memory>

#include <brotli/decode.h>

namespace marvolin::desktop {

namespace {

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

// Decodes in rounds of up to 64 KiB. The decoder advances next_in and available_in itself, so they
// live outside the loop, while the output window is reset to the whole chunk each round.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream) {
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    std::size_t available_in = stream.size();
    const std::uint8_t* next_in = stream.data();
    std::uint8_t chunk[64 * 1024];
    for (;;) {
        std::size_t available_out = sizeof chunk;
        std::uint8_t* next_out = chunk;
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // next_out now points just behind the last byte written, so only the filled part of the
        // chunk is appended.
        out.insert(out.end(), chunk, next_out);
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // Bytes behind the end of the stream mean it is not the stream we stored.
                if (available_in != 0) {
                    return std::nullopt;
                }
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                continue;
            // The whole stream was handed over at the start, so a request for more input means it
            // is cut short or empty.
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            case BROTLI_DECODER_RESULT_ERROR:
                return std::nullopt;
        }
    }
}

AssetProvider::AssetProvider(EmbeddedAssetTable table) : table_(std::move(table)) {}

std::optional<std::vector<std::uint8_t>> AssetProvider::get_asset(std::string_view path) const {
    const auto it = table_.files.find(path);
    if (it == table_.files.end()) {
        return std::nullopt;
    }
    return brotli_decompress(it->second);
}

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> AssetProvider::list_assets()
    const {
    return {table_.files.begin(), table_.files.end()};
}

std::vector<PageHash> AssetProvider::hashes_for_page(std::string_view path) const {
    // A copy, so that appending the page's own hashes leaves the table's common list as it is.
    std::vector<PageHash> hashes = table_.common_hashes;
    if (const auto it = table_.page_hashes.find(path); it != table_.page_hashes.end()) {
        hashes.insert(hashes.end(), it->second.begin(), it->second.end());
    }
    return hashes;
}

}  // namespace marvolin::desktop
