/*
 * Builds the page's side of the script-message channel once and hands out a view of it. A page's
 * call goes out as a message, and the first character of the text reply decides whether it
 * resolves or throws.
 */
#include "platform/linux/page_bridge.h"

#include <string>

#include "platform/page_interface.h"

namespace quintava::platform::lnx {

// The script text relies on page_interface_script to put deliver, heldAnswer and keepAnswer in its
// scope. In send, a reply "1" plus JSON resolves with the value, while "0" plus JSON throws it.
// "K7\n{}" keeps the text "{}" under tag 7 for that command. base64 converts 0x8000 bytes at a
// time, because fromCharCode.apply takes each byte as an argument and engines limit how many a
// call may have.
std::string_view page_bridge_script() {
  // Static, so the view returned stays valid for later callers.
  static const std::string script = page_interface_script(R"js(
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quintava;

  function base64(bytes) {
    let text = '';
    for (let at = 0; at < bytes.length; at += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
    return btoa(text);
  }

  const unreachable = () => (channel ? null : 'The page host cannot be reached');
  const rawBody = (args) =>
    base64(args instanceof ArrayBuffer ? new Uint8Array(args) : new Uint8Array(args.buffer, args.byteOffset, args.byteLength));

  // A call names the large answer the page keeps for its command; "S" answers with that one, "K<tag>"
  // with one to keep.
  function send(command, body, raw) {
    command = String(command);
    const held = heldAnswer(command);
    return channel.postMessage([command, body, raw, held.tag]).then((answer) => {
      const kind = answer[0];
      if (kind === 'S') return JSON.parse(held.text);
      if (kind === 'K') {
        const end = answer.indexOf('\n');
        return JSON.parse(keepAnswer(command, Number(answer.slice(1, end)), answer.slice(end + 1)));
      }
      const value = JSON.parse(answer.slice(1));
      if (kind === '1') return value;
      throw value;
    }, (error) => {
      throw String((error && error.message) || error);
    });
  }

  Object.defineProperty(window, '__quintava_event', { value: deliver });

  // The window's marker that the page has had the keys typed so far (no key of the user's): kept
  // from the page's listeners, and not handled, so that it goes back to the window.
  window.addEventListener('keydown', (event) => {
    if (event.keyCode === 229 && event.key === 'Unidentified' && event.ctrlKey && event.altKey && event.shiftKey &&
        event.metaKey)
      event.stopImmediatePropagation();
  }, true);
)js");
  return script;
}

}  // namespace quintava::platform::lnx
