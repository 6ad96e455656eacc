// Test pages for the engine tests of events and channels. Each page reports JSON to the test's
// "report" scheme; `waitFor` polls the page's own state (the page, not the test, waits).
#pragma once

namespace mirel::events::e2e {

// Supplies the browser side of the event and channel tests as script strings, each run straight
// after this shared prelude in one script block. A page that needs listeners registers them first,
// then either drives the bridge itself or sends a first report that makes the test resize, move or
// close the window. Pages that wait do so on counters and arrays their handlers fill, then report
// what they saw. The test picks reports by arrival order within a page's name, so adding, dropping
// or moving a report call shifts what it reads.
inline constexpr const char* kEventsPrelude = R"(
const report = (o) => fetch('report://r/', { method: 'POST', body: JSON.stringify(o) });
const I = window.__BRIDGE_INTERNALS__;
const LABEL = I.metadata.currentWebview.label;
const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
const waitFor = (test, ms = 30000) => new Promise((resolve) => {
  const start = Date.now();
  const poll = () => (test() || Date.now() - start > ms ? resolve(test()) : setTimeout(poll, 10));
  poll();
});
const listen = (event, target, handler) =>
  I.invoke('plugin:event|listen', { event, target, handler: I.transformCallback(handler) });
)";

// listen, emit, emit_to per target kind, unlisten.
inline constexpr const char* kEventsPage = R"((async () => {
  const got = [];
  const ids = {};
  const record = (name) => (e) => got.push([name, e.event, e.payload, e.id === ids[name]]);
  ids.any = await listen('e', { kind: 'Any' }, record('any'));
  ids.webview = await listen('e', { kind: 'Webview', label: LABEL }, record('webview'));
  ids.window = await listen('e', { kind: 'Window', label: LABEL }, record('window'));
  ids.app = await listen('e', { kind: 'App' }, record('app'));
  let marks = 0;
  await listen('mark', { kind: 'Any' }, () => marks++);
  const step = async (command, args) => {
    got.length = 0;
    const answer = await settle(I.invoke('plugin:event|' + command, args));
    const mark = marks;
    await I.invoke('plugin:event|emit', { event: 'mark' });
    await waitFor(() => marks > mark);
    return { answer, got: got.map((g) => g.slice()).sort() };
  };
  const r = { ids };
  r.emit = await step('emit', { event: 'e', payload: { n: 1 } });
  r.toWebview = await step('emit_to', { event: 'e', target: { kind: 'Webview', label: LABEL } });
  r.toWindow = await step('emit_to', { event: 'e', target: { kind: 'Window', label: LABEL } });
  r.toApp = await step('emit_to', { event: 'e', target: { kind: 'App' } });
  r.toOther = await step('emit_to', { event: 'e', target: { kind: 'Webview', label: 'nobody' } });
  r.unlisten = await settle(I.invoke('plugin:event|unlisten', { event: 'e', eventId: ids.any }));
  window.__BRIDGE_EVENT_PLUGIN_INTERNALS__.unregisterListener('e', ids.any);
  r.records = Object.getOwnPropertyNames(window.__internal_unstable_listeners_object_id__.e).map(Number).sort((a, b) => a - b);
  r.afterUnlisten = await step('emit', { event: 'e' });
  r.badName = await settle(listen('bad event', { kind: 'Any' }, () => {}));
  r.store = Object.keys(window.__internal_unstable_listeners_object_id__);
  report(r);
})())";

// The window's own events: the test resizes and moves the window after the first report.
inline constexpr const char* kWindowPage = R"((async () => {
  const sizes = [];
  const moves = [];
  await listen('bridge://resize', { kind: 'Window', label: LABEL }, (e) => sizes.push(e.payload));
  await listen('bridge://move', { kind: 'WebviewWindow', label: LABEL }, (e) => moves.push(e.payload));
  const ratio = window.devicePixelRatio;
  report({ ready: true });
  const want = (list, key, value) => () => list.some((p) => p[key] === value * ratio);
  await waitFor(want(sizes, 'width', 520));
  await waitFor(want(moves, 'x', 30));
  report({ ratio, sizes, moves });
})())";

