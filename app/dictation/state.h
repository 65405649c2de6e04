#pragma once
// The dictation's shared state: its own task runtime, the recording in progress, the flag that
// marks a dictation being finished and the last pasted dictation, each shared slot behind a lock of
// its own. Lock order for code that holds more than one: the recording slot, then the recording's
// capture state, then the settings. The processing flag and the last-dictation slot are never held
// together with another lock.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/thread_pool.hpp>

#include "common/bell.h"
#include "common/guarded.h"
#include "common/runtime.h"
#include "platform/clock.h"
#include "platform/page_host.h"
#include "records/settings.h"
#include "speech/audio.h"
#include "text/foreground_app.h"

namespace quintava {

using TimePoint = platform::Clock::TimePoint;
using Duration = platform::Clock::Duration;

// The application handle: the running page host, through which the program reaches its windows,
// tray, events and task pool (null where there is none; events go through the process-wide event
// sink either way).
using AppHandle = std::shared_ptr<platform::PageHost>;

enum class DictationMode { dictation, command };

// "dictation" or "command".
std::string_view dictation_mode_text(DictationMode mode);

// The provider's API key as read for a recording's engine check, and the provider it belongs to.
// It lives in memory only, for one dictation: the next recording reads the store again, so a key
// stored or deleted in the settings counts from the next dictation on.
struct ProviderKey {
  std::string provider;
  std::string key;
};

// The recording in progress.
struct Recording {
  CaptureHandle capture;
  ForegroundApp app;                     // the focused application when the recording started
  // A command that started with Alt held: its selected text is copied at the stop, once the user
  // has let go of the keys (a copy while they hold Alt and the talk keys reaches the application
  // as another shortcut, and copies nothing).
  bool copy_selection = false;
  TimePoint started;                     // taken after the capture started
  DictationMode mode = DictationMode::dictation;
  bool locked = false;  // hands-free: goes on after the talk keys are released
  std::optional<ProviderKey> api_key;  // nothing for the offline provider, which reads no key
};

// The last pasted dictation, which spoken undo and edit commands work on.
struct LastDictation {
  std::string text;  // exactly as pasted, trailing space included
  std::string app_name;
  TimePoint pasted_at;
};

using RecordingSlot = Shared<std::optional<Recording>>;
using ProcessingFlag = Shared<bool>;
using LastDictationSlot = Shared<std::optional<LastDictation>>;
using SettingsHandle = Shared<Settings>;

// How the finishing task waits (its pause before the final hide): a timer of the task's executor.
// Tests put a wait in its place that needs no real time.
using TaskWait = std::function<Task<void>(Duration)>;

// Records the usage milestones of a finished dictation, given the number of history entries stored
// before it and the dictation's settings. The insights service lives above the dictation, so
// start-up hands it in; without one nothing is recorded.
using UsageRecorder = std::function<void(std::size_t stored_before, const Settings& settings)>;

struct DictationState {
  std::shared_ptr<boost::asio::thread_pool> runtime;  // two workers; the finishing tasks run here
  AppHandle app;
  std::optional<TimePoint> last_tap;  // end of the last short tap in "doubleTap"; the controller's alone
  // The bar generation of the "processing" state that the last stop showed; the controller's alone.
  std::uint64_t processing_bar = 0;
  // Kept when a recording ended while the talk keys were held (its stream ended under it): the
  // next release of the talk keys fulfils it, and its finishing sends no key before. The
  // controller's alone.
  std::shared_ptr<std::promise<void>> keys_let_go;
  // The bar generation of the message a press showed when its recording could not start (no
  // microphone, a sound server that does not answer): it stands while the talk keys are held, as a
  // recording would, and hides 1.8 s after their release. The controller's alone.
  std::optional<std::uint64_t> held_message;
  SettingsHandle settings;
  RecordingSlot recording;
  // Rung when a recording is put into the slot, so the level meter wakes; closed when the slot
  // goes, so the meter ends with the state.
  std::shared_ptr<Bell> recording_started;
  ProcessingFlag processing;
  LastDictationSlot last_dictation;
  TaskWait wait;
  UsageRecorder record_usage;
};

// The state at setup: a new runtime, no recording, not processing, no last dictation.
DictationState init_dictation(AppHandle app, SettingsHandle settings);

// The monotonic clock of the platform, which tests replace.
TimePoint monotonic_now();

// Seconds, with fractions, from `since` to now.
double seconds_since(TimePoint since);

}  // namespace quintava
