/*
 * Checks the update path from its parts to the whole: version grammar and order, feed parsing,
 * minisign verification and the build's own key, then check() and download_and_install() against a
 * service on loopback. Keys and signatures come from the real minisign tool while the tests run,
 * so that tool must be installed. The UpdaterTest fixture puts a recording launcher into the
 * process-wide platform, so a started installer becomes a record of its path, mode and bytes. A
 * refusal is judged by its text and by what it left behind: the download count, the update folder
 * and the list of launches.
 */
#include "services/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <thread>
#include <utility>

#include "platform/platform.h"
#include "platform/virtual/recording_launcher.h"
#include "services/minisign.h"
#include "update_testing.h"

namespace quintava {
namespace {

using update_testing::base64_of;
using update_testing::FakeUpdateService;
using update_testing::MinisignKeyPair;

TEST(SemVerTest, ParsesOnlyTheGrammarAndOrdersByPrecedence) {
  for (std::string good : {"0.10.0", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x.7.z.92",
                           "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85", "1.0.0-x-y-z.--"})
    EXPECT_TRUE(parse_semver(good)) << good;
  // The near misses matter most: a leading zero in a core number or a numeric pre-release part, an
  // empty part between dots, and 18446744073709551616, which is 2^64 and so one more than an
  // unsigned 64-bit number holds. The last one starts as a valid version, so the parser has to
  // consume the whole text.
  for (std::string bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "1.0.0-", "1.0.0-01", "1.0.0-a..b",
                          "1.0.0+", "1.0.0+a_b", "v1.0.0", " 1.0.0", "1.0.0-ä", "18446744073709551616.0.0",
                          "1.0.0/../../x"})
    EXPECT_FALSE(parse_semver(bad)) << bad;

