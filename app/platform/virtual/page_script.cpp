/*
 * Builds the page's side of the call transport as JavaScript text and hands it to
 * page_interface_script. In the page, send files each call in a pending map under its number and
 * posts it; the reply event on the stream finds the call by that number and settles its promise,
 * while other events go to deliver.
 */
#include "platform/virtual/page_script.h"

#include "platform/page_interface.h"

namespace quintava::platform {

// A call takes its number when send runs, but its POST waits until the stream has opened. A
// successful POST settles nothing, since the value comes by the stream; a failed one rejects the
// call if it is still pending, and removing the entry first keeps a call from being settled twice.
// The held answer is captured at sending, so a "same" reply is read from the text whose tag was
// sent, even if a newer answer was kept meanwhile. Once the stream is closed for good, all pending
// calls are rejected, and later ones fail through ready if it never opened.
std::string_view page_script() {
  // Calls go as POST requests numbered in the page's order; answers and events come back on the
  // page instance's event stream.
  static const std::string script = page_interface_script(R"js(
  const token = new URLSearchParams(location.search).get('token') || '';
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  const instance = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  const pending = new Map();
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
  // A reply's first line is {id, ok}, its second the value as JSON. A large answer to keep names its
  // tag ("keep"); one equal to the answer the call named has no second line ("same": that tag) and
  // is read from the kept text, so every call still gets a value of its own.
  stream.addEventListener('reply', (message) => {
    const data = message.data;
    const cut = data.indexOf('\n');
    const head = JSON.parse(cut < 0 ? data : data.slice(0, cut));
    let text = cut < 0 ? undefined : data.slice(cut + 1);
    const call = pending.get(head.id);
    if (!call) return;
    pending.delete(head.id);
    if (typeof head.keep === 'number') keepAnswer(call.command, head.keep, text);
    if (typeof head.same === 'number' && head.same === call.held.tag) text = call.held.text;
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
    deliver(event.event, event.payload);
  });

  const unreachable = () => failure;
  const rawBody = (args) => args;

  function send(command, body, raw) {
    const id = ++number;
    const held = heldAnswer(command);
    return new Promise((resolve, reject) => {
      pending.set(id, { command, held, resolve, reject });
      ready.then(() => fetch('/__host/ipc/' + encodeURIComponent(command), {
        method: 'POST',
        headers: {
          'Content-Type': raw ? 'application/octet-stream' : 'application/json',
          'X-Quintava-Token': token,
          'X-Quintava-Call': label + ' ' + instance + ' ' + id,
          'X-Quintava-Kept': String(held.tag),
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
)js");
  // The static text is built on the first call and lives until the program exits, so the returned
  // view stays valid for callers.
  return script;
}

}  // namespace quintava::platform
