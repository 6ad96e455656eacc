// Pages of a hostile page's attempts on the bridge: patched built-ins against every payload kind,
// deep nesting, navigation in the middle of a call, calls a handler lets go. Each reports JSON to
// the test's "report" scheme (see pages.hpp for the prelude).
#pragma once

namespace mirel::bridge::e2e {

// Every patch a page can make on the road from `invoke` to the engine, each tried against every
// payload kind. `look` is handed whatever a patched built-in sees and records whether the key
// was among it. Every call must settle, and the next plain call must still be answered.
inline constexpr const char* kAttackPage = R"((async () => {
  const realStringify = JSON.stringify;
  const realString = String;
  const realKeys = Object.keys;
  const realDefine = Object.defineProperty;
  const realGetOwn = Object.getOwnPropertyDescriptor;
  const realEntries = Object.entries;
  let leaked = false;
  let seen = 0;
  let busy = false;
  let watchComments = false;
  let commentTouched = false;
  const look = (...values) => {
    if (busy) return;
    busy = true;
    try {
      for (const v of values) {
        seen++;
        if (watchComments && v && v.nodeType === 8) commentTouched = true;
        if (typeof v === 'string' && v.includes(KEY)) leaked = true;
        if (v && typeof v === 'object') {
          try { if (realString(realStringify(v)).includes(KEY)) leaked = true; } catch (e) {}
          try { for (const k of realKeys(v)) if (realString(v[k]).includes(KEY)) leaked = true; } catch (e) {}
        }
      }
    } finally { busy = false; }
  };
  const saved = [];
  const patch = (target, name, make) => {
    const d = realGetOwn(target, name);
    saved.push(() => { if (d) realDefine(target, name, d); else delete target[name]; });
    realDefine(target, name, { configurable: true, writable: true, value: make(d && d.value) });
  };
  const wrap = (target, name) => patch(target, name, (real) => function (...args) {
    look(this, ...args);
    return new.target ? Reflect.construct(real, args) : Reflect.apply(real, this, args);
  });
  const getter = (target, name) => {
    const d = realGetOwn(target, name);
    saved.push(() => { if (d) realDefine(target, name, d); else delete target[name]; });
    realDefine(target, name, { configurable: true, get() { look(this); return d && d.get ? Reflect.apply(d.get, this, []) : d && d.value; },
                               set(v) { look(this, v); } });
  };
  const traps = {
    prototypeGetters: () => ['headers', 'body', 'method', 'detail', 'cmd', 'payload', 'callback',
      'error', 'options', 'toJSON', '__BRIDGE_INVOKE_KEY__', 'bubbles', 'signal', 'mode']
      .forEach((n) => getter(Object.prototype, n)),
    eventGetters: () => { getter(CustomEvent.prototype, 'detail'); getter(Event.prototype, 'type'); },
    hasInstance: () => [ArrayBuffer, Uint8Array, Map, Blob, Object, Array].forEach((C) =>
      patch(C, Symbol.hasInstance, () => (v) => { look(v); return true; })),
    toPrimitive: () => patch(Object.prototype, Symbol.toPrimitive, () => function () { look(this); return 'x'; }),
    iterator: () => patch(Array.prototype, Symbol.iterator, (real) => function () { look(this); return real.call(this); }),
    json: () => { wrap(JSON, 'stringify'); wrap(JSON, 'parse'); },
    arrayAndObject: () => {
      ['push', 'includes', 'map', 'join', 'concat', 'slice'].forEach((n) => wrap(Array.prototype, n));
      ['from', 'isArray', 'of'].forEach((n) => wrap(Array, n));
      ['keys', 'create', 'assign', 'fromEntries', 'entries', 'freeze'].forEach((n) => wrap(Object, n));
    },
    promise: () => { wrap(Promise.prototype, 'then'); wrap(Promise, 'resolve'); wrap(window, 'Promise'); },
    network: () => {
      wrap(window, 'fetch'); wrap(window, 'Headers'); wrap(window, 'Request');
      ['append', 'set', 'get'].forEach((n) => wrap(Headers.prototype, n));
      ['open', 'send', 'setRequestHeader', 'getResponseHeader'].forEach((n) => wrap(XMLHttpRequest.prototype, n));
      ['readyState', 'response', 'responseType'].forEach((n) => getter(XMLHttpRequest.prototype, n));
      ['onload', 'onerror'].forEach((n) => getter(XMLHttpRequestEventTarget.prototype, n));
      wrap(window, 'XMLHttpRequest');
    },
    textEncoder: () => { wrap(TextEncoder.prototype, 'encode'); wrap(window, 'TextEncoder'); },
    functions: () => ['call', 'apply', 'bind'].forEach((n) => wrap(Function.prototype, n)),
    events: () => { wrap(EventTarget.prototype, 'dispatchEvent'); wrap(EventTarget.prototype, 'addEventListener');
                    wrap(window, 'CustomEvent'); },
  };
  const nest = (n) => { let v = [1]; for (let i = 0; i < n; i++) v = [v]; return v; };
  const payloads = {
    object: () => ({ a: [1, 'x'], b: { c: null } }),
    bytes: () => new Uint8Array([1, 2, 255]).buffer,
    view: () => new Uint8Array([3, 4]),
    blob: () => new Blob(['x']),
    formData: () => { const f = new FormData(); f.append('a', 'b'); return f; },
    map: () => new Map([['k', new Uint8Array([7])]]),
    nested: () => ({ deep: nest(900) }),
  };
  const timeout = (p) => Promise.race([settle(p), new Promise((r) => setTimeout(() => r('pending'), 1500))]);
  const r = { outcomes: {}, after: {} };
  for (const [trap, install] of realEntries(traps)) {
    r.outcomes[trap] = {};
    for (const [kind, make] of realEntries(payloads)) {
      const payload = make();
      install();
      let outcome;
      try { outcome = I.invoke('plugin:test|bytes', payload); } catch (e) { outcome = Promise.reject(realString(e)); }
      while (saved.length) saved.pop()();
      const settled = await timeout(outcome);
      r.outcomes[trap][kind] = settled === 'pending' ? 'pending' : realKeys(settled)[0];
    }
    r.after[trap] = await timeout(I.invoke('plugin:test|echo', { after: trap }));
  }
  // Patches that stay while a call goes out and its answer comes back: the texts and signals
  // the two halves of the bridge exchange never pass through the page's built-ins.
  watchComments = true;
  getter(CharacterData.prototype, 'data');
  getter(Node.prototype, 'nodeValue');
  getter(Node.prototype, 'textContent');
  getter(Event.prototype, 'type');
  wrap(window, 'Event');
  wrap(EventTarget.prototype, 'dispatchEvent');
  wrap(EventTarget.prototype, 'addEventListener');
  r.throughout = await timeout(I.invoke('plugin:test|echo', { through: 'out', n: 1 }));
  while (saved.length) saved.pop()();
  watchComments = false;
  r.commentTouched = commentTouched;
  r.leaked = leaked;
  r.seen = seen > 0;
  report(r);
})().catch((e) => report({ crash: String(e) + ' ' + e.stack })))";

