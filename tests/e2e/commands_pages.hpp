// The built-in page's script of the command-family engine tests. CALLS (an array of [command,
// arguments]), REPORT_URL and MAXIMIZE are filled in by the test; the page reports one JSON object
// by navigating to REPORT_URL.
#pragma once

namespace mirel::e2e {

// Runs only on a bridge: page, where it stops loading, defers its work with a zero timeout and
// awaits its steps in turn, so r.table keeps the order of CALLS. settle turns a rejection into
// {err} beside {ok}, so a refused call becomes data in the report and does not end the run before
// REPORT. The image is 2 x 1 pixels at 4 bytes each, hence its 8 bytes, and its rid is used again
// after the close to record those answers. Among the hostile sizes, 65536 x 65536 x 4 is 2^34,
// which wraps to 0 in 32 bits, and 12 bytes fall short of the 16 for 2 x 2.
inline constexpr const char* kCommandsScript = R"(
if (location.protocol === 'bridge:') {
  window.stop();
  const REPORT = (o) => {
    location.href = 'REPORT_URL?v=' + encodeURIComponent(JSON.stringify(o));
  };
  setTimeout(async () => {
    const I = window.__BRIDGE_INTERNALS__;
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
    const call = (cmd, args) => settle(I.invoke(cmd, args));
    const r = { table: [], viewport: [innerWidth, innerHeight], pathPlugin: I.plugins.path };
    for (const [cmd, args] of CALLS) r.table.push(await call(cmd, args));

    // An image through its whole life, as the page's image helpers use it.
    const made = await call('plugin:image|new',
                            { rgba: new Uint8Array([1, 2, 3, 4, 250, 251, 252, 253]), width: 2, height: 1 });
    r.imageNew = made;
    if (made.ok !== undefined) {
      const rid = made.ok;
      const bytes = await call('plugin:image|rgba', { rid });
      r.imageRgba = bytes.ok instanceof ArrayBuffer ? Array.from(new Uint8Array(bytes.ok)) : bytes;
      r.imageSize = await call('plugin:image|size', { rid });
      r.closed = await call('plugin:resources|close', { rid });
      r.closedAgain = await call('plugin:resources|close', { rid });
      r.sizeAfterClose = await call('plugin:image|size', { rid });
      r.rid = rid;
    }

    // Hostile arguments: each answered with an error, the shell stays up.
    let deep = [];
    for (let i = 0; i < 5000; i++) deep = [deep];
    const hostile = [
      ['plugin:image|new', { rgba: [1, 2, 3, 4], width: 4294967295, height: 4294967295 }],
      ['plugin:image|new', { rgba: [1, 2, 3, 4], width: 65536, height: 65536 }],
      ['plugin:image|new', { rgba: new Uint8Array(12), width: 2, height: 2 }],
      ['plugin:image|new', { rgba: [1, 2, 3, 999], width: 1, height: 1 }],
      ['plugin:image|new', { rgba: 'AAAA', width: 1, height: 1 }],
      ['plugin:image|new', new Uint8Array(16)],
      ['plugin:window|title', { label: { toString: 1 } }],
      ['plugin:window|monitor_from_point', { x: 'NaN', y: 0 }],
      ['plugin:path|join', { paths: deep }],
      ['plugin:path|basename', { path: 'x'.repeat(4 * 1024 * 1024), ext: 7 }],
      ['plugin:path|resolve_directory', { directory: -1 }],
    ];
    r.hostile = [];
    for (const [cmd, args] of hostile) {
      const got = await call(cmd, args);
      r.hostile.push(got.err !== undefined ? 'err' : 'ok');
    }
    // A flood of queries, every one answered.
    const flood = await Promise.all(Array.from({ length: 500 },
      () => call('plugin:window|inner_size', {})));
    r.flood = flood.filter((x) => x.ok && x.ok.width > 0).length;

    if (MAXIMIZE) {
      const state = async () => ({
        maximized: (await call('plugin:window|is_maximized', {})).ok,
        inner: (await call('plugin:window|inner_size', {})).ok,
        outer: (await call('plugin:window|outer_size', {})).ok,
      });
      // The window manager answers on its own time, the state first and the new size after it:
      // wait (at most 10 s) until both have arrived; the test judges what was reached.
      const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
      const until = async (done) => {
        for (let i = 0; i < 400; i++) {
          const now = await state();
          if (done(now)) return now;
          await new Promise((next) => setTimeout(next, 25));
        }
        return await state();
      };
      r.max = { before: await state() };
      r.max.monitor = (await call('plugin:window|current_monitor', {})).ok;
      const area = r.max.monitor.workArea.size;
      r.max.toggle1 = await call('plugin:window|internal_toggle_maximize', {});
      r.max.maximized = await until((now) => now.maximized && same(now.outer, area) &&
                                    now.inner.width > r.max.before.inner.width);
      r.max.toggle2 = await call('plugin:window|internal_toggle_maximize', {});
      r.max.restored = await until((now) => !now.maximized && same(now.inner, r.max.before.inner));
    }
    REPORT(r);
  }, 0);
}
)";

}  // namespace mirel::e2e
