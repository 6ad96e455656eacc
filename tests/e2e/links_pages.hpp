// Pages of the link-opening engine tests. Each reports one JSON object.
#pragma once

namespace mirel::e2e {

// Builds anchors, clicks inside them and records, per case, whether the click's default action
// was cancelled by the time the click reached the document (the page then cancels every click
// itself, so that nothing navigates away). REPORT(object) is defined by the page that includes it.
inline constexpr const char* kClickCases = R"(
const clickCases = () => {
  const body = document.body;
  const cases = {
    https: '<a target="_blank" href="https://example.com/a"><b><i id="x">in</i></b></a>',
    upperScheme: '<a target="_blank" href="HTTPS://EXAMPLE.COM/B"><i id="x">in</i></a>',
    mailto: '<a target="_blank" href="mailto:someone@example.com"><i id="x">in</i></a>',
    tel: '<a target="_blank" href="tel:+4412345"><i id="x">in</i></a>',
    upperBlank: '<a target="_BLANK" href="https://example.com/c"><i id="x">in</i></a>',
    noTarget: '<a href="https://example.com/d"><i id="x">in</i></a>',
    self: '<a target="_self" href="https://example.com/e"><i id="x">in</i></a>',
    ftp: '<a target="_blank" href="ftp://example.com/f"><i id="x">in</i></a>',
    file: '<a target="_blank" href="file:///etc/hostname"><i id="x">in</i></a>',
    emptyHref: '<a target="_blank" href=""><i id="x">in</i></a>',
    noHref: '<a target="_blank"><i id="x">in</i></a>',
    outside: '<p><i id="x">no anchor</i></p>',
  };
  const seen = {};
  document.addEventListener('click', (e) => { seen.last = e.defaultPrevented; e.preventDefault(); });
  const out = {};
  for (const [name, html] of Object.entries(cases)) {
    const holder = document.createElement('div');
    holder.innerHTML = html;
    body.appendChild(holder);
    holder.querySelector('#x').click();
    out[name] = seen.last;
    holder.remove();
  }
  // Only the nearest anchor counts: an anchor without a target inside one with "_blank".
  const outer = document.createElement('a');
  outer.target = '_blank';
  outer.href = 'https://example.com/outer';
  const inner = document.createElement('a');
  inner.href = 'https://example.com/inner';
  inner.textContent = 'inner';
  outer.appendChild(inner);
  body.appendChild(outer);
  inner.click();
  out.nested = seen.last;
  outer.remove();
  return out;
};
)";

// The hosted page: clicks, and the refusals it receives.
inline constexpr const char* kRemotePage = R"(<!doctype html><html><body><script>
const REPORT = (o) => fetch('/report', { method: 'POST', body: JSON.stringify(o) });
// The script's own calls are refused; their rejections arrive unhandled. Five clicks are taken.
const rejections = [];
let allRejected;
const rejected = new Promise((resolve) => { allRejected = resolve; });
addEventListener('unhandledrejection', (e) => {
  rejections.push(String(e.reason));
  if (rejections.length === 5) allRejected();
});
CLICK_CASES
addEventListener('load', async () => {
  const I = window.__BRIDGE_INTERNALS__;
  const r = { clicks: clickCases() };
  const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
  r.direct = await settle(I.invoke('plugin:shell|open', { path: 'https://example.com/direct' }));
  r.execute = await settle(I.invoke('plugin:shell|execute', { program: 'sh' }));
  // A flood of refused calls: every one answered.
  const flood = await Promise.all(Array.from({ length: 300 },
    (_, i) => settle(I.invoke('plugin:shell|open', { path: 'https://example.com/' + i }))));
  r.floodRefused = flood.filter((x) => x.err === 'Command plugin:shell|open not allowed by ACL').length;
  await rejected;
  r.rejections = rejections;
  REPORT(r);
});
</script></body></html>)";

// Run at document start in the built-in fallback page (local content): it stops the page before
// it sends the view on to the web origin, lets the link-click script install as on a finished
// page, then clicks and calls. The report goes to the test's server by navigation.
inline constexpr const char* kLocalScript = R"(
if (location.protocol === 'bridge:') {
  window.stop();
  const REPORT = (o) => {
    location.href = 'REPORT_URL?v=' + encodeURIComponent(JSON.stringify(o));
  };
  CLICK_CASES
  setTimeout(async () => {
    if (!document.body) document.documentElement.appendChild(document.createElement('body'));
    document.dispatchEvent(new Event('DOMContentLoaded', { bubbles: true }));
    const I = window.__BRIDGE_INTERNALS__;
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
    const r = { clicks: clickCases() };
    r.safari = await settle(I.invoke('plugin:shell|open',
                                     { path: 'https://example.org/?q=a b', with: 'SAFARI' }));
    r.failing = await settle(I.invoke('plugin:shell|open',
                                      { path: 'https://example.org/recorder-exit=3' }));
    r.outOfScope = await settle(I.invoke('plugin:shell|open', { path: 'ftp://example.org/' }));
    r.unknownProgram = await settle(I.invoke('plugin:shell|open',
                                             { path: 'https://example.org/', with: 'lynx' }));
    r.execute = await settle(I.invoke('plugin:shell|execute', { program: 'sh' }));
    // Odd types and sizes: each answered with an error, nothing launched.
    let deep = [];
    for (let i = 0; i < 5000; i++) deep = [deep];
    const odd = [{ path: 42 }, { path: null }, { path: deep }, { path: 'https://a.b', with: {} },
                 { path: 'x'.repeat(2 * 1024 * 1024) }, 'https://a.b', [1, 2], null];
    r.odd = [];
    for (const args of odd) {
      const got = await settle(I.invoke('plugin:shell|open', args));
      r.odd.push(got.err !== undefined);
    }
    REPORT(r);
  }, 0);
}
)";

}  // namespace mirel::e2e
