// Test pages for the bridge's engine tests. Each page reports its findings as JSON to the test's
// "report" scheme.
#pragma once

namespace mirel::bridge::e2e {

// JavaScript bodies that run inside a webview, call the bridge and post what they saw to the
// report scheme as JSON. These helpers must run before a body, because the bodies use `report`,
// `settle` and `I` without defining them. `settle` turns a rejection into a value, {err: e} in
// place of {ok: v}, so a refused call becomes a recorded finding and the page still reaches its
// report. KEY, NAMES and REMOTE_FRAME are defined in none of these strings and must be in scope
// where a body uses them. `I` is read here but not dereferenced, so the helpers also load where
// the internals are undefined.
inline constexpr const char* kPrelude = R"(
const report = (o) => fetch('report://r/', { method: 'POST', body: JSON.stringify(o) });
const I = window.__BRIDGE_INTERNALS__;
const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
)";

// invoke's answers, the globals the page sees and their property attributes.
inline constexpr const char* kInvokePage = R"((async () => {
  const r = {};
  r.echo = await settle(I.invoke('plugin:test|echo', { a: [1, 'x'] }));
  r.fail = await settle(I.invoke('plugin:test|fail'));
  r.refused = await settle(I.invoke('plugin:nope|x'));
  r.missing = await settle(I.invoke('plugin:test|nothing'));
  r.bytesIn = await settle(I.invoke('plugin:test|bytes', new Uint8Array([1, 2, 255]).buffer));
  const bytesOut = await I.invoke('plugin:test|give_bytes');
  r.bytesOut = { isBuffer: bytesOut instanceof ArrayBuffer, values: Array.from(new Uint8Array(bytesOut)) };
  r.map = await settle(I.invoke('plugin:test|echo', { m: new Map([['k', new Uint8Array([7])]]) }));
  // Texts that look like the length-prefixed parts a call crosses to the sender in; a name
  // given twice in two spellings is one header with the last value.
  r.framed = await settle(I.invoke('plugin:test|headers', '3,2,7,x',
    { headers: { 'X-Odd': '12,7,a', 'X-Empty': '', '4': '0,', 'X-Dup': 'a', 'x-dup': 'b' } }));
  r.commaCommand = await settle(I.invoke('plugin:test|echo,2,3', {}));
  r.commaAnswer = await settle(I.invoke('plugin:test|echo', '1,2,v'));
  // Getters a hostile page could put where the engine reads a request's options.
  let leaked = false;
  const initNames = ['signal', 'mode', 'credentials', 'cache', 'redirect', 'referrer', 'integrity',
                     'keepalive', 'window', 'priority', 'duplex', 'referrerPolicy'];
  for (const name of initNames) {
    Object.defineProperty(Object.prototype, name, { configurable: true, get() {
      for (const key of Object.keys(this)) if (String(this[key]).includes(KEY)) leaked = true;
      if (this.headers && String(this.headers['Bridge-Invoke-Key']) === KEY) leaked = true;
      return undefined;
    } });
  }
  r.trapped = await settle(I.invoke('plugin:test|echo', { t: 1 }));
  for (const name of initNames) delete Object.prototype[name];
  r.leaked = leaked;
  r.callbacksLeft = I.callbacks.size;
  const attributes = {};
  for (const name of Object.getOwnPropertyNames(I)) {
    const d = Object.getOwnPropertyDescriptor(I, name);
    attributes[name] = [d.writable, d.enumerable, d.configurable];
  }
  r.attributes = attributes;
  r.isBridge = window.isBridge;
  r.ipcFrozen = Object.isFrozen(window.ipc);
  r.ipcMembers = Object.keys(window.ipc);
  r.pattern = I.__BRIDGE_PATTERN__;
  r.patternFrozen = Object.isFrozen(I.__BRIDGE_PATTERN__) && Object.isFrozen(I.ipc);
  r.metadata = I.metadata;
  r.convert = [I.convertFileSrc('/a b/c.png'), I.convertFileSrc('x', 'stream')];
  r.webkit = typeof window.webkit;
  r.keyVisible = JSON.stringify(Object.getOwnPropertyNames(window)).includes(KEY);
  r.dispatch = typeof window.__internal_unstable_listeners_function_id__;
  report(r);
})())";

