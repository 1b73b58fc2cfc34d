// Image fixtures made at run time: a tiny image whose EXIF tags an independent tool writes.
#pragma once

#include <filesystem>
#include <string>

namespace marvolin::testing {

// A new image DIR/NAME.FORMAT ("jpg", "png", "webp", "heic") with the given exiftool tag
// assignments (e.g. "'-ExifIFD:DateTimeOriginal=2021:07:14 09:30:00'"); empty when the
// machine cannot make it.
std::filesystem::path make_image(const std::filesystem::path& dir, const std::string& format,
                                 const std::string& name, const std::string& tags);

// Runs a shell command quietly; whether it succeeded.
bool run_quietly(const std::string& command);

std::string shell_quoted(const std::filesystem::path& path);

}  // namespace marvolin::testing
