#pragma once
// What the update tests share: installers signed at test time with Debian's minisign tool (a real
// peer), with a key pair of the test's own made without a password in a temporary folder and
// signatures in the base64 form the update feed carries; and the maker's service on loopback with
// its feed and one installer.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "sync/base64.h"
#include "testing/loopback_server.h"
#include "testing/settings_test_support.h"

namespace quintava::update_testing {

inline std::string base64_of(const std::string& text) {
  return base64_encode(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// The text that a base64 text holds; empty when it is none.
inline std::string decode_text(const std::string& base64) {
  auto bytes = base64_decode(base64);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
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

class FakeUpdateService {
 public:
  FakeUpdateService() {
    server_.server.Get("/updates-windows.json", [this](const httplib::Request&, httplib::Response& response) {
      ++feed_requests_;
      std::lock_guard guard(lock_);
      response.status = feed_status_;
      response.set_content(feed_, "application/json");
    });
    server_.server.Get("/installer", [this](const httplib::Request&, httplib::Response& response) {
      ++downloads_;
      std::lock_guard guard(lock_);
      response.set_content(installer_, "application/octet-stream");
    });
    // A body without a length that never ends.
    server_.server.Get("/endless", [](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
        const std::string piece(4096, 'M');
        return sink.write(piece.data(), piece.size());
      });
    });
    server_.server.Get("/to-a-file", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("file:///etc/passwd");
    });
  }
  std::string url(const std::string& path) const { return server_.url(path); }
  void set_feed(std::string feed, int status = 200) {
    std::lock_guard guard(lock_);
    feed_ = std::move(feed);
    feed_status_ = status;
  }
  // A feed that offers `version` at the installer's address with `signature`.
  void offer(const std::string& version, const std::string& signature = "") {
    set_feed(R"({"version":")" + version + R"(","url":")" + url("/installer") + R"(","signature":")" + signature +
             R"("})");
  }
  void set_installer(std::string bytes) {
    std::lock_guard guard(lock_);
    installer_ = std::move(bytes);
  }
  int downloads() const { return downloads_; }
  int feed_requests() const { return feed_requests_; }

 private:
  testing::LoopbackServer server_;
  std::mutex lock_;
  std::string feed_ = "{}";
  int feed_status_ = 200;
  std::string installer_;
  std::atomic<int> downloads_{0};
  std::atomic<int> feed_requests_{0};
};

}  // namespace quintava::update_testing