// Calls made before `ipc` exists wait and go out in call order once it appears.
inline constexpr const char* kEarlyPage = R"((() => {
  const hadIpc = typeof I.ipc;
  const calls = [1, 2, 3].map((n) => I.invoke('plugin:test|seq', { n }));
  setTimeout(() => Object.defineProperty(I, 'ipc', { value: (m) => I.postMessage(m) }), 120);
  Promise.all(calls).then((values) => report({ hadIpc, values }));
})())";

// The first custom-scheme request fails: the page switches to posted messages for good.
inline constexpr const char* kFallbackPage = R"((async () => {
  // Traps a hostile page could set for the key on its way through the message path.
  let leaked = false;
  let busy = false;
  const look = (v) => {
    if (busy) return;
    busy = true;
    try { if (String(JSON.stringify(v)).includes(KEY) || String(v).includes(KEY)) leaked = true; } catch (e) {}
    busy = false;
  };
  const trap = (name) => Object.defineProperty(Object.prototype, name,
    { get() { look(this); return undefined; }, configurable: true });
  ['toJSON', '__BRIDGE_TO_IPC_KEY__', 'bubbles', 'detail', 'composed'].forEach(trap);
  const hasInstance = (v) => { look(v); return false; };
  const realMap = window.Map;
  window.Map = new Proxy(realMap, { get: (t, p, r) => p === Symbol.hasInstance ? hasInstance : Reflect.get(t, p, r) });
  const realCall = Function.prototype.call;
  Function.prototype.call = function (...args) { args.forEach(look); return realCall.apply(this, [args[0]].concat(args.slice(1))); };
  const r = {};
  r.first = await settle(I.invoke('plugin:test|bytes', new Uint8Array([1, 2, 255]).buffer));
  r.second = await settle(I.invoke('plugin:test|bytes', new Uint8Array([4, 5])));
  r.third = await settle(I.invoke('plugin:test|echo', { z: 1 }));
  r.refused = await settle(I.invoke('plugin:nope|x'));
  Function.prototype.call = realCall;
  window.Map = realMap;
  ['toJSON', '__BRIDGE_TO_IPC_KEY__', 'bubbles', 'detail', 'composed'].forEach((n) => delete Object.prototype[n]);
  r.leaked = leaked;
  report(r);
})())";

// Frames other than the main frame get none of the bridge.
inline constexpr const char* kFramesPage = R"((() => {
  const frame = document.createElement('iframe');
  frame.srcdoc = '<p>child</p>';
  frame.onload = () => {
    const w = frame.contentWindow;
    report({ sameOrigin: { ipc: typeof w.ipc, internals: typeof w.__BRIDGE_INTERNALS__,
                           webkit: typeof w.webkit } });
  };
  document.body.appendChild(frame);
  const remote = document.createElement('iframe');
  remote.src = REMOTE_FRAME;
  document.body.appendChild(remote);
})())";

// For the document inside a cross-origin frame: its parent may not read its globals, as
// kFramesPage does with the srcdoc child, so it has to report on itself. It needs only `report`
// from the prelude. The values are `typeof` strings because JSON.stringify drops a property that
// is undefined, while the text 'undefined' arrives and can be compared. The two frames load
// independently, so the reports can come in either order; the keys `sameOrigin` and `crossOrigin`
// tell them apart.
inline constexpr const char* kFrameReporter = R"(report({ crossOrigin: { ipc: typeof window.ipc,
  internals: typeof window.__BRIDGE_INTERNALS__, webkit: typeof window.webkit } });)";

