#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "common/build_settings.h"
#include "pages/config.h"

namespace quintava {
namespace {

std::string decode_base64(const std::string& text) {
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return "";
  out.resize(static_cast<std::size_t>(n) - std::count(text.end() - 2, text.end(), '='));
  return out;
}

TEST(ConfigContext, WindowsIdentityAndPackage) {
  auto context = build_app_context({});
  const auto& config = context.config;
  EXPECT_EQ(config.identity.product_name, "Quintava");
  EXPECT_EQ(config.identity.version, "0.10.0");
  EXPECT_EQ(config.identity.identifier, "app.quintava.windows");
  EXPECT_EQ(context.package.version, (Version{0, 10, 0}));
  EXPECT_TRUE(context.package.authors.empty());
  // The application icon at the large-icon size, with a transparent corner and an opaque middle.
  ASSERT_TRUE(context.default_icon.has_value());
  const auto& icon = *context.default_icon;
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  ASSERT_EQ(icon.rgba.size(), 32u * 32u * 4u);
  EXPECT_EQ(icon.rgba[3], 0);
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
  EXPECT_EQ(page_host_setup(context).default_icon, context.default_icon);

  ASSERT_EQ(config.windows.size(), 3u);
  const auto& settings = config.windows[0];
  EXPECT_EQ(settings.label, "settings");
  EXPECT_EQ(settings.page, "settings.html");
  EXPECT_EQ(settings.title, "Quintava");
  EXPECT_EQ(settings.min_width, 860);
  EXPECT_EQ(settings.min_height, 560);
  EXPECT_TRUE(settings.centred && settings.resizable && settings.focus && settings.decorations);
  for (std::size_t i : {1u, 2u}) {
    const auto& w = config.windows[i];
    SCOPED_TRACE(w.label);
    EXPECT_FALSE(w.title.has_value());
    EXPECT_FALSE(w.resizable || w.focus || w.decorations || w.shadow || w.taskbar_button || w.centred);
    EXPECT_TRUE(w.transparent && w.always_on_top && w.focusable);
  }
  EXPECT_EQ(config.windows[1].label + " " + std::to_string(int(config.windows[1].width)) + "x" +
                std::to_string(int(config.windows[1].height)),
            "pill 460x140");
  EXPECT_EQ(config.windows[2].label + " " + std::to_string(int(config.windows[2].width)) + "x" +
                std::to_string(int(config.windows[2].height)),
            "offer 380x96");
  for (const auto& w : config.windows) EXPECT_TRUE(w.create_at_start && !w.visible) << w.label;
}

TEST(ConfigContext, BuiltOnItsOwnThread) {
  PageTable table;
  table.emplace("/x.html", EmbeddedPage{"text/html", {}, 0, "", ""});
  auto built = app_context_thread(std::move(table));
  ASSERT_TRUE(std::holds_alternative<AppContext>(built)) << std::get<std::string>(built);
  EXPECT_EQ(std::get<AppContext>(built).pages.count("/x.html"), 1u);
}

TEST(ConfigVersion, ParsesOnlyPlainSemanticVersions) {
  EXPECT_EQ(parse_version("0.10.0"), (Version{0, 10, 0}));
  EXPECT_EQ(parse_version("12.3.45"), (Version{12, 3, 45}));
  for (const char* bad : {"", "0.10", "0.10.0.1", "01.2.3", "1.2.3-beta", "a.b.c", "1..2"})
    EXPECT_FALSE(parse_version(bad).has_value()) << bad;
}

// The feed is the maker's; the trusted key is the release key of the build's setting (a two-line
// minisign public-key file), and none when the build has none: no key is built in.
TEST(ConfigUpdates, FeedAndTheReleaseKeyOfTheBuild) {
  auto updates = update_settings(app_config());
  ASSERT_EQ(updates.endpoints.size(), 1u);
  EXPECT_EQ(updates.endpoints[0], std::string(build::maker_host) + "/updates-windows.json");
  EXPECT_EQ(updates.install_mode, "passive");
  EXPECT_EQ(updates.public_key, build::update_public_key);
  if (updates.public_key.empty()) return;

  ASSERT_EQ(updates.public_key.size(), 152u);
  std::string file = decode_base64(updates.public_key);
  auto newline = file.find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_EQ(file.rfind("untrusted comment: minisign public key: ", 0), 0u);
  std::string key = decode_base64(file.substr(newline + 1, file.size() - newline - 2));
  ASSERT_EQ(key.size(), 42u);
  EXPECT_EQ(key.substr(0, 2), "Ed");
}

TEST(ConfigPermissions, GrantsOfThePages) {
  auto set = build_permission_set();
  struct Case {
    const char* command;
    const char* window;
    bool allowed;
  };
  const Case cases[] = {
      {"window.hide", "pill", true},          {"window.hide", "offer", true},
      {"window.show", "settings", true},      {"window.is_visible", "pill", true},
      {"event.listen", "settings", true},     {"event.unlisten", "offer", true},
      {"app.version", "pill", true},          {"notification.notify", "settings", true},
      {"window.close", "settings", false},    {"window.set_position", "pill", false},
      {"window.set_size", "settings", false}, {"window.minimize", "pill", false},
      {"app.set_theme", "settings", false},   {"process.exit", "settings", false},
      {"process.restart", "pill", false},     {"updater.check", "settings", false},
      {"updater.install", "settings", false}, {"window.hide", "other", false},
      {"event.listen", "Settings", false},    {"get_settings", "settings", false},
  };
  for (const auto& c : cases) EXPECT_EQ(set.allows(c.command, c.window), c.allowed) << c.command << " " << c.window;
  // The program's own commands: the settings page may call every one, the others only their own.
  const Case program[] = {
      {"sync_status", "settings", true},   {"save_settings", "settings", true}, {"anything", "settings", true},
      {"sync_status", "pill", false},      {"get_settings", "pill", false},     {"sync_status", "offer", false},
      {"meeting_status", "offer", true},   {"toggle_meeting", "offer", true},   {"toggle_meeting", "pill", false},
      {"get_settings", "other", false},    {"get_settings", "Settings", false},
  };
  EXPECT_TRUE(set.check_program_commands);
  for (const auto& c : program)
    EXPECT_EQ(set.allows_program_command(c.command, c.window), c.allowed) << c.command << " " << c.window;
  // Every command has one allow and one deny permission in the lists.
  std::size_t commands = 0;
  for (const auto& group : set.groups) commands += group.commands.size();
  EXPECT_EQ(std::count_if(set.permissions.begin(), set.permissions.end(),
                          [](const Permission& p) { return p.id.find(":allow-") != std::string::npos; }),
            static_cast<long>(commands));
}

std::string page_text(const PageTable& table, const std::string& path) {
  auto page = table.find(path);
  if (page == table.end()) return "";
  std::string text(page->second.size, '\0');
  std::size_t size = text.size();
  if (BrotliDecoderDecompress(page->second.brotli.size(), page->second.brotli.data(), &size,
                              reinterpret_cast<std::uint8_t*>(text.data())) != BROTLI_DECODER_RESULT_SUCCESS)
    return "";
  return text;
}

// The lists of the program's commands that the bar and the call prompt may call are the calls their
// pages make (invoke('name', ...); the host's own commands have a dot and are granted apart).
TEST(ConfigPermissions, EachPageMayCallTheProgramCommandsItsScriptCalls) {
  const auto set = build_permission_set();
  const auto table = embedded_pages();
  const std::regex call(R"(invoke\(\s*'([a-z_]+)')");
  ASSERT_EQ(set.program_commands.size(), 3u);
  for (const auto& window : set.program_commands) {
    SCOPED_TRACE(window.window);
    const std::string text = page_text(table, "/" + window.window + ".html");
    ASSERT_FALSE(text.empty());
    std::set<std::string> calls;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator(); ++it)
      calls.insert((*it)[1]);
    if (window.every) EXPECT_GT(calls.size(), 20u);
    else EXPECT_EQ(calls, std::set<std::string>(window.commands.begin(), window.commands.end()));
  }
}

// The embedded table holds the three pages, compressed, each with the page interface loaded before
// the page's own first script.
TEST(ConfigPages, EmbeddedTable) {
  auto table = embedded_pages();
  ASSERT_EQ(table.size(), 3u);
  for (const char* path : {"/settings.html", "/pill.html", "/offer.html"}) {
    SCOPED_TRACE(path);
    auto page = table.find(std::string_view(path));
    ASSERT_NE(page, table.end());
    std::string text(page->second.size, '\0');
    std::size_t size = text.size();
    ASSERT_EQ(BrotliDecoderDecompress(page->second.brotli.size(), page->second.brotli.data(), &size,
                                      reinterpret_cast<std::uint8_t*>(text.data())),
              BROTLI_DECODER_RESULT_SUCCESS);
    EXPECT_EQ(size, page->second.size);
    EXPECT_LT(page->second.brotli.size(), page->second.size);
    // Stored as written (the host adds its interface script when it serves the page: the pages
    // use the interface but hold none of its code), with the policy hashes of the page's inline
    // script and style.
    EXPECT_EQ(text.find("/__host/"), std::string::npos);
    EXPECT_EQ(page->second.script_hashes.rfind("'sha256-", 0), 0u);
    EXPECT_EQ(page->second.style_hashes.rfind("'sha256-", 0), 0u);
  }
}

}  // namespace
}  // namespace quintava
