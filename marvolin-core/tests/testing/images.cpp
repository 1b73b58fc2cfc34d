#include "testing/images.hpp"

#include <cstdlib>

namespace marvolin::testing {

namespace fs = std::filesystem;

namespace {

const fs::path kFlattenHeic =
    fs::path(MARVOLIN_SOURCE_DIR) / "marvolin-core/tests/storage/fixtures/heic_flat_iloc.py";

}  // namespace

bool run_quietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string shell_quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

fs::path make_image(const fs::path& dir, const std::string& format, const std::string& name,
                    const std::string& tags) {
    const fs::path base = dir / ("base." + format);
    if (!fs::exists(base) &&
        !run_quietly("convert -size 8x8 xc:red -strip " + shell_quoted(base))) {
        return {};
    }
    const fs::path file = dir / (name + "." + format);
    fs::copy_file(base, file, fs::copy_options::overwrite_existing);
    if (!tags.empty() &&
        !run_quietly("exiftool -q -n -overwrite_original " + tags + " " + shell_quoted(file))) {
        return {};
    }
    // The PC-side HEIF encoder lays items out with base offsets, which the EXIF library of
    // this release does not follow; phones write plain offsets.
    if (format == "heic" &&
        !run_quietly("/usr/bin/python3 " + shell_quoted(kFlattenHeic) + " " + shell_quoted(file))) {
        return {};
    }
    return file;
}

}  // namespace marvolin::testing
