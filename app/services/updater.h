#pragma once
// The updater: reads the maker's update feed, and downloads, checks and starts a newer installer.
// The feed is one JSON object {"version": SemVer text, "url": the installer's http(s) address,
// "signature": the base64 of the installer's minisign signature file}; 204 means no update. A
// version newer than the running one (SemVer precedence) is offered. An installer starts only
// after its signature verifies against the configured public key and the signature's trusted
// comment names the offered version (so a signed older installer cannot be offered as a newer
// one); it is started from a private folder under a fixed name.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pages/config.h"
#include "services/semver.h"
#include "services/update_download.h"
#include "common/http_client.h"

namespace quintava {

// What the updater is built from: the update settings of the application configuration and the
// running version, with the limits of its requests.
struct UpdaterConfig {
  std::vector<std::string> endpoints;  // the feed addresses, tried in order
  std::string public_key;              // the minisign public-key file, base64
  std::string install_mode;
  std::string running_version;
  ExchangeLimits times{.first_byte = std::chrono::milliseconds{30'000},
                       .whole = std::chrono::milliseconds{60'000}};  // of the feed's exchange
  std::size_t max_feed_bytes = 64 << 10;
  DownloadLimits download;
  std::filesystem::path folder = updates_folder();
};

// The configuration's update settings and version.
UpdaterConfig updater_config(const AppConfig& config);

struct UpdateOffer {
  std::string version;
  std::string url;
  std::string signature;  // empty when the feed gave none
};

struct UpdateCheck {
  enum class Kind { failed, none, update } kind = Kind::failed;
  std::string error;  // when failed
  UpdateOffer offer;  // when an update
};

// The offer of one feed text, or the error text. Members besides the three are ignored.
std::variant<UpdateOffer, std::string> parse_update_feed(std::string_view text);

// Whether the trusted comment names `version`: the text occurs in it with neither side touching a
// character that a version may hold (a letter, a digit, ".", "+" or "-").
bool names_version(std::string_view trusted_comment, std::string_view version);

// Why a build without a release key has no updater.
inline constexpr std::string_view kUpdatesNotSetUp = "updates are not set up for this build";
// Why an update is not installed on a desktop that has no installer launcher.
inline constexpr std::string_view kCannotStartAnInstaller = "this system cannot start an installer";

class Updater {
 public:
  // Fails without a public key (kUpdatesNotSetUp: such a build trusts no installer), without a feed
  // address, or when the running version is no SemVer text.
  static std::variant<Updater, std::string> make(UpdaterConfig config);

  // Asks the feed (blocks).
  UpdateCheck check() const;

  // The running version as the configuration gives it.
  const std::string& running_version() const { return config_.running_version; }

  // Downloads the offered installer, checks its signature and, when `may_start` (if given) has no
  // objection at that moment, starts it through the platform's launcher (blocks). The error text,
  // or nothing when the installer runs. The signature's key and trusted comment are checked before
  // anything is downloaded; a download that is not started is removed. One installation runs at a
  // time in the process, since all of them write the one installer file: another one under way
  // refuses this one at once.
  std::optional<std::string> download_and_install(
      const UpdateOffer& offer, const std::function<std::optional<std::string>()>& may_start = {}) const;

 private:
  Updater(UpdaterConfig config, SemVer running) : config_(std::move(config)), running_(std::move(running)) {}
  UpdateCheck check_endpoint(const std::string& endpoint) const;

  UpdaterConfig config_;
  SemVer running_;
};

}  // namespace quintava
