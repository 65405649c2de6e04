#pragma once
// The page interface script that every page loads before its own script, whatever carries its
// calls and events: it makes the global object `__QUINTAVA__` with
//   invoke(command, args)   a promise of the command's JSON answer; rejects with the error value.
//                           `args` is an object, or raw bytes (ArrayBuffer or typed array).
//   listen(event, handler)  calls handler({event, payload}) for each event sent to this window;
//                           a promise of a function that stops listening.
//   currentWindow.label     the label of this page's window.
//   currentWindow.hide()    hides this page's own window; a promise.
// Each page host adds its own channel to the host as a script (`transport`), run inside the
// interface's function after `label` (the window's label), `deliver(event, payload)` (which
// hands an event that reached the page to its handlers) and the page's side of the large answers it
// keeps (kept_answers.h) are made: `heldAnswer(command)` ({tag, text}, tag 0 when none: a call
// names that tag, and an answer "same" as it is its text) and `keepAnswer(command, tag, text)`
// (keeps an answer the host tagged; answers the text). It defines
//   unreachable()             the error text while the host cannot be reached, else a false value;
//   rawBody(args)             the body of a call's raw bytes, as send takes it;
//   send(command, body, raw)  a promise of the call's answer value, rejected with its error value;
//                             `body` is JSON text, or the raw bytes' body when `raw`.
#include <string>
#include <string_view>

namespace quintava::platform {

std::string page_interface_script(std::string_view transport);

}  // namespace quintava::platform
