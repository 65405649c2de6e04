/*
 * Joins three pieces of JavaScript into one function: the opening, the caller's transport and the
 * closing part. They share one scope, so the transport can call `deliver` and the closing part can
 * call the transport's `send`. A call goes through `invoke` to `send`; an event comes back through
 * `deliver` to the handlers that `listen` stored.
 */
#include "platform/page_interface.h"

namespace quintava::platform {

std::string page_interface_script(std::string_view transport) {
  // Opens a function that `tail` closes, so the order of the pieces is fixed. The path
  // "/main.html" gives the label "main". `deliver` walks a copy of the set, so a handler may stop
  // listening meanwhile.
  static constexpr std::string_view head = R"js((() => {
  'use strict';
  if (window.__QUINTAVA__) return;
  const label = location.pathname.replace(/^\//, '').replace(/\.html$/, '');
  const handlers = new Map();

  function deliver(event, payload) {
    for (const handler of [...(handlers.get(event) || [])]) {
      try { handler({ event, payload }); } catch (error) { console.error(error); }
    }
  }

  // The large answers this page keeps: of each command, the last one with the host's tag for it.
  const kept = new Map();
  const heldAnswer = (command) => kept.get(command) || { tag: 0, text: undefined };
  function keepAnswer(command, tag, text) {
    kept.set(command, { tag, text });
    return text;
  }
)js";
  // JSON.stringify throws on a cycle but gives undefined for a function, hence both checks in
  // `invoke`. `listen` adds the handler before it awaits the host, so an early event is not
  // missed.
  static constexpr std::string_view tail = R"js(
  function invoke(command, args = {}) {
    const unavailable = unreachable();
    if (unavailable) return Promise.reject(unavailable);
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    // Arguments that cannot be sent fail here, before the call is numbered or sent.
    let body;
    try {
      body = raw ? rawBody(args) : JSON.stringify(args);
    } catch (error) {
      return Promise.reject(String(error));
    }
    if (body === undefined) return Promise.reject('Command ' + command + ' has arguments that cannot be sent');
    return send(command, body, raw);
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

  Object.defineProperty(window, '__QUINTAVA__', {
    value: Object.freeze({
      invoke,
      listen,
      currentWindow: Object.freeze({ label, hide: () => invoke('window.hide', {}) }),
    }),
  });
})();
)js";
  std::string script;
  script.reserve(head.size() + transport.size() + tail.size());
  return script.append(head).append(transport).append(tail);
}

}  // namespace quintava::platform
