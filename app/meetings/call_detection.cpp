#include "meetings/call_detection.h"

#include <array>
#include <cmath>
#include <limits>

#include "common/bell.h"
#include "meetings/running.h"
#include "pages/events.h"
#include "platform/clock.h"
#include "platform/platform.h"

namespace quintava {

namespace {

struct CallApp {
  std::string_view needle;
  std::string_view display;
  bool whole = false;  // the needle is the whole last segment, not a part of it
};

// The call applications, tried in this order. The first thirteen are the names the virtual desktop
// reports: the other system's executables and packaged applications, as its consent store keeps
// them. The Linux desktop reports Linux executables: the meeting clients' (zoom, teams-for-linux,
// slack, webex, Discord, skypeforlinux) contain the same needles; the browsers', which name no
// ".exe", are the rows after them, matched whole, so that no other program that merely contains
// such a name counts.
constexpr std::array<CallApp, 28> kCallApps{{
    {"zoom", "Zoom"},
    {"teams", "Teams"},
    {"msteams", "Teams"},
    {"slack", "Slack"},
    {"webex", "Webex"},
    {"discord", "Discord"},
    {"skype", "Skype"},
    {"whatsapp", "WhatsApp"},
    {"chrome.exe", "Chrome"},
    {"msedge.exe", "Edge"},
    {"firefox.exe", "Firefox"},
    {"brave.exe", "Brave"},
    {"arc.exe", "Arc"},
    {"chromium", "Chromium", true},
    {"chromium-browser", "Chromium", true},
    {"chrome", "Chrome", true},
    {"google-chrome", "Chrome", true},
    {"google-chrome-stable", "Chrome", true},
    {"firefox", "Firefox", true},
    {"firefox-esr", "Firefox", true},
    {"firefox-bin", "Firefox", true},
    {"brave", "Brave", true},
    {"brave-browser", "Brave", true},
    {"msedge", "Edge", true},
    {"microsoft-edge", "Edge", true},
    {"vivaldi", "Vivaldi", true},
    {"vivaldi-bin", "Vivaldi", true},
    {"opera", "Opera", true},
}};

constexpr auto kPause = std::chrono::seconds(4);

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

int physical(double value) {
  if (std::isnan(value)) return 0;
  const double truncated = std::trunc(value);
  if (truncated <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  if (truncated >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(truncated);
}

}  // namespace

void collect_if_mic_in_use(std::vector<std::string>& list, const platform::MicrophoneUse& use) {
  if (!use.last_stop) list.push_back(use.executable);
}

std::vector<std::string> mic_apps_in_use(platform::MicrophoneUsers& users) {
  std::vector<std::string> apps;
  for (const auto& use : users.microphone_users()) collect_if_mic_in_use(apps, use);
  return apps;
}

std::string_view next_path_segment(std::string_view& rest) {
  const std::size_t separator = rest.find_last_of("#\\/");
  if (separator == std::string_view::npos) {
    const std::string_view all = rest;
    rest = {};
    return all;
  }
  const std::string_view segment = rest.substr(separator + 1);
  rest = rest.substr(0, separator);
  return segment;
}

std::optional<std::string> call_app_display_name(std::string_view executable) {
  const std::string lower = ascii_lower(executable);
  std::string_view rest = lower;
  const std::string_view last = next_path_segment(rest);
  for (const CallApp& app : kCallApps) {
    const bool found = app.whole ? last == app.needle : last.find(app.needle) != std::string_view::npos;
    if (found || (app.needle == "teams" && lower.find("microsoftteams") != std::string::npos))
      return std::string(app.display);
  }
  return std::nullopt;
}

bool is_own_entry(std::string_view executable) { return ascii_lower(executable).find("quintava") != std::string::npos; }

std::optional<std::string> first_call_app(const std::vector<std::string>& apps_in_use) {
  for (const std::string& name : apps_in_use) {
    if (is_own_entry(name)) continue;
    if (auto found = call_app_display_name(name)) return found;
  }
  return std::nullopt;
}

CallOffer::Step CallOffer::pass(bool offer_setting, bool meeting_recording,
                                const std::vector<std::string>& apps_in_use) {
  if (!offer_setting || meeting_recording) {
    offered_name_.reset();
    return {};
  }
  const std::optional<std::string> found = first_call_app(apps_in_use);
  if (!found) {
    if (!offered_name_) return {};
    offered_name_.reset();
    return {Action::hide, {}};
  }
  if (offered_name_) return {};
  offered_name_ = found;
  return {Action::offer, *found};
}

std::pair<int, int> offer_position(const platform::Monitor& monitor) {
  return {physical(static_cast<double>(monitor.width) - 380.0 * monitor.scale), physical(24.0 * monitor.scale)};
}

void offer_meeting_notes(const MeetingApp& app, const std::string& display_name) {
  if (!app || !app->window("offer")) return;
  emit_text_to("offer", "offer", display_name);
  const auto [x, y] = offer_position(app->primary_monitor());
  app->set_position("offer", x, y);
  app->show("offer");
}

void call_detection_pass(const MeetingApp& app, Guarded<Settings>& settings, CallOffer& offer) {
  const bool offer_setting = settings.with([](Settings& s) { return s.offerMeetingNotes; });
  const bool recording = offer_setting && meeting_is_running();
  // Read whatever the setting and the meeting, so the thread knows whether a call goes on.
  std::vector<std::string> apps;
  if (auto users = platform::current().microphone_users) apps = mic_apps_in_use(*users);
  offer.saw_call(first_call_app(apps).has_value());
  const CallOffer::Step step = offer.pass(offer_setting, recording, apps);
  if (step.action == CallOffer::Action::offer) offer_meeting_notes(app, step.name);
  if (step.action == CallOffer::Action::hide && app && app->window("offer")) app->hide("offer");
}

void call_detection_thread(std::weak_ptr<platform::PageHost> app, Shared<Settings> settings) {
  const auto clock = platform::current().clock;
  const auto users = platform::current().microphone_users;
  // Rung by the platform whenever the microphone's users change; a ring while a pass runs is kept.
  auto changed = std::make_shared<Bell>();
  const bool told_of_changes = users && users->notify_changes([changed] { changed->ring(); });
  CallOffer offer;
  bool first = true;
  while (true) {
    if (told_of_changes && !first && !offer.watching()) changed->wait();
    first = false;
    clock->sleep_for(kPause);
    auto running = app.lock();
    if (!running) break;
    call_detection_pass(running, *settings, offer);
  }
  if (told_of_changes) users->notify_changes(nullptr);
}

}  // namespace quintava
