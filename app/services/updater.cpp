/*
 * Turns a configured list of feeds into at most one newer release and, on request, into a running
 * installer. Checking goes feed by feed: fetch, parse into an offer, compare with the running
 * version. Installing takes such an offer through a fixed chain in which each step relies on the
 * one before: key and signature are decoded, the trusted comment is verified and matched to the
 * version, the file is downloaded, its digest is verified, the caller is asked, the launcher
 * starts it. Failures come back as text, and a process-wide lock admits one installation at a
 * time.
 */
#include "services/updater.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "base/json_reader.h"
#include "common/http_client.h"
#include "platform/launcher.h"
#include "platform/platform.h"
#include "services/minisign.h"
#include "sync/base64.h"

namespace quintava {
namespace {

// The text that a base64 text holds, or nothing.
std::optional<std::string> decode_text(std::string_view base64) {
  auto bytes = base64_decode(base64);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

bool version_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
         c == '-';
}

std::variant<MinisignKey, std::string> update_key(const std::string& configured) {
  if (configured.empty()) return std::string("no update key is configured");
  auto file = decode_text(configured);
  if (!file) return std::string("the update key is not valid");
  auto key = parse_minisign_key(*file);
  if (auto* error = std::get_if<std::string>(&key)) return "the update key is not valid: " + *error;
  return key;
}

// The texts are clauses that finish a notice, as in "Quintava 1.5.0 was not installed: it carries
// no signature".
std::variant<MinisignSignature, std::string> offer_signature(const UpdateOffer& offer) {
  if (offer.signature.empty()) return std::string("it carries no signature");
  auto file = decode_text(offer.signature);
  if (!file) return std::string("its signature is not valid");
  auto signature = parse_minisign_signature(*file);
  if (auto* error = std::get_if<std::string>(&signature)) return "its signature is not valid: " + *error;
  return signature;
}

UpdateCheck failed(std::string error) { return {UpdateCheck::Kind::failed, std::move(error), {}}; }

}  // namespace

// Only these four members come from the configuration; the time and size limits and the folder
// keep the defaults of UpdaterConfig.
UpdaterConfig updater_config(const AppConfig& config) {
  const UpdateSettings settings = update_settings(config);
  UpdaterConfig out;
  out.endpoints = settings.endpoints;
  out.public_key = settings.public_key;
  out.install_mode = settings.install_mode;
  out.running_version = config.identity.version;
  return out;
}

std::variant<UpdateOffer, std::string> parse_update_feed(std::string_view text) {
  nlohmann::json feed;
  if (json::parse_value(text, feed) || !feed.is_object()) return std::string("the update feed is not a JSON object");
  auto text_member = [&feed](const char* name) -> std::optional<std::string> {
    auto it = feed.find(name);
    if (it == feed.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  UpdateOffer offer;
  auto version = text_member("version");
  // An offer leaves here only with a version that parses, which check_endpoint relies on when it
  // dereferences a second parse without a test.
  if (!version || !parse_semver(*version)) return std::string("the update feed has no valid version");
  auto url = text_member("url");
  if (!url || !url_host(*url)) return std::string("the update feed has no valid http or https address");
  offer.version = std::move(*version);
  offer.url = std::move(*url);
  // A missing signature still gives an offer, which is refused at installation; a member that is
  // present but no string, null included, fails the whole feed.
  if (feed.contains("signature")) {
    auto signature = text_member("signature");
    if (!signature) return std::string("the update feed's signature is not a text");
    offer.signature = std::move(*signature);
  }
  return offer;
}

bool names_version(std::string_view trusted_comment, std::string_view version) {
  // An empty text is found at every position, so without this an empty version could count as
  // named.
  if (version.empty()) return false;
  // An occurrence that touches a version character does not end the search. With version 1.2.0,
  // the comment "1.2.0-rc 1.2.0" fails at the first place, where "-" follows, and matches at the
  // second. "11.2.0" and "1.2.0." do not match.
  for (std::size_t at = trusted_comment.find(version); at != std::string_view::npos;
       at = trusted_comment.find(version, at + 1)) {
    const std::size_t end = at + version.size();
    const bool clear_before = at == 0 || !version_char(trusted_comment[at - 1]);
    const bool clear_after = end == trusted_comment.size() || !version_char(trusted_comment[end]);
    if (clear_before && clear_after) return true;
  }
  return false;
}

std::variant<Updater, std::string> Updater::make(UpdaterConfig config) {
  if (config.public_key.empty()) return std::string(kUpdatesNotSetUp);
  if (config.endpoints.empty()) return std::string("no update feed is configured");
  auto running = parse_semver(config.running_version);
  if (!running) return "the running version " + config.running_version + " is no semantic version";
  return Updater(std::move(config), std::move(*running));
}

UpdateCheck Updater::check() const {
  UpdateCheck outcome;
  for (const auto& endpoint : config_.endpoints) {
    outcome = check_endpoint(endpoint);
    // Only a failure moves on to the next feed: one that answers "no update" settles the check,
    // even if a later feed has a newer version. When all fail, the last error is the one reported.
    if (outcome.kind != UpdateCheck::Kind::failed) break;
  }
  return outcome;
}

UpdateCheck Updater::check_endpoint(const std::string& endpoint) const {
  HttpRequest request;
  request.url = endpoint;
  config_.times.apply(request);
  request.max_body = config_.max_feed_bytes;
  const HttpResult result = http_client().send(request);
  if (!result.ok() || result.response->cut) return failed(result.error);
  const int status = result.response->status;
  if (status == 204) return {UpdateCheck::Kind::none, {}, {}};
  if (status != 200)
    return failed("the update feed answered " + std::to_string(status) + " " + std::string(reason_phrase(status)));
  auto parsed = parse_update_feed(result.response->body);
  if (auto* error = std::get_if<std::string>(&parsed)) return failed(std::move(*error));
  UpdateOffer offer = std::get<UpdateOffer>(std::move(parsed));
  // Equal or older counts as no update: running 1.4.0, a feed with 1.4.0 or 1.3.9 gives none, and
  // 1.4.1 gives an offer.
  if (semver_precedence(*parse_semver(offer.version), running_) <= 0) return {UpdateCheck::Kind::none, {}, {}};
  return {UpdateCheck::Kind::update, {}, std::move(offer)};
}

std::optional<std::string> Updater::download_and_install(
    const UpdateOffer& offer, const std::function<std::optional<std::string>()>& may_start) const {
  // Held from the download to the start, so no other installation rewrites the verified file.
  static std::mutex installing;
  // The lock is static because callers make a fresh Updater for each installation, so a member
  // would not exclude the others.
  const std::unique_lock installation(installing, std::try_to_lock);
  if (!installation) return std::string("another update is being installed");
  auto key = update_key(config_.public_key);
  if (auto* error = std::get_if<std::string>(&key)) return *error;
  auto signature = offer_signature(offer);
  if (auto* error = std::get_if<std::string>(&signature)) return *error;
  const auto& k = std::get<MinisignKey>(key);
  const auto& s = std::get<MinisignSignature>(signature);
  // The comment's text is evidence only once verified, so this comes before names_version reads
  // it.
  if (auto error = verify_trusted_comment(k, s)) return error;
  if (!names_version(s.trusted_comment, offer.version)) return "its signature is not for version " + offer.version;
  // A desktop without a launcher (the Linux desktop) could not start the installer: not downloaded.
  const auto launcher = platform::current().launcher;
  if (!launcher) return std::string(kCannotStartAnInstaller);

  auto downloaded = download_installer(offer.url, config_.folder, config_.download);
  if (auto* error = std::get_if<std::string>(&downloaded)) return *error;
  const auto& installer = std::get<DownloadedInstaller>(downloaded);
  auto refusal = verify_minisign(k, s, installer.digest);
  // Asked last, since the download can take minutes and the answer may have changed. The text is
  // returned unaltered, because install_update compares it with its own meeting refusal.
  if (!refusal && may_start) refusal = may_start();
  if (refusal) {
    // A failed removal is ignored so that the caller still gets the reason for the refusal.
    std::error_code ignored;
    std::filesystem::remove(installer.file, ignored);
    return refusal;
  }
  if (auto error = launcher->start_installer(installer.file, config_.install_mode))
    return "the installer did not start: " + *error;
  return std::nullopt;
}

}  // namespace quintava