// A close request: with `keep` the page listens with its window as target and is told.
inline constexpr const char* kClosePage = R"((async () => {
  const keep = location.pathname.endsWith('keep');
  let requested = 0;
  if (keep) await listen('bridge://close-requested', { kind: 'Window', label: LABEL }, () => requested++);
  report({ ready: true });
  if (keep) {
    await waitFor(() => requested > 0);
    report({ requested });
  }
})())";

// 10,000 messages on a channel, small and large, put back in order by their indexes.
inline constexpr const char* kChannelPage = R"((async () => {
  const messages = [];
  let end = null;
  let arrivedOutOfOrder = 0;
  let last = -1;
  const id = I.transformCallback((record) => {
    if (record.end) {
      end = record.index;
      return;
    }
    if (record.index < last) arrivedOutOfOrder++;
    last = record.index;
    messages[record.index] = record.message;
  });
  // After a switch to the message transport, large bytes arrive as arrays of numbers.
  const count = location.pathname.endsWith('messages') ? 2000 : 10000;
  const answer = await settle(I.invoke('plugin:test|stream', { onEvent: `__CHANNEL__:${id}`, count }));
  await waitFor(() => end !== null && messages.filter((m) => m !== undefined).length === end, 90000);
  let wrong = 0;
  const kinds = {};
  for (let i = 0; i < messages.length; i++) {
    const m = messages[i];
    let n;
    if (Array.isArray(m)) {
      kinds.largeArray = (kinds.largeArray || 0) + 1;
      n = m[0] | (m[1] << 8);
    } else if (m instanceof ArrayBuffer) {
      kinds.buffer = (kinds.buffer || 0) + 1;
      const view = new Uint8Array(m);
      n = view[0] | (view[1] << 8);
      if (view.length < 1024) kinds.smallBuffer = (kinds.smallBuffer || 0) + 1;
      else kinds.largeBuffer = (kinds.largeBuffer || 0) + 1;
    } else {
      n = m.i;
      const large = JSON.stringify(m).length >= 8192;
      kinds[large ? 'largeJson' : 'smallJson'] = (kinds[large ? 'largeJson' : 'smallJson'] || 0) + 1;
    }
    if (n !== (i & 0xffff)) wrong++;
  }
  const again = await settle(I.invoke('plugin:__BRIDGE_CHANNEL__|fetch', null, { headers: { 'Bridge-Channel-Id': '0' } }));
  report({ answer, end, count: messages.length, wrong, kinds, arrivedOutOfOrder, again });
})())";

// Served at two addresses: the first document goes on to the second, which goes back. The
// document then shown listens and emits; `restored` says whether the engine brought the first
// document back from its back/forward cache (whose listeners the shell would not know).
inline constexpr const char* kBackForwardPage = R"((async () => {
  const load = +(sessionStorage.getItem('loads') || '0');
  sessionStorage.setItem('loads', String(load + 1));
  const heard = async (restored) => {
    let got = 0;
    await listen('ping', { kind: 'Any' }, () => got++);
    await I.invoke('plugin:event|emit', { event: 'ping' });
    await waitFor(() => got > 0, 3000);
    report({ got, restored, load });
  };
  addEventListener('pageshow', (e) => { if (e.persisted) heard(true); });
  addEventListener('load', () => setTimeout(() => {
    if (load === 0) location.href = 'bridge://localhost/back-forward-second';
    else if (load === 1) history.back();
    else heard(false);
  }, 0));
})())";

// A remote page: its event commands are refused.
inline constexpr const char* kRemotePage = R"((async () => {
  const r = {};
  r.listen = await settle(I.invoke('plugin:event|listen', { event: 'e', target: { kind: 'Any' }, handler: 1 }));
  r.emit = await settle(I.invoke('plugin:event|emit', { event: 'e' }));
  r.close = await settle(I.invoke('plugin:resources|close', { rid: 1 }));
  report(r);
})())";

}  // namespace mirel::events::e2e
