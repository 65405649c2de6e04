#include "meetings/call_detection.h"

#include <array>
#include <cmath>
#include <limits>

#include "meetings/running.h"
#include "pages/events.h"
#include "platform/clock.h"
#include "platform/platform.h"

namespace quintava {

namespace {

struct CallApp {
  std::string_view needle;
  std::string_view display;
};

constexpr std::array<CallApp, 13> kCallApps{{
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
}};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void collect_apps(const platform::ConsentKey& parent, std::vector<std::string>& apps) {
  for (const auto& name : parent.subkey_names()) {
    if (!name) continue;
    auto key = parent.open(*name);
    if (key) collect_if_mic_in_use(apps, *key, *name);
  }
}

int physical(double value) {
  if (std::isnan(value)) return 0;
  const double truncated = std::trunc(value);
  if (truncated <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  if (truncated >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(truncated);
}

}  // namespace

void collect_if_mic_in_use(std::vector<std::string>& list, const platform::ConsentKey& key, const std::string& name) {
  const auto stop = key.read_qword("LastUsedTimeStop");
  if (!stop || *stop != 0) return;
  const auto start = key.read_qword("LastUsedTimeStart");
  if (!start || *start == 0) return;
  list.push_back(name);
}

std::vector<std::string> mic_apps_in_use(platform::ConsentStore& store) {
  std::vector<std::string> apps;
  auto microphone = store.open_microphone();
  if (!microphone) return apps;
  for (const auto& name : microphone->subkey_names()) {
    if (!name) continue;
    auto key = microphone->open(*name);
    if (!key) continue;
    if (*name == "NonPackaged")
      collect_apps(*key, apps);
    else
      collect_if_mic_in_use(apps, *key, *name);
  }
  return apps;
}

std::string_view next_path_segment(std::string_view& rest) {
  const std::size_t separator = rest.find_last_of("#\\");
  if (separator == std::string_view::npos) {
    const std::string_view all = rest;
    rest = {};
    return all;
  }
  const std::string_view segment = rest.substr(separator + 1);
  rest = rest.substr(0, separator);
  return segment;
}

std::optional<std::string> call_app_display_name(std::string_view key_name) {
  const std::string lower = ascii_lower(key_name);
  std::string_view rest = lower;
  const std::string_view last = next_path_segment(rest);
  for (const CallApp& app : kCallApps) {
    if (last.find(app.needle) != std::string_view::npos ||
        (app.needle == "teams" && lower.find("microsoftteams") != std::string::npos))
      return std::string(app.display);
  }
  return std::nullopt;
}

bool is_own_entry(std::string_view key_name) { return ascii_lower(key_name).find("quintava") != std::string::npos; }

CallOffer::Step CallOffer::pass(bool offer_setting, bool meeting_recording,
                                const std::vector<std::string>& apps_in_use) {
  if (!offer_setting || meeting_recording) {
    offered_name_.reset();
    return {};
  }
  std::optional<std::string> found;
  for (const std::string& name : apps_in_use) {
    if (is_own_entry(name)) continue;
    if ((found = call_app_display_name(name))) break;
  }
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
  std::vector<std::string> apps;
  if (offer_setting && !recording)
    if (auto store = platform::current().consent) apps = mic_apps_in_use(*store);
  const CallOffer::Step step = offer.pass(offer_setting, recording, apps);
  if (step.action == CallOffer::Action::offer) offer_meeting_notes(app, step.name);
  if (step.action == CallOffer::Action::hide && app && app->window("offer")) app->hide("offer");
}

void call_detection_thread(std::weak_ptr<platform::PageHost> app, Shared<Settings> settings) {
  const auto clock = platform::current().clock;
  CallOffer offer;
  while (true) {
    clock->sleep_for(std::chrono::seconds(4));
    auto running = app.lock();
    if (!running) return;
    call_detection_pass(running, *settings, offer);
  }
}

}  // namespace quintava
