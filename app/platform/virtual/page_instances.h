#pragma once
// The open pages. Every load of a page is one instance (its script picks a random id); each
// instance has one event stream to its page, an outbox of messages (call answers and events) that
// the stream carries, the events its page listens to and the order of its calls.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/kept_answers.h"
#include "platform/virtual/call_order.h"

namespace quintava::platform {

class PageInstances {
 public:
  // Most instances kept per window label, and so most event streams open per label. A new
  // instance past it drops the label's oldest one without an open stream, else its oldest one
  // (whose stream then ends), so streams can never take the connections that calls need.
  static constexpr std::size_t max_per_label = 8;
  // Most bytes of messages an instance without an open stream keeps waiting for one before it
  // takes no more calls.
  static constexpr std::size_t max_backlog = 8 * 1024 * 1024;

  // Admits call `number` of instance `id` of window `label` (made when new) and runs, in order and
  // before any other call is admitted, every call now due. Nothing when the id belongs to another
  // label. Calls must only hand work on (post it), never block. Sets `awaited` to the lowest number
  // of the instance still missing.
  std::optional<CallOrder::Admit> admit(std::string_view label, std::string_view id, std::uint64_t number,
                                        CallOrder::Call call, std::uint64_t& awaited);
  // Runs the calls held back behind number `awaited` of instance `id`, when it is still missing.
  void skip_gap(std::string_view id, std::uint64_t awaited);

  // Whether instance `id` has no open stream and more than max_backlog bytes waiting for one: its
  // page does not read what it asked for, so it may ask for no more.
  bool backlogged(std::string_view id) const;

  // Queues the answer of call `number` (of command `command`, whose page keeps the large answer
  // tagged `kept`) for instance `id`, kept until its stream carries it. A reply is a message whose
  // first data line is {"id", "ok"} and whose second is the value as JSON; a large success value
  // also names its tag under "keep" (the page keeps its text), and one equal to the answer the page
  // keeps has no second line and names that tag under "same" instead (../kept_answers.h).
  void answer(std::string_view id, std::uint64_t number, std::string_view command, std::uint64_t kept, bool ok,
              const nlohmann::json& value);
  // The same for a success value already written as JSON text on one line.
  void answer_serialized(std::string_view id, std::uint64_t number, std::string_view command, std::uint64_t kept,
                         std::string json_text);
  // Queues an event for every instance of `label` with an open stream that listens to `event`;
  // false when there is none.
  bool send_event(std::string_view label, std::string_view event, const nlohmann::json& payload);
  // `send_event` with a payload already written as JSON text, which the pages receive as written
  // (the keys of its objects in their order); false, and nothing queued, when the text is not JSON
  // on one line.
  bool send_serialized_event(std::string_view label, std::string_view event, std::string_view payload);

  void listen(std::string_view id, std::string_view event);
  void unlisten(std::string_view id, std::string_view event);

  // Opens the stream of instance `id` (replacing an older one); answers the stream's generation, or
  // nothing when the id belongs to another label or the host stops.
  std::optional<std::uint64_t> open_stream(std::string_view label, std::string_view id);
  // Gives the stream its wake-up: called (outside this registry's lock) whenever messages wait or
  // the stream is to end. Ignored for a stream that was replaced meanwhile.
  void attach(std::string_view id, std::uint64_t generation, std::function<void()> wake);
  // The stream's waiting messages as one text, taken off the outbox (empty when there are none), or
  // nothing when the stream was replaced or the host stops.
  std::optional<std::string> take(std::string_view id, std::uint64_t generation);
  // Puts messages that could not be written back at the front of the outbox.
  void put_back(std::string_view id, std::string text);
  void close_stream(std::string_view id, std::uint64_t generation);
  // Ends every stream.
  void stop();

 private:
  struct Instance {
    std::string label;
    CallOrder order;
    std::deque<std::string> outbox;
    std::size_t outbox_bytes = 0;
    std::set<std::string, std::less<>> listening;
    bool streaming = false;
    std::uint64_t generation = 0;
    std::uint64_t made = 0;
    std::function<void()> wake;  // of the open stream
    KeptAnswers kept;  // the large answers its page keeps
  };
  // The instance `id` of `label`, made when new; nothing when the id belongs to another label.
  // Sets `ended` to the wake-up of a stream that making it ended (to call outside the lock).
  Instance* find_or_make(std::string_view label, std::string_view id, std::function<void()>& ended);
  Instance* find(std::string_view id);
  const Instance* find(std::string_view id) const;
  // Queues a message; answers the stream's wake-up to call once the lock is released.
  std::function<void()> push(Instance& instance, std::string message);
  void queue_answer(std::string_view id, std::uint64_t number, std::string_view command, std::uint64_t kept, bool ok,
                    std::string text);
  // Queues the stream message of an event for every listening instance of `label`.
  bool deliver_event(std::string_view label, std::string_view event, const std::string& message);

  mutable std::mutex lock_;
  std::map<std::string, std::unique_ptr<Instance>, std::less<>> instances_;
  std::uint64_t made_ = 0;
  std::uint64_t streams_opened_ = 0;
  bool stopping_ = false;
};

}  // namespace quintava::platform
