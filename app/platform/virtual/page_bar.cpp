#include "platform/virtual/page_bar.h"

#include "platform/page_events.h"

namespace quintava::platform::virt {

void PageBar::attach(std::weak_ptr<PageHost> host) {
  std::lock_guard guard(lock_);
  host_ = std::move(host);
}

std::shared_ptr<PageHost> PageBar::host() const {
  std::lock_guard guard(lock_);
  return host_.lock();
}

bool PageBar::update(const PillState& state) {
  // The record's own form goes to the page as written, its keys in their fixed order.
  return emit_serialized_to(window, event, serialize_pill_state(state));
}

bool PageBar::show() {
  auto running = host();
  return running && running->show(window);
}

void PageBar::place(std::optional<PillPlace> at) {
  auto running = host();
  if (!running) return;
  if (at) running->set_position(window, at->x, at->y);
  running->set_click_through(window, true);
}

void PageBar::hide() {
  if (auto running = host()) running->hide(window);
}

}  // namespace quintava::platform::virt
