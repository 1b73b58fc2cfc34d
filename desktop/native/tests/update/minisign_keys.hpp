// Keys and signatures made by Debian's minisign, so our verification is checked against the
// tool's own output rather than against itself.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/base64.hpp"
#include "testing/images.hpp"
#include "testing/temp_dir.hpp"

namespace marvolin::desktop::testing {

class MinisignKeys {
public:
    // A key pair without a password in DIR, named NAME.
    MinisignKeys(std::filesystem::path dir, const std::string& name)
        : pub_(dir / (name + ".pub")), key_(dir / (name + ".key")) {
        std::filesystem::create_directories(dir);
        EXPECT_TRUE(marvolin::testing::run_quietly("minisign -G -W -p " +
                                                   marvolin::testing::shell_quoted(pub_) + " -s " +
                                                   marvolin::testing::shell_quoted(key_)))
            << "minisign could not make a key";
    }

    // The form the updater settings carry: base64 of the public-key file's two lines.
    std::string settings_pubkey() const {
        const auto text = marvolin::testing::read_file(pub_);
        return base64_encode(std::vector<std::uint8_t>(text.begin(), text.end()));
    }

    // The signature text of FILE: prehashed, or the legacy whole-file form.
    std::string sign(const std::filesystem::path& file, bool legacy,
                     const std::string& trusted_comment = "timestamp:1 file:package") const {
        const auto sig = std::filesystem::path(file).concat(".minisig");
        EXPECT_TRUE(marvolin::testing::run_quietly(
            std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " +
            marvolin::testing::shell_quoted(key_) + " -m " + marvolin::testing::shell_quoted(file) +
            " -x " + marvolin::testing::shell_quoted(sig) + " -t " +
            marvolin::testing::shell_quoted(trusted_comment)))
            << "minisign could not sign";
        return marvolin::testing::read_file(sig);
    }

private:
    std::filesystem::path pub_;
    std::filesystem::path key_;
};

}  // namespace marvolin::desktop::testing
