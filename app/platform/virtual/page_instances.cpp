/*
 * Keeps, under one mutex, the state that joins a page's calls to its event stream: calls enter
 * through admit in number order, answers and events are queued in the instance's outbox, and the
 * stream empties it with take. A stream goes through open_stream, attach, take and close_stream,
 * and the generation from the first step tells it from a later stream of the same id. Wake-ups are
 * collected under the lock but called after its release, so that one may call take, which locks
 * again, at once.
 */
#include "platform/virtual/page_instances.h"

#include <algorithm>
#include <utility>

namespace quintava::platform {
namespace {

// Bytes that are not valid UTF-8 become replacement characters here; the library's default handler
// would throw instead. Indent -1 keeps the text on one line.
std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One server-sent event; JSON text never holds a line break, so one data line carries it.
std::string stream_message(std::string_view type, const nlohmann::json& data) {
  return "event: " + std::string(type) + "\ndata: " + dump(data) + "\n\n";
}

}  // namespace

PageInstances::Instance* PageInstances::find(std::string_view id) {
  auto it = instances_.find(id);
  return it == instances_.end() ? nullptr : it->second.get();
}

const PageInstances::Instance* PageInstances::find(std::string_view id) const {
  auto it = instances_.find(id);
  return it == instances_.end() ? nullptr : it->second.get();
}

PageInstances::Instance* PageInstances::find_or_make(std::string_view label, std::string_view id,
                                                     std::function<void()>& ended) {
  // An id known under another label answers null before anything is dropped, so such a request
  // changes nothing.
  if (auto* known = find(id)) return known->label == label ? known : nullptr;
  const auto none = instances_.end();
  std::size_t count = 0;
  auto oldest = none, oldest_quiet = none;  // of the label, and of those without an open stream
  for (auto it = instances_.begin(); it != none; ++it) {
    if (it->second->label != label) continue;
    ++count;
    const auto made = it->second->made;
    if (oldest == none || made < oldest->second->made) oldest = it;
    if (!it->second->streaming && (oldest_quiet == none || made < oldest_quiet->second->made)) oldest_quiet = it;
  }
  // The new instance is not in the map yet, so dropping one of 8 makes room for it. With instances
  // made as 1 to 8 and streams open on 1 and 2, number 3 goes; with streams open on all eight,
  // number 1 goes. Its queued messages go with it.
  if (count >= max_per_label) {
    auto dropped = oldest_quiet != none ? oldest_quiet : oldest;
    // Its stream finds the instance gone when woken, and ends.
    ended = std::move(dropped->second->wake);
    instances_.erase(dropped);
  }
  auto instance = std::make_unique<Instance>();
  instance->label = label;
  instance->made = ++made_;
  return instances_.emplace(std::string(id), std::move(instance)).first->second.get();
}

// The caller holds the lock. The size is added before the move empties the string, and
// outbox_bytes must stay the sum of the outbox, since backlogged and take rely on it. The result
// is empty while no stream is open or an open one has no wake-up yet; the message then waits in
// the outbox.
std::function<void()> PageInstances::push(Instance& instance, std::string message) {
  instance.outbox_bytes += message.size();
  instance.outbox.push_back(std::move(message));
  return instance.streaming ? instance.wake : nullptr;
}

std::optional<CallOrder::Admit> PageInstances::admit(std::string_view label, std::string_view id,
                                                     std::uint64_t number, CallOrder::Call call,
                                                     std::uint64_t& awaited) {
  std::function<void()> ended;
  std::optional<CallOrder::Admit> admitted;
  {
    std::lock_guard guard(lock_);
    auto* instance = find_or_make(label, id, ended);
    if (instance) {
      std::vector<CallOrder::Call> due;
      admitted = instance->order.admit(number, std::move(call), due);
      awaited = instance->order.awaited();
      // Run under the lock, so that an admit on another thread cannot slip its calls in between.
      // The mutex is not recursive: a call that came back into this class on this thread would
      // deadlock.
      for (auto& run : due) run();
    }
  }
  if (ended) ended();
  return admitted;
}

void PageInstances::skip_gap(std::string_view id, std::uint64_t awaited) {
  std::lock_guard guard(lock_);
  std::vector<CallOrder::Call> due;
  if (auto* instance = find(id)) instance->order.skip_gap(awaited, due);
  for (auto& run : due) run();
}

bool PageInstances::backlogged(std::string_view id) const {
  std::lock_guard guard(lock_);
  const auto* instance = find(id);
  return instance && !instance->streaming && instance->outbox_bytes > max_backlog;
}

void PageInstances::answer(std::string_view id, std::uint64_t number, std::string_view command, std::uint64_t kept,
                           bool ok, const nlohmann::json& value) {
  queue_answer(id, number, command, kept, ok, dump(value));
}

void PageInstances::answer_serialized(std::string_view id, std::uint64_t number, std::string_view command,
                                      std::uint64_t kept, std::string json_text) {
  // The text goes into one data line, which a line break would end early.
  if (json_text.find('\n') != std::string::npos || json_text.find('\r') != std::string::npos) {
    // Line breaks in valid JSON stand only between tokens, so parsing and dumping gives the same
    // value on one line, though with its object keys sorted. Text without a line break is queued
    // unparsed.
    auto value = nlohmann::json::parse(json_text, nullptr, false);
    if (value.is_discarded())
      return answer(id, number, command, kept, false, "Command " + std::string(command) + " gave an answer that is not JSON");
    return answer(id, number, command, kept, true, value);
  }
  queue_answer(id, number, command, kept, true, std::move(json_text));
}

void PageInstances::queue_answer(std::string_view id, std::uint64_t number, std::string_view command,
                                 std::uint64_t kept, bool ok, std::string text) {
  const std::string head = "event: reply\ndata: {\"id\":" + std::to_string(number) + ",\"ok\":" + (ok ? "true" : "false");
  std::function<void()> wake;
  {
    std::lock_guard guard(lock_);
    auto* instance = find(id);
    if (!instance) return;
    KeptAnswers::Answer decided;
    // Decided under the same lock as the push, so answers name their tags in the order in which
    // the page reads them. A failure does not go through decide.
    if (ok) decided = instance->kept.decide(command, kept, text);
    std::string message;
    message.reserve(head.size() + text.size() + 48);
    message.append(head);
    switch (decided.kind) {
      case KeptAnswers::Answer::Kind::same:
        message.append(",\"same\":").append(std::to_string(decided.tag)).append("}\n\n");
        break;
      case KeptAnswers::Answer::Kind::keep:
        message.append(",\"keep\":").append(std::to_string(decided.tag));
        [[fallthrough]];
      case KeptAnswers::Answer::Kind::whole:
        message.append("}\ndata: ").append(text).append("\n\n");
        break;
    }
    wake = push(*instance, std::move(message));
  }
  if (wake) wake();
}

bool PageInstances::send_event(std::string_view label, std::string_view event, const nlohmann::json& payload) {
  return deliver_event(label, event, stream_message("event", {{"event", event}, {"payload", payload}}));
}

bool PageInstances::send_serialized_event(std::string_view label, std::string_view event, std::string_view payload) {
  // The text goes into the message's one data line, which a line break would end early.
  if (payload.find_first_of("\r\n") != std::string_view::npos || !nlohmann::json::accept(payload)) return false;
  // For the event saved with payload [1,2] this starts as {"event":"saved"} and ends as
  // {"event":"saved","payload":[1,2]}.
  std::string data = dump({{"event", event}});
  data.pop_back();  // the closing brace: the payload member follows
  data.append(",\"payload\":").append(payload).append("}");
  return deliver_event(label, event, "event: event\ndata: " + data + "\n\n");
}

bool PageInstances::deliver_event(std::string_view label, std::string_view event, const std::string& message) {
  std::vector<std::function<void()>> wakes;
  {
    std::lock_guard guard(lock_);
    for (auto& [id, instance] : instances_) {
      if (instance->label != label || !instance->streaming || !instance->listening.count(event)) continue;
      // An empty wake-up is collected too: the result tells whether a message was queued, not
      // whether a stream was woken.
      wakes.push_back(push(*instance, message));
    }
  }
  for (auto& wake : wakes)
    if (wake) wake();
  return !wakes.empty();
}

void PageInstances::listen(std::string_view id, std::string_view event) {
  std::lock_guard guard(lock_);
  if (auto* instance = find(id)) instance->listening.emplace(event);
}

void PageInstances::unlisten(std::string_view id, std::string_view event) {
  std::lock_guard guard(lock_);
  if (auto* instance = find(id)) {
    auto it = instance->listening.find(event);
    if (it != instance->listening.end()) instance->listening.erase(it);
  }
}

std::optional<std::uint64_t> PageInstances::open_stream(std::string_view label, std::string_view id) {
  std::function<void()> replaced, ended;
  std::optional<std::uint64_t> generation;
  {
    std::lock_guard guard(lock_);
    auto* instance = stopping_ ? nullptr : find_or_make(label, id, ended);
    if (instance) {
      instance->streaming = true;
      // Unique over all instances: a stream of a dropped instance never passes for one of a new
      // instance with the same id.
      instance->generation = ++streams_opened_;
      // The new stream has no wake-up until attach, so messages queued in between wait in the
      // outbox.
      replaced = std::exchange(instance->wake, nullptr);
      generation = instance->generation;
    }
  }
  if (replaced) replaced();  // the older stream finds itself replaced and ends
  if (ended) ended();        // so does the stream of an instance dropped for this one
  return generation;
}

void PageInstances::attach(std::string_view id, std::uint64_t generation, std::function<void()> wake) {
  {
    std::lock_guard guard(lock_);
    auto* instance = find(id);
    // A stream that was replaced, dropped or stopped since open_stream is still woken once, so
    // that it can ask take, get nothing and end; its wake-up is not stored, so nothing here would
    // call it later. A current stream is woken at once only when messages already wait.
    if (!instance || instance->generation != generation || stopping_) {
      instance = nullptr;
    } else {
      instance->wake = wake;
      if (instance->outbox.empty()) return;
    }
  }
  wake();
}

std::optional<std::string> PageInstances::take(std::string_view id, std::uint64_t generation) {
  std::lock_guard guard(lock_);
  auto* instance = find(id);
  if (stopping_ || !instance || instance->generation != generation) return std::nullopt;
  std::string text;
  text.reserve(instance->outbox_bytes);
  for (auto& message : instance->outbox) text += message;
  instance->outbox.clear();
  instance->outbox_bytes = 0;
  return text;
}

// No generation is asked for: text taken by a stream that was replaced since goes to the current
// one, ahead of newer messages.
void PageInstances::put_back(std::string_view id, std::string text) {
  std::lock_guard guard(lock_);
  if (auto* instance = find(id); instance && !text.empty()) {
    instance->outbox_bytes += text.size();
    instance->outbox.push_front(std::move(text));
  }
}

void PageInstances::close_stream(std::string_view id, std::uint64_t generation) {
  std::lock_guard guard(lock_);
  // A replaced stream may close late: if stream 4 gave way to 5, closing 4 must leave the flag and
  // wake-up of 5 alone.
  if (auto* instance = find(id); instance && instance->generation == generation) {
    instance->streaming = false;
    instance->wake = nullptr;
  }
}

void PageInstances::stop() {
  std::vector<std::function<void()>> wakes;
  {
    std::lock_guard guard(lock_);
    // Set before the wake-ups run, so a woken stream gets nothing from take, and open_stream
    // refuses new streams from here on.
    stopping_ = true;
    for (auto& [id, instance] : instances_)
      if (instance->wake) wakes.push_back(std::exchange(instance->wake, nullptr));
  }
  for (auto& wake : wakes) wake();
}

}  // namespace quintava::platform