  // Only neighbours are compared, so a new entry must go in at its exact place. The pairs beta.2 <
  // beta.11 and 1.9.0 < 1.10.0 would fail if numbers were compared as text, and rc.1 < 1.0.0 puts
  // a pre-release before its release.
  const std::vector<std::string> ascending{"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.9.0",
                                           "1.10.0", "2.0.0"};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i)
    EXPECT_TRUE(semver_precedence(*parse_semver(ascending[i]), *parse_semver(ascending[i + 1])) < 0)
        << ascending[i] << " < " << ascending[i + 1];
  // Build metadata has no part in the order: two versions that differ only after the plus sign are
  // equal, which is why a rebuild of the running version is not offered as an update.
  EXPECT_TRUE(semver_precedence(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")) == 0);
}

TEST(UpdateFeedTest, ReadsTheOfferAndRefusesWhatIsNotOne) {
  auto offer = std::get<UpdateOffer>(
      parse_update_feed(R"({"version":"0.11.0","url":"https://x.example/a.exe","signature":"c2ln","notes":"n"})"));
  EXPECT_EQ(offer.version, "0.11.0");
  EXPECT_EQ(offer.url, "https://x.example/a.exe");
  EXPECT_EQ(offer.signature, "c2ln");
  // A feed without a signature still parses, with an empty one. The refusal comes later, in
  // download_and_install(), so that a check can report the version.
  EXPECT_EQ(std::get<UpdateOffer>(parse_update_feed(R"({"version":"0.11.0","url":"http://x/a"})")).signature, "");
  // A signature of the wrong type spoils the whole offer instead of counting as a missing one. The
  // version must parse as a semantic version here too, so "0.11" and a text with path parts are
  // refused before anything else uses them.
  for (std::string bad : {"", "[]", "{", R"({"url":"https://x/a"})", R"({"version":"0.11","url":"https://x/a"})",
                          R"({"version":"../../0.11.0","url":"https://x/a"})",
                          R"({"version":"0.11.0","url":"file:///etc/passwd"})", R"({"version":"0.11.0"})",
                          R"({"version":"0.11.0","url":"https://x/a","signature":7})"})
    EXPECT_TRUE(std::holds_alternative<std::string>(parse_update_feed(bad))) << bad;
}

TEST(UpdateFeedTest, ATrustedCommentNamesAVersionOnlyAsAWholeWord) {
  struct Case {
    std::string comment;
    bool names;
  };
  // A match counts only when the characters around it cannot belong to a longer version: in
  // 10.11.0 a digit comes before it, and in the others a digit, dot, hyphen or plus follows.
  // Underscores, blanks, tabs and the ends of the text do separate words, as the file name in the
  // second case needs.
  const Case cases[] = {
      {"Quintava 0.11.0", true},
      {"timestamp:1700000000\tfile:Quintava_0.11.0_x64-setup.exe\thashed", true},
      {"0.11.0", true},
      {"Quintava 10.11.0", false},
      {"Quintava 0.11.0-beta", false},
      {"Quintava 0.11.01", false},
      {"Quintava 0.11.0.1", false},
      {"Quintava 0.11.0+build", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(names_version(c.comment, "0.11.0"), c.names) << c.comment;
}

// Each failing case below changes one input and keeps the others right, so the expected message
// shows which step of the verification refused it.
TEST(MinisignTest, VerifiesTheToolsSignaturesAndNothingElse) {
  MinisignKeyPair key_pair, other_pair;
  const std::string content = "installer bytes";
  auto decode = [](const std::string& b64) {
    auto bytes = *base64_decode(b64);
    return std::string(bytes.begin(), bytes.end());
  };
  // The text is hashed in two pieces, 3 and 12 bytes for "installer bytes", so that the hash must
  // give the tool's result whatever the cut, as a download arriving in parts needs. The text must
  // have at least 3 characters, or substr(3) throws.
  auto digest_of = [](const std::string& text) {
    Blake2b512 hash;
    hash.update(text.substr(0, 3));
    hash.update(text.substr(3));
    return hash.finish();
  };
  const auto key = std::get<MinisignKey>(parse_minisign_key(decode(key_pair.public_key())));
  const std::string signature_file = decode(key_pair.sign(content, "Quintava 0.11.0"));
  const auto signature = std::get<MinisignSignature>(parse_minisign_signature(signature_file));
  EXPECT_EQ(signature.trusted_comment, "Quintava 0.11.0");
  EXPECT_EQ(verify_minisign(key, signature, digest_of(content)), std::nullopt);

  EXPECT_EQ(verify_minisign(key, signature, digest_of(content + "!")), "its signature does not match the download");
  const auto other = std::get<MinisignKey>(parse_minisign_key(decode(other_pair.public_key())));
  EXPECT_EQ(verify_minisign(other, signature, digest_of(content)), "it is signed with another key");
  // This key has the other pair's key material under the right id. It passes the comparison of
  // ids, so only the signature check itself can refuse it.
  MinisignKey same_id = other;
  same_id.id = key.id;
  EXPECT_TRUE(verify_minisign(same_id, signature, digest_of(content)));
  // The digest is still the right one, so the signature over the file holds. The comment has a
  // signature of its own, and without that check an old installer could be passed off as version
  // 9.0.0.
  MinisignSignature edited = signature;
  edited.trusted_comment = "Quintava 9.0.0";
  EXPECT_EQ(verify_minisign(key, edited, digest_of(content)),
            "its signature's trusted comment is not signed by the update key");

  // Each "\n" becomes "\r\n", so a signature file that went through a Windows editor must still
  // parse.
  std::string crlf;
  for (char c : signature_file) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(std::holds_alternative<MinisignSignature>(parse_minisign_signature(crlf)));
  const std::string bad_files[] = {"", signature_file.substr(0, signature_file.find("trusted comment")),
                                   "untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n"};
  for (const auto& bad : bad_files)
    EXPECT_TRUE(std::holds_alternative<std::string>(parse_minisign_signature(bad))) << bad;
  // A signature file has comment and base64 lines as a key file does, but it must not be taken for
  // a key.
  EXPECT_TRUE(std::holds_alternative<std::string>(parse_minisign_key(signature_file)));
}

// The program trusts the release key of its build's setting, never the test key whose private half
// was published with the sources (earlier builds' default); a build without a key has no updater.
TEST(ProgramUpdaterTest, TrustsOnlyTheReleaseKeyOfTheBuild) {
  const UpdaterConfig config = updater_config(app_config());
  EXPECT_NE(config.public_key,
            "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEY5OTE2MDU0Mjk5ODc1NDMKUldSRGRaZ3BWR0NSK2VSRjNvdWEwOGRPKzl5TzAyNyszQmhiNUJJRUJ3SXBRdVY2Mk93U3hzM3YK");
  auto program = Updater::make(config);
  // The result depends on the setting this build was made with, so one run takes just one of the
  // two branches.
  if (config.public_key.empty()) {
    ASSERT_TRUE(std::holds_alternative<std::string>(program));
    EXPECT_EQ(std::get<std::string>(program), kUpdatesNotSetUp);
  } else {
    // make() accepts a key it cannot parse, and the fault would first show up in
    // download_and_install(). Parsing the setting here finds a mistyped key when the tests run.
    EXPECT_TRUE(std::holds_alternative<MinisignKey>(parse_minisign_key(update_testing::decode_text(config.public_key))));
  }
}

// Gives each test its own folder, key pair, service and launcher. The tests build an updater from
// config(), often after changing one field, and hand it an offer() for the service's installer.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The platform is shared by the whole process, so the launcher found here has to be put back
    // in TearDown(), or later tests would go on recording into this fixture's one.
    saved_launcher_ = platform::current().launcher;
    platform::current().launcher = launcher_;
    service_.set_installer(installer_);
  }
  void TearDown() override { platform::current().launcher = saved_launcher_; }

  // A fresh value at each call, so a test can change its copy without touching the next one. The
  // folder lies two levels below the temporary one and is not created here: the updater has to
  // make it.
  UpdaterConfig config() const {
    UpdaterConfig config;
    config.endpoints = {service_.url("/updates-windows.json")};
    config.public_key = key_pair_.public_key();
    config.install_mode = "passive";
    config.running_version = "0.10.0";
    config.folder = root_.path() / "data" / "updates";
    return config;
  }
  // Only for configurations that make() accepts: on a refusal the variant holds a text and
  // std::get throws. Tests of a refusal call Updater::make() themselves.
  Updater updater(UpdaterConfig c) const { return std::get<Updater>(Updater::make(std::move(c))); }
  UpdateOffer offer(const std::string& version, const std::string& signature) const {
    return {version, service_.url("/installer"), signature};
  }

  const std::string installer_ = "MZ the new installer";
  testing_support::TempDir root_;
  MinisignKeyPair key_pair_;
  FakeUpdateService service_;
  std::shared_ptr<platform::RecordingLauncher> launcher_ = std::make_shared<platform::RecordingLauncher>();
  std::shared_ptr<platform::Launcher> saved_launcher_;
};

TEST_F(UpdaterTest, TheCheckOffersOnlyANewerVersion) {
  struct Case {
    std::string feed;
    int status;
    UpdateCheck::Kind kind;
  };
  const std::string url = service_.url("/installer");
  // The running version is 0.10.0. A pre-release of 0.11.0 is newer, while other build metadata
  // makes it equal and 0.10.0-rc.9 comes before it. Status 204 with no body means there is nothing
  // to offer, which is not a failure.
  const Case cases[] = {
      {R"({"version":"0.11.0-rc.1","url":")" + url + R"("})", 200, UpdateCheck::Kind::update},
      {R"({"version":"0.10.0+other-build","url":")" + url + R"("})", 200, UpdateCheck::Kind::none},
      {R"({"version":"0.10.0-rc.9","url":")" + url + R"("})", 200, UpdateCheck::Kind::none},
      {R"({"version":"0.9.99","url":")" + url + R"("})", 200, UpdateCheck::Kind::none},
      {"", 204, UpdateCheck::Kind::none},
      {"not json", 200, UpdateCheck::Kind::failed},
      {"{}", 500, UpdateCheck::Kind::failed},
  };
  for (const auto& c : cases) {
    service_.set_feed(c.feed, c.status);
    const UpdateCheck check = updater(config()).check();
    EXPECT_EQ(check.kind, c.kind) << c.feed << " " << check.error;
    if (c.kind == UpdateCheck::Kind::update) {
      EXPECT_EQ(check.offer.version, "0.11.0-rc.1");
    }
  }
  service_.set_feed("{}", 500);
  EXPECT_EQ(updater(config()).check().error, "the update feed answered 500 Internal Server Error");
  UpdaterConfig small = config();
  small.max_feed_bytes = 8;  // a feed past its cap is not read
  service_.set_feed(cases[0].feed, 200);
  // The message names the cap and not the feed's length, as reading stops once the 8 bytes are
  // exceeded.
  EXPECT_EQ(updater(small).check().error, "the reply is longer than 8 bytes");

  // Nothing listens on the port, so the connection itself fails. That must come back as a failed
  // check, not as "no update".
  UpdaterConfig unreachable = config();
  unreachable.endpoints = {"http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/updates-windows.json"};
  EXPECT_EQ(updater(unreachable).check().kind, UpdateCheck::Kind::failed);
  // Without an endpoint there is nothing to ask, so make() already refuses and no check can run.
  UpdaterConfig no_feed = config();
  no_feed.endpoints.clear();
  EXPECT_TRUE(std::holds_alternative<std::string>(Updater::make(no_feed)));
}

TEST_F(UpdaterTest, AVerifiedInstallerStartsFromThePrivateFolder) {
  // The trusted comment must name the offered version, here 0.11.0, or the installer would be
  // refused before the download.
  const std::string signature = key_pair_.sign(installer_, "Quintava 0.11.0");
  const auto result = updater(config()).download_and_install(offer("0.11.0", signature));
  ASSERT_EQ(result, std::nullopt);
  const auto launches = launcher_->launches();
  ASSERT_EQ(launches.size(), 1u);
  // The file name is fixed and takes nothing from the offer, so a version or address from the feed
  // cannot choose where the bytes are written.
  EXPECT_EQ(launches[0].file, root_.path() / "data" / "updates" / "Quintava-setup.exe");
  EXPECT_EQ(launches[0].install_mode, "passive");
  EXPECT_EQ(launches[0].content, installer_);
  // lstat does not follow a link, so the mode read is that of the folder itself. The mask 0777
  // leaves the permission bits, and 0700 means that only the user can list, enter or change it.
  struct stat folder {};
  ASSERT_EQ(::lstat(launches[0].file.parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

TEST_F(UpdaterTest, NoUnsignedOrMisSignedInstallerEverStarts) {
  MinisignKeyPair other;
  const std::string good = key_pair_.sign(installer_, "Quintava 0.11.0");
  struct Case {
    std::string name;
    std::string public_key;
    UpdateOffer offer;
    std::string served;
    std::string error;
    bool downloaded;
  };
  // Whatever can be judged from the key, the signature and its comment is refused without a
  // download. Only the tampered file has to be fetched first, as its digest is known only once the
  // bytes are there.
  const Case cases[] = {
      {"a key that is none", base64_of("untrusted comment: x\nRWQ=\n"), offer("0.11.0", good), installer_,
       "the update key is not valid: not a minisign public key", false},
      {"no signature", key_pair_.public_key(), offer("0.11.0", ""), installer_, "it carries no signature", false},
      {"a signature that is none", key_pair_.public_key(), offer("0.11.0", base64_of("hello")), installer_,
       "its signature is not valid: not a minisign signature", false},
      {"another key", key_pair_.public_key(), offer("0.11.0", other.sign(installer_, "Quintava 0.11.0")), installer_,
       "it is signed with another key", false},
      {"the comment names another version", key_pair_.public_key(),
       offer("0.12.0", key_pair_.sign(installer_, "Quintava 0.11.0")), installer_,
       "its signature is not for version 0.12.0", false},
      {"a tampered file", key_pair_.public_key(), offer("0.11.0", good), installer_ + " and a payload", 
       "its signature does not match the download", true},
  };
  // Without a key there is no updater at all.
  UpdaterConfig keyless = config();
  keyless.public_key.clear();
  auto none = Updater::make(keyless);
  ASSERT_TRUE(std::holds_alternative<std::string>(none));
  EXPECT_EQ(std::get<std::string>(none), kUpdatesNotSetUp);
  for (const auto& c : cases) {
    service_.set_installer(c.served);
    UpdaterConfig cfg = config();
    // The case's key replaces the fixture's one, so the first case can hand in a text that is
    // valid base64 but no key.
    cfg.public_key = c.public_key;
    // The counter runs on over the cases, so only its growth tells whether this case fetched the
    // installer.
    const int before = service_.downloads();
    EXPECT_EQ(updater(cfg).download_and_install(c.offer), c.error) << c.name;
    EXPECT_EQ(service_.downloads() - before, c.downloaded ? 1 : 0) << c.name;
    // The tampered bytes did arrive, so this also proves that a download failing its check does
    // not stay behind under the installer's name.
    EXPECT_FALSE(std::filesystem::exists(cfg.folder / "Quintava-setup.exe")) << c.name;
  }
  EXPECT_TRUE(launcher_->launches().empty());
}

// A launcher that runs `during` the first time it is asked to start an installer, before it looks
// at the file.
class InterruptedLauncher final : public platform::Launcher {
 public:
  std::function<void()> during;
  platform::RecordingLauncher recorded;
  std::optional<std::string> start_installer(const std::filesystem::path& file, std::string_view mode) override {
    // The callback is taken out of the member before it runs. A start made from inside it, or any
    // later one, finds it empty and goes straight to the recorder, so it cannot call itself
    // without end.
    if (auto run = std::exchange(during, nullptr)) run();
    return recorded.start_installer(file, mode);
  }
};

// Every installation writes the one installer file: a second one between the first one's check and
// its start would put other bytes under the verified name.
TEST_F(UpdaterTest, ASecondInstallationWhileOneRunsIsRefusedAndTheVerifiedBytesStart) {
  auto launcher = std::make_shared<InterruptedLauncher>();
  // Takes the place of the launcher set in SetUp(). TearDown() still restores the one saved before
  // both.
  platform::current().launcher = launcher;
  const UpdateOffer good = offer("0.11.0", key_pair_.sign(installer_, "Quintava 0.11.0"));
  std::optional<std::string> second;
  // Runs while the first installation is inside the launcher: its file is verified and written but
  // not yet recorded. The service now serves other bytes, so a second download that got through
  // would show up in the recorded content.
  launcher->during = [&] {
    service_.set_installer("MZ other bytes");
    // The second attempt runs on a thread of its own, as another caller would, and the join lets
    // it finish before the first goes on. It also makes reading `second` afterwards free of a data
    // race.
    std::thread([&] { second = updater(config()).download_and_install(good); }).join();
  };
  EXPECT_EQ(updater(config()).download_and_install(good), std::nullopt);
  EXPECT_EQ(second, "another update is being installed");
  const auto launches = launcher->recorded.launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].content, installer_);
  // The one download belongs to the first installation: the second was refused before it fetched
  // anything.
  EXPECT_EQ(service_.downloads(), 1);

  // Once it is over, the next installation runs.
  service_.set_installer(installer_);
  // Proves that the first installation gave up its claim when it ended. `during` is empty by now,
  // so this start is simply recorded.
  EXPECT_EQ(updater(config()).download_and_install(good), std::nullopt);
}

TEST_F(UpdaterTest, ADownloadBeyondTheCapOrFromNowhereIsRefused) {
  const std::string signature = key_pair_.sign(installer_, "Quintava 0.11.0");
  UpdaterConfig small = config();
  // The installer has 20 bytes and the cap is 19, so one byte too many is enough for a refusal.
  small.download.max_bytes = installer_.size() - 1;
  EXPECT_EQ(updater(small).download_and_install(offer("0.11.0", signature)), "the installer is larger than the limit");
  UpdateOffer endless = offer("0.11.0", signature);
  endless.url = service_.url("/endless");
  // The cap is now 1,048,576 bytes. The endless body comes in pieces of 4,096, so 256 pieces fill
  // it exactly and the next one goes over. Without the count this download would not end.
  small.download.max_bytes = 1 << 20;  // no length is announced: the bytes are counted
  EXPECT_EQ(updater(small).download_and_install(endless), "the installer is larger than the limit");

  UpdateOffer nowhere = offer("0.11.0", signature);
  nowhere.url = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/installer";
  UpdateOffer to_a_file = offer("0.11.0", signature);
  to_a_file.url = service_.url("/to-a-file");  // a redirect leaves http and https
  // The two fail for different reasons, a refused connection and a redirect to a file address, so
  // only the common start of the message is compared.
  for (const auto& refused : {nowhere, to_a_file}) {
    const auto error = updater(config()).download_and_install(refused);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->starts_with("the download failed: ")) << *error;
  }
  // Covers the four refusals above at once, as they share this folder.
  EXPECT_FALSE(std::filesystem::exists(config().folder / "Quintava-setup.exe"));
  EXPECT_TRUE(launcher_->launches().empty());
}

TEST_F(UpdaterTest, TheUpdateFolderMustBeTheUsersOwn) {
  const auto target = root_.path() / "elsewhere";
  std::filesystem::create_directories(target);
  // The parent must exist before the link can be made in it. Here the update folder itself is the
  // link, while the folders above it are in order.
  std::filesystem::create_directories(root_.path() / "data");
  std::filesystem::create_symlink(target, root_.path() / "data" / "updates");
  EXPECT_EQ(updater(config()).download_and_install(offer("0.11.0", key_pair_.sign(installer_, "Quintava 0.11.0"))),
            "the update folder is not the user's own");
  // The refusal must come before anything is written: an empty target shows that the link was not
  // followed.
  EXPECT_TRUE(std::filesystem::is_empty(target));
}

// Who else could put another folder in the update folder's place between the check of the
// download and the start of the installer.
TEST_F(UpdaterTest, TheUpdateFolderLiesOnlyInFoldersNoOneElseCanChange) {
  struct Case {
    std::string name;
    mode_t mode;      // of the folder above the update folder
    uid_t owner;      // of the same
    gid_t group;      // of the same
    bool private_ok;  // the update folder is taken
  };
  const uid_t me = ::geteuid();
  const gid_t mine = ::getegid();
  // Write access to the folder above is enough to rename the update folder away and put another in
  // its place. The sticky bit prevents that, since only an entry's owner, the folder's owner or
  // root may then rename or remove it, so 01777 passes and 0777 does not.
  const Case cases[] = {
      {"the user's own", 0755, me, mine, true},
      {"open to all, with the sticky bit", 01777, me, mine, true},
      {"writable by the user's own group", 0775, me, mine, true},
      {"writable by others", 0777, me, mine, false},
      {"writable by another group", 0775, me, mine + 1, false},
      {"another user's", 0755, me + 1, mine, false},
  };
  for (const auto& c : cases) {
    if ((c.owner != me || c.group != mine) && me != 0) continue;  // only root gives folders away
    // The case's index in the array, from above-0 on, gives each its own folder. This works only
    // because `c` is a reference into `cases`, not a copy.
    const auto above = root_.path() / ("above-" + std::to_string(&c - cases));
    std::filesystem::create_directories(above / "updates");
    ::chmod((above / "updates").c_str(), 0755);  // a folder of the user's that others could read is closed again
    // Set by chmod and not at creation, because the umask would take the write bits for group and
    // others away from a new folder.
    ASSERT_EQ(::chmod(above.c_str(), c.mode), 0);
    ASSERT_EQ(::chown(above.c_str(), c.owner, c.group), 0);
    const auto prepared = prepare_private_folder(above / "updates");
    EXPECT_EQ(std::holds_alternative<std::filesystem::path>(prepared), c.private_ok) << c.name;
    if (!c.private_ok) {
      // The message names the folder above, the one whose owner or mode has to change, and not the
      // update folder.
      EXPECT_EQ(std::get<std::string>(prepared),
                "the update folder lies in " + above.string() + ", which others can change")
          << c.name;
      // A refused case holds no path, so the std::get below would throw for it.
      continue;
    }
    EXPECT_EQ(std::get<std::filesystem::path>(prepared), above / "updates");
    struct stat info {};
    ::stat((above / "updates").c_str(), &info);
    // The folder was there with 0755 and must have been tightened to 0700, not just accepted as
    // found.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << c.name;
  }

  // A link on the way is followed once: the installer starts from the folder it leads to.
  const auto real = root_.path() / "real";
  std::filesystem::create_directories(real);
  // In contrast to the test before, the link is above the update folder and not the folder itself,
  // and that is allowed.
  std::filesystem::create_symlink(real, root_.path() / "linked");
  UpdaterConfig linked = config();
  linked.folder = root_.path() / "linked" / "updates";
  ASSERT_EQ(updater(linked).download_and_install(offer("0.11.0", key_pair_.sign(installer_, "Quintava 0.11.0"))),
            std::nullopt);
  // The launcher gets the resolved path. Had it been given the one through "linked", changing the
  // link after the check could lead the start to another file.
  EXPECT_EQ(launcher_->launches().at(0).file, real / "updates" / "Quintava-setup.exe");
}

}  // namespace
}  // namespace quintava
