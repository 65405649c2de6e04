#pragma once
// The recording bar on the virtual desktop: its page, ui/pill.html, draws it in the window "pill".
// Each state goes to the page in its JSON form as the event "pill" (through the program's event
// sink, ../page_events.h); the window operations go to the page host that attached the bar.
#include <memory>
#include <mutex>

#include "platform/page_host.h"
#include "platform/recording_bar.h"

namespace quintava::platform::virt {

class PageBar final : public RecordingBar {
 public:
  // The window and the event of the bar's page.
  static constexpr std::string_view window = "pill";
  static constexpr std::string_view event = "pill";

  bool show() override;
  bool update(const PillState& state) override;
  void place(std::optional<PillPlace> at) override;
  void hide() override;

  // The host whose window "pill" shows the bar from now on (held weakly: once it is gone, the
  // window operations do nothing).
  void attach(std::weak_ptr<PageHost> host);

 private:
  std::shared_ptr<PageHost> host() const;

  mutable std::mutex lock_;
  std::weak_ptr<PageHost> host_;
};

}  // namespace quintava::platform::virt
