#include "platform/linux/page_bridge.h"

#include <string>

#include "platform/page_interface.h"

namespace quintava::platform::lnx {

std::string_view page_bridge_script() {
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
  const send = (command, body, raw) => post(String(command), body, raw, true);

  // The last large answer of each command, as text: the host answers an equal one with its tag.
  const kept = new Map();

  function post(command, body, raw, mayRefer) {
    const held = mayRefer ? kept.get(command) : undefined;
    return channel.postMessage([command, body, raw, held ? held.tag : 0]).then((answer) => {
      const kind = answer[0];
      if (kind === 'S') {
        const same = kept.get(command);
        if (same && String(same.tag) === answer.slice(1)) return JSON.parse(same.text);
        return post(command, body, raw, false);
      }
      if (kind === 'K') {
        const end = answer.indexOf('\n');
        const text = answer.slice(end + 1);
        kept.set(command, { tag: Number(answer.slice(1, end)), text });
        return JSON.parse(text);
      }
      const value = JSON.parse(answer.slice(1));
      if (kind === '1') return value;
      throw value;
    }, (error) => {
      throw String((error && error.message) || error);
    });
  }

  Object.defineProperty(window, '__quintava_event', { value: deliver });
)js");
  return script;
}

}  // namespace quintava::platform::lnx
