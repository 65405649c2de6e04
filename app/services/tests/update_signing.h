#pragma once
// Installers signed at test time with Debian's minisign tool (a real peer): a key pair of the
// test's own, made without a password in a temporary folder, and signatures in the base64 form
// the update feed carries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sync/base64.h"
#include "testing/settings_test_support.h"

namespace quintava::update_testing {

inline std::string base64_of(const std::string& text) {
  return base64_encode(std::vector<std::uint8_t>(text.begin(), text.end()));
}

class MinisignKeyPair {
 public:
  MinisignKeyPair() {
    const std::string command = "minisign -G -W -p '" + (folder_.path() / "key.pub").string() + "' -s '" +
                                (folder_.path() / "key.sec").string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "minisign could not make a key pair";
  }

  // The public-key file as the configuration holds it (base64).
  std::string public_key() const { return base64_of(testing_support::read_file(folder_.path() / "key.pub")); }

  // The signature file of `content` with `trusted_comment`, in base64.
  std::string sign(const std::string& content, const std::string& trusted_comment) const {
    const auto file = folder_.path() / "signed";
    const auto signature = folder_.path() / "signed.minisig";
    testing_support::write_file(file, content);
    const std::string command = "minisign -S -s '" + (folder_.path() / "key.sec").string() + "' -m '" +
                                file.string() + "' -x '" + signature.string() + "' -t '" + trusted_comment +
                                "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "minisign could not sign";
    return base64_of(testing_support::read_file(signature));
  }

 private:
  testing_support::TempDir folder_;
};

}  // namespace quintava::update_testing
