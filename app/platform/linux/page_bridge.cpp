#include "platform/linux/page_bridge.h"

namespace quintava::platform::lnx {

std::string_view page_bridge_script() {
  return R"js((() => {
  'use strict';
  if (window.__QUINTAVA__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quintava;
  const label = location.pathname.replace(/^\//, '').replace(/\.html$/, '');
  const handlers = new Map();

  function base64(bytes) {
    let text = '';
    for (let at = 0; at < bytes.length; at += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
    return btoa(text);
  }

  function invoke(command, args = {}) {
    if (!channel) return Promise.reject('The page host cannot be reached');
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    let body;
    try {
      body = raw
        ? base64(args instanceof ArrayBuffer ? new Uint8Array(args) : new Uint8Array(args.buffer, args.byteOffset, args.byteLength))
        : JSON.stringify(args);
    } catch (error) {
      return Promise.reject(String(error));
    }
    if (body === undefined) return Promise.reject('Command ' + command + ' has arguments that cannot be sent');
    return send(String(command), body, raw, true);
  }

  // The last large answer of each command, as text: the host answers an equal one with its tag.
  const kept = new Map();

  function send(command, body, raw, mayRefer) {
    const held = mayRefer ? kept.get(command) : undefined;
    return channel.postMessage([command, body, raw, held ? held.tag : 0]).then((answer) => {
      const kind = answer[0];
      if (kind === 'S') {
        const same = kept.get(command);
        if (same && String(same.tag) === answer.slice(1)) return JSON.parse(same.text);
        return send(command, body, raw, false);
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

  async function listen(event, handler) {
    let set = handlers.get(event);
    if (!set) {
      set = new Set();
      handlers.set(event, set);
    }
    const first = set.size === 0;
    set.add(handler);
    if (first) await invoke('event.listen', { event });
    return () => {
      if (set.delete(handler) && set.size === 0) invoke('event.unlisten', { event }).catch(() => {});
    };
  }

  Object.defineProperty(window, '__quintava_event', {
    value: (event, payload) => {
      for (const handler of [...(handlers.get(event) || [])]) {
        try { handler({ event, payload }); } catch (error) { console.error(error); }
      }
    },
  });
  Object.defineProperty(window, '__QUINTAVA__', {
    value: Object.freeze({
      invoke,
      listen,
      currentWindow: Object.freeze({ label, hide: () => invoke('window.hide', {}) }),
    }),
  });
})();
)js";
}

}  // namespace quintava::platform::lnx
