#pragma once
// The page interface script that every page loads before its own script: it makes the global
// object `__QUINTAVA__` with
//   invoke(command, args)   a promise of the command's JSON answer; rejects with the error value.
//                           `args` is an object, or raw bytes (ArrayBuffer or typed array).
//   listen(event, handler)  calls handler({event, payload}) for each event sent to this window;
//                           a promise of a function that stops listening.
//   currentWindow.label     the label of this page's window.
//   currentWindow.hide()    hides this page's own window; a promise.
#include <string_view>

namespace quintava::platform {

std::string_view page_script();

}  // namespace quintava::platform