// Every granted command, each answered; and for remote pages a few hostile requests.
inline constexpr const char* kGrantedPage = R"((async () => {
  const outcomes = {};
  for (const name of NAMES) {
    outcomes[name] = await settle(I.invoke(name, {}));
  }
  report({ outcomes });
})())";

// `attempt` gives the HTTP status for any answer, refusals included, and 'failed' only when fetch
// itself rejects; `flood` counts those rejections among 500 parallel requests with keys k0 to
// k499, so 0 means each got a status. The form drops its Content-Type so that fetch can write the
// multipart boundary itself. The large body is 8 << 20 = 8,388,608 characters. `forged` registers
// both callbacks by hand because it bypasses `invoke`, and resolves on either; with no answer the
// page would never report. `after` must stay last: it shows a normal call is still answered after
// everything above, the two malformed messages included.
inline constexpr const char* kHostilePage = R"((async () => {
  const r = {};
  const headers = (key) => ({ 'Content-Type': 'application/json', 'Bridge-Callback': '1',
                              'Bridge-Error': '2', ...(key ? { 'Bridge-Invoke-Key': key } : {}) });
  const attempt = (url, init) => fetch(url, init).then((x) => x.status, (e) => 'failed');
  const blob = new Blob(['{"a":1}'], { type: 'application/json' });
  r.blobWrongKey = await attempt('ipc://localhost/plugin%3Aapp%7Cversion',
                                 { method: 'POST', body: blob, headers: headers('wrong') });
  r.blobNoKey = await attempt('ipc://localhost/plugin%3Aapp%7Cversion',
                              { method: 'POST', body: blob, headers: headers(null) });
  const form = new FormData();
  form.append('file', new Blob(['x']), 'x.txt');
  const formHeaders = headers('wrong');
  delete formHeaders['Content-Type'];
  r.formWrongKey = await attempt('ipc://localhost/x',
                                 { method: 'POST', body: form, headers: formHeaders });
  r.blobToAssets = await attempt('bridge://localhost/index.html', { method: 'POST', body: blob });
  // The right key from a remote page: refused on its headers, the large body never read.
  r.bigRefused = await fetch('ipc://localhost/plugin%3Atest%7Cecho', { method: 'POST',
    body: 'x'.repeat(8 << 20), headers: headers(KEY) }).then((x) => x.json(), () => 'failed');
  const flood = [];
  for (let i = 0; i < 500; i++) {
    flood.push(attempt('ipc://localhost/plugin%3Atest%7Cecho', { method: 'POST', body: '{}',
                                                               headers: headers('k' + i) }));
  }
  r.flood = (await Promise.all(flood)).filter((s) => s === 'failed').length;
  r.get = await attempt('ipc://localhost/x', { method: 'GET' });
  // What a page reads from the shell's text answers.
  const seen = (url, init) => fetch(url, init).then(async (x) =>
    [x.status, x.headers.get('Content-Type'), x.headers.get('Bridge-Response'), await x.text()],
    () => 'failed');
  r.getSeen = await seen('ipc://localhost/x', { method: 'GET' });
  r.noKeySeen = await seen('ipc://localhost/x', { method: 'POST', body: '{}', headers: headers(null) });
  // A message forged with the real key still carries this page's address.
  r.forged = await new Promise((resolve) => {
    const ok = I.transformCallback((v) => resolve({ ok: v }), true);
    const err = I.transformCallback((e) => resolve({ err: e }), true);
    window.ipc.postMessage(JSON.stringify({ cmd: 'plugin:test|echo', callback: ok, error: err,
                                            payload: {}, __BRIDGE_INVOKE_KEY__: KEY }));
  });
  window.ipc.postMessage({ not: 'a string' });
  window.ipc.postMessage('not json');
  r.after = await settle(I.invoke('plugin:test|echo', { still: 'serving' }));
  report(r);
})())";

}  // namespace mirel::bridge::e2e
