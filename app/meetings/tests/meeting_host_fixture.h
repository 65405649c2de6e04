#pragma once
// A fixture for tests of whole meetings: the real page host on loopback (windows, tray,
// notifications), virtual audio devices with a microphone and speakers whose loopback records what
// they play, a recorder of the events sent to the pages, and a data folder of its own in which the
// offline model of the default settings stands (a stand-in that cannot load).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "meetings/ending.h"
#include "meetings/meetings_file.h"
#include "meetings/running.h"
#include "pages/config.h"
#include "pages/events.h"
#include "pages/page_table.h"
#include "platform/platform.h"
#include "platform/virtual/audio_devices.h"
#include "testing/event_recorder.h"
#include "testing/model_stand_in.h"
#include "testing/settings_test_support.h"
#include "testing/wait.h"

namespace quintava::meeting_test {

using testing::EventRecorder;

// Waits (polling) until `done` holds or 30 s have passed; false on time-out.
inline bool eventually(const std::function<bool()>& done) { return testing::wait_until(done); }

class MeetingHost : public ::testing::Test {
 protected:
  void SetUp() override {
    audio_ = std::make_shared<platform::virt::VirtualAudioSystem>();
    platform::virt::VirtualDeviceSetup mic;
    mic.name = "Test microphone";
    mic.input_config = {1, 16000, platform::SampleType::F32};
    mic.speed = 0;
    microphone_ = audio_->add_device(mic);
    platform::virt::VirtualDeviceSetup out;
    out.name = "Test speakers";
    out.input = false;
    out.output_config = {1, 16000, platform::SampleType::F32};
    out.speed = 0;
    speakers_ = audio_->add_device(out);
    audio_->set_default_input(microphone_);
    audio_->set_default_output(speakers_);
    saved_audio_ = platform::current().audio;
    platform::current().audio = audio_;

    auto started = platform::start_page_host(page_host_setup(build_app_context(embedded_pages())),
                                             (root_.path() / "host").string());
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<platform::PageHost>>(started))
        << std::get<std::string>(started);
    app_ = std::get<std::shared_ptr<platform::PageHost>>(started);
    loop_ = std::thread([this] { app_->run(); });
    app_->create_tray({"main", "Quintava", {{"meeting", "\u25CF Start Meeting Notes"}}});
    set_event_sink(events_);
    // The offline engine of the default settings counts as set up, so meetings start.
    testing::place_model_stand_in(settings_.localModel);
  }

  void TearDown() override {
    // Every meeting of the test is stopped and its finishing has stored it (or ended without, when
    // the test's end of the program stored it), so no task of this test reads the data folder once
    // the next test has moved it.
    if (meeting_is_running()) finish_meeting_notes(app_, settings_);
    eventually([] { return unfinished_meeting_count() == 0; });
    set_event_sink(nullptr);
    platform::current().audio = saved_audio_;
    if (app_) app_->exit(0);
    if (loop_.joinable()) loop_.join();
    // A finishing task may still hold the host for its last steps after its last event; the host
    // ends here, not on that task's thread while the process exits.
    EXPECT_TRUE(eventually([this] { return app_.use_count() <= 1; }));
    app_.reset();
  }

  // The one stored meeting (the tests start one at a time).
  std::optional<Meeting> stored() {
    auto all = load_meetings();
    if (all.empty()) return std::nullopt;
    return all.front();
  }
  // The finishing of the last stopped meeting has told the user (its last step sends events).
  bool finished() {
    auto m = stored();
    return m && (m->status == kStatusReady || m->status == kStatusFailed) && events_->named("meetings-changed").size() >= 3;
  }
  std::vector<nlohmann::json> pills() {
    std::vector<nlohmann::json> out;
    for (auto& e : events_->named("pill")) out.push_back(e.payload);
    return out;
  }
  std::string tray_text() {
    const auto tray = app_->tray();
    for (const auto& item : tray->items)
      if (item.id == "meeting") return item.text;
    return "";
  }

  testing_support::TempDir root_;
  testing_support::DataFolders folders_{root_.path()};
  std::shared_ptr<platform::virt::VirtualAudioSystem> audio_;
  std::shared_ptr<platform::virt::VirtualAudioDevice> microphone_;
  std::shared_ptr<platform::virt::VirtualAudioDevice> speakers_;
  std::shared_ptr<platform::AudioSystem> saved_audio_;
  std::shared_ptr<platform::PageHost> app_;
  std::thread loop_;
  std::shared_ptr<EventRecorder> events_ = std::make_shared<EventRecorder>();
  Settings settings_;
};

}  // namespace quintava::meeting_test