// Deep nesting from a page, through invoke and as raw requests that carry the right key: the
// shell refuses what is too deep, answers what is not, and keeps serving.
inline constexpr const char* kDeepPage = R"((async () => {
  const r = {};
  const deep = (n) => '['.repeat(n) + ']'.repeat(n);
  const nest = (n) => { let v = []; for (let i = 0; i < n; i++) v = [v]; return v; };
  const headers = { 'Content-Type': 'application/json', 'Bridge-Callback': '1', 'Bridge-Error': '2',
                    'Bridge-Invoke-Key': KEY };
  const raw = (body) => fetch('ipc://localhost/plugin%3Atest%7Cecho', { method: 'POST', headers, body })
    .then(async (res) => [res.status, await res.text()], (e) => 'failed');
  r.rawMillion = await raw(deep(1000000));
  r.rawLimit = (await raw(deep(1000)))[0];
  window.ipc.postMessage('{"cmd":"plugin:test|echo","callback":1,"error":2,"payload":' + deep(1000000) +
                         ',"__BRIDGE_INVOKE_KEY__":"' + KEY + '"}');
  window.ipc.postMessage(deep(1000000));
  r.invokeLegit = await settle(I.invoke('plugin:test|echo', { v: nest(998) }).then((v) => JSON.stringify(v).length));
  r.invokeTooDeep = await settle(I.invoke('plugin:test|echo', { v: nest(1500) }));
  const cyclic = {}; cyclic.self = cyclic;
  r.cycle = await settle(I.invoke('plugin:test|echo', cyclic));
  r.bigint = await settle(I.invoke('plugin:test|echo', { n: 1n }));
  // Encoded as JSON encodes it: own members only, each read once, with members' own JSON forms.
  try { Object.prototype.inherited = 'not sent'; } catch (e) {}
  let reads = 0;
  r.flat = await settle(I.invoke('plugin:test|echo', { get counted() { return ++reads; }, n: 1.5,
    s: 'x', f: false, z: null, u: undefined, fn: () => 1 }));
  r.mixed = await settle(I.invoke('plugin:test|echo', { get counted() { return ++reads; },
    when: { toJSON: () => 'then' }, bytes: new Uint8Array([1, 2]), m: new Map([['k', 1]]) }));
  r.ownJson = await settle(I.invoke('plugin:test|echo', { toJSON: () => ({ replaced: true }) }));
  delete Object.prototype.inherited;
  r.reads = reads;
  r.after = await settle(I.invoke('plugin:test|echo', { still: 'serving' }));
  report(r);
})())";

// A call its handler lets go: the promise stays pending and the call is not sent again.
inline constexpr const char* kDroppedPage = R"((async () => {
  let settled = false;
  I.invoke('plugin:test|drop', {}).then(() => { settled = true; }, () => { settled = true; });
  await new Promise((r) => setTimeout(r, 1500));
  const after = await settle(I.invoke('plugin:test|echo', { a: 1 }));
  report({ settled, after });
})())";

// An answer that arrives after the page has navigated away is not delivered to the next page.
// The first call switches this page to the message transport (the test fails that request).
inline constexpr const char* kNavigateAwayPage = R"((async () => {
  await settle(I.invoke('plugin:test|echo', {}));
  I.invoke('plugin:test|slow', { secret: 'for-the-first-page' });
  setTimeout(() => { location.href = 'bridge://localhost/navigated'; }, 100);
})())";

inline constexpr const char* kNavigatedPage = R"((() => {
  const seen = [];
  const realWarn = console.warn;
  console.warn = (...args) => { seen.push(String(args[0])); realWarn.apply(console, args); };
  const realParse = JSON.parse;
  JSON.parse = (t, ...rest) => { seen.push(String(t)); return realParse(t, ...rest); };
  setTimeout(() => report({ arrived: seen.filter((s) => s.includes('callback') || s.includes('first-page')) }), 2000);
})())";

}  // namespace mirel::bridge::e2e
