#include "services/updates.h"

#include <cstdio>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "base/unicode.h"
#include "dictation/bar_message.h"
#include "meetings/running.h"

namespace quintava {
namespace {

constexpr std::string_view kStopTheMeetingFirst = "stop the meeting notes first";

void write_error_line(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

void show_notice(const AppHandle& host, const PillState& notice) {
  show_update_pill(host, emit_new_pill_state(notice));
}

// A notice whose whole text has just gone to standard error: the bar shows its short form alone.
PillState told_on_standard_error(PillState notice) {
  notice.message = bar_message_text(notice.message);
  return notice;
}

// One check through a fresh updater; why no updater could be made, when none could.
Task<std::variant<UpdateCheck, std::string>> check_once(const UpdateApp& app, std::optional<Updater>& updater) {
  auto made = app.make_updater();
  if (auto* unavailable = std::get_if<std::string>(&made)) co_return std::move(*unavailable);
  updater.emplace(std::get<Updater>(std::move(made)));
  const Updater& ready = *updater;
  co_return co_await run_blocking([&ready] { return ready.check(); });
}

}  // namespace

UpdateApp program_update_app(AppHandle host) {
  UpdateApp app;
  app.host = std::move(host);
  app.make_updater = [] { return Updater::make(updater_config(app_config())); };
  app.wait = [](std::chrono::seconds duration) { return sleep_for(duration); };
  app.meeting_recording = meeting_is_running;
  return app;
}

std::string update_item_text(std::string_view version) {
  return "\u2B06 Update to Quintava " + std::string(take_chars(version, kShownVersionLength)) + "\u2026";
}

PillState up_to_date_notice(std::string_view running_version) {
  PillState notice = pill_state(kPillDone);
  notice.message = "Quintava " + std::string(running_version) + " is up to date";
  return notice;
}

PillState update_refused_notice(std::string_view version, std::string_view reason) {
  PillState notice = pill_state(kPillError);
  // What the user can do about it, in words the bar holds whole.
  if (reason == kStopTheMeetingFirst) {
    notice.message = "Stop the meeting notes first to update";
    return notice;
  }
  notice.message = "Quintava " + std::string(take_chars(version, kShownVersionLength)) +
                   " was not installed: " + std::string(reason);
  return notice;
}

PillState updates_unavailable_notice(std::string_view reason) {
  PillState notice = pill_state(kPillError);
  notice.message = std::string(reason);
  if (!notice.message.empty() && notice.message[0] >= 'a' && notice.message[0] <= 'z') notice.message[0] -= 'a' - 'A';
  return notice;
}

void spawn_update_task(UpdateApp app, boost::asio::any_io_executor runtime) {
  boost::asio::co_spawn(runtime, check_for_updates(std::move(app)), boost::asio::detached);
}

void spawn_install_update(UpdateApp app, boost::asio::any_io_executor runtime) {
  boost::asio::co_spawn(runtime, install_update(std::move(app)), boost::asio::detached);
}

Task<void> check_for_updates(UpdateApp app) {
  co_await app.wait(kFirstUpdateCheck);
  for (;;) {
    try {
      std::optional<Updater> updater;
      const auto checked = co_await check_once(app, updater);
      const auto* check = std::get_if<UpdateCheck>(&checked);
      if (check && check->kind == UpdateCheck::Kind::update)
        (void)app.host->set_tray_item_text(kUpdateItem, update_item_text(check->offer.version));
    } catch (const std::exception&) {
      // A background check that fails leaves no trace; the next one comes in due time.
    }
    co_await app.wait(kUpdateCheckPeriod);
  }
}

Task<void> install_update(UpdateApp app) {
  std::optional<Updater> updater;
  const auto checked = co_await check_once(app, updater);
  if (const auto* unavailable = std::get_if<std::string>(&checked)) {
    // A build that cannot update says so plainly instead of ending without a word.
    write_error_line("update check failed: " + *unavailable);
    show_notice(app.host, told_on_standard_error(updates_unavailable_notice(*unavailable)));
    co_return;
  }
  const auto* check = &std::get<UpdateCheck>(checked);
  switch (check->kind) {
    case UpdateCheck::Kind::failed:
      write_error_line("update check failed: " + check->error);
      co_return;
    case UpdateCheck::Kind::none:
      show_notice(app.host, up_to_date_notice(updater->running_version()));
      co_return;
    case UpdateCheck::Kind::update:
      break;
  }
  const UpdateOffer& offer = check->offer;
  // Asked before the download and again just before the start: a meeting begun meanwhile is not
  // ended by the installation either.
  auto meeting_refusal = [&app]() -> std::optional<std::string> {
    if (app.meeting_recording && app.meeting_recording()) return std::string(kStopTheMeetingFirst);
    return std::nullopt;
  };
  if (auto refusal = meeting_refusal()) {
    show_notice(app.host, update_refused_notice(offer.version, *refusal));
    co_return;
  }
  const Updater& ready = *updater;
  auto install = [&ready, &offer, &meeting_refusal] { return ready.download_and_install(offer, meeting_refusal); };
  const auto failure = co_await run_blocking(std::move(install));
  if (failure == kStopTheMeetingFirst) {
    show_notice(app.host, update_refused_notice(offer.version, *failure));
    co_return;
  }
  if (failure) {
    write_error_line("update failed: " + *failure);
    show_notice(app.host, told_on_standard_error(update_refused_notice(offer.version, *failure)));
    co_return;
  }
  // The installer runs and replaces the program: it ends here, as the tray's quit ends it.
  app.host->exit(0);
}

void show_update_pill(const AppHandle& host, PillGeneration shown) {
  if (!show_pill_in_place(host)) return;
  hide_pill_after_message(shown);
}

}  // namespace quintava
