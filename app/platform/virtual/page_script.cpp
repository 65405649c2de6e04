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
  stream.addEventListener('reply', (message) => {
    const answer = JSON.parse(message.data);
    const call = pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    if (answer.ok) call.resolve(answer.value); else call.reject(answer.value);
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
      pending.set(id, { resolve, reject });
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
