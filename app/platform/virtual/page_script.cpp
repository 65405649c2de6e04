#include "platform/virtual/page_script.h"

namespace quintava::platform {

std::string_view page_script() {
  return R"js((() => {
  'use strict';
  if (window.__QUINTAVA__) return;
  const token = new URLSearchParams(location.search).get('token') || '';
  const label = location.pathname.replace(/^\//, '').replace(/\.html$/, '');
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  const instance = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  const pending = new Map();
  const handlers = new Map();
  let number = 0;
  let failure = null;

  const query = new URLSearchParams({ label, token, instance });
  const stream = new EventSource('/__host/events?' + query);
  let opened;
  const ready = new Promise((resolve, reject) => { opened = resolve; stream.onerror = () => {
    if (stream.readyState !== EventSource.CLOSED) return;
    failure = 'The page host cannot be reached';
    reject(failure);
    for (const call of pending.values()) call.reject(failure);
    pending.clear();
  }; });
  ready.catch(() => {});
  stream.addEventListener('open', () => opened());
  // A reply's first line is {id, ok}, its second the value as JSON. The page keeps the text of the
  // last large answer of each command ("keep"); an equal answer comes as a reference to it
  // ("same") and is read from the kept text, so every call still gets a value of its own.
  const kept = new Map();
  stream.addEventListener('reply', (message) => {
    const data = message.data;
    const cut = data.indexOf('\n');
    const head = JSON.parse(cut < 0 ? data : data.slice(0, cut));
    let text = cut < 0 ? undefined : data.slice(cut + 1);
    if (typeof head.keep === 'string') kept.set(head.keep, text);
    if (typeof head.same === 'string') text = kept.get(head.same);
    const call = pending.get(head.id);
    if (!call) return;
    pending.delete(head.id);
    let value;
    try {
      value = JSON.parse(text);
    } catch {
      call.reject('The answer of ' + call.command + ' cannot be read');
      return;
    }
    if (head.ok) call.resolve(value); else call.reject(value);
  });
  stream.addEventListener('event', (message) => {
    const event = JSON.parse(message.data);
    for (const handler of [...(handlers.get(event.event) || [])]) {
      try { handler({ event: event.event, payload: event.payload }); } catch (error) { console.error(error); }
    }
  });

  function invoke(command, args = {}) {
    if (failure) return Promise.reject(failure);
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    // Arguments that cannot be sent fail here, before they take a call number the host would wait for.
    let body;
    try {
      body = raw ? args : JSON.stringify(args);
    } catch (error) {
      return Promise.reject(String(error));
    }
    if (body === undefined) return Promise.reject('Command ' + command + ' has arguments that cannot be sent');
    const id = ++number;
    return new Promise((resolve, reject) => {
      pending.set(id, { command, resolve, reject });
      ready.then(() => fetch('/__host/ipc/' + encodeURIComponent(command), {
        method: 'POST',
        headers: {
          'Content-Type': raw ? 'application/octet-stream' : 'application/json',
          'X-Quintava-Token': token,
          'X-Quintava-Call': label + ' ' + instance + ' ' + id,
        },
        body,
      })).then(async (response) => {
        if (response.ok || !pending.has(id)) return;
        pending.delete(id);
        reject(await response.json().catch(() => response.statusText));
      }).catch((error) => {
        if (!pending.has(id)) return;
        pending.delete(id);
        reject(String(error));
      });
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

}  // namespace quintava::platform
