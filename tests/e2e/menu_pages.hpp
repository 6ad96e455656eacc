// Page scripts of the menu engine tests. Each runs at document start in the built-in page
// (local content), stops it before it sends the view on to the web origin, and reports JSON
// objects to REPORT_URL.
#pragma once

namespace mirel::e2e {

// Gives the page scripts their shared helpers and starts them. The setTimeout puts the call to
// MAIN off to a later turn, so a page script that runs after the prelude in the same turn can
// still assign window.MAIN. On any other scheme the block is skipped: the helpers are not defined
// and nothing calls MAIN. A command sent through call never rejects, since settle turns the
// outcome into { ok } or { err }; a bare I.invoke that fails rejects MAIN and ends in a { crashed
// } report. REPORT_URL and GO_URL are plain text here and must be replaced before a script runs.
inline constexpr const char* kMenuPrelude = R"(
if (location.protocol === 'bridge:') {
  window.stop();
  window.REPORT = (o) => fetch('REPORT_URL', { method: 'POST', mode: 'no-cors', body: JSON.stringify(o) });
  window.I = window.__BRIDGE_INTERNALS__;
  window.settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
  window.call = (command, args) => settle(I.invoke('plugin:menu|' + command, args));
  // Channel records arrive through runCallback; the menu's activation events are the item ids.
  window.channel = (onMessage) => '__CHANNEL__:' + I.transformCallback((r) => {
    if (r && r.message !== undefined) onMessage(r.message);
  });
  setTimeout(() => window.MAIN().catch((e) => REPORT({ crashed: String(e) })), 0);
}
)";

// Builds a menu, shows it as the application menu and reports each activation event; the test
// presses the accelerators.
inline constexpr const char* kActivationPage = R"(
window.MAIN = async () => {
  const menu = await I.invoke('plugin:menu|new', {
    kind: 'Menu',
    options: { items: [{ kind: 'Submenu', text: '&Tools', items: [
      { id: 'hello', text: '&Hello', accelerator: 'CmdOrCtrl+Shift+K' },
      { id: 'wrap', text: 'Wrap', checked: false, accelerator: 'Ctrl+Shift+J' },
      { item: 'Separator' },
      { kind: 'Submenu', text: 'More', items: [{ id: 'deep', text: 'Deep', enabled: false }] },
    ] }] },
    handler: channel((id) => {
      REPORT({ event: id });
      if (id === 'wrap') after();
    }),
  });
  const previous = await call('set_as_app_menu', { rid: menu[0] });
  const tools = await I.invoke('plugin:menu|items', { rid: menu[0], kind: 'Menu' });
  const hello = await I.invoke('plugin:menu|get', { rid: tools[0][0], kind: 'Submenu', id: 'hello' });
  const after = async () => {
    await call('set_text', { rid: hello[0], kind: 'MenuItem', text: 'Hi' });
    await call('set_enabled', { rid: hello[0], kind: 'MenuItem', enabled: false });
    REPORT({ changed: true });
  };
  REPORT({ ready: true, previous });
};
)";

// A menu bar that the page changes while the user has one of its menus open: the page waits for
// the test at GO_URL, renames the item, makes a few more calls, and reports.
inline constexpr const char* kOpenMenuPage = R"(
window.MAIN = async () => {
  const menu = await I.invoke('plugin:menu|new', {
    kind: 'Menu',
    options: { items: [{ kind: 'Submenu', text: 'Tools', items: [{ id: 'hello', text: 'Hello' }] }] },
    handler: channel((id) => REPORT({ event: id })),
  });
  await I.invoke('plugin:menu|set_as_app_menu', { rid: menu[0] });
  const tools = await I.invoke('plugin:menu|items', { rid: menu[0], kind: 'Menu' });
  const hello = await I.invoke('plugin:menu|get', { rid: tools[0][0], kind: 'Submenu', id: 'hello' });
  REPORT({ ready: true });
  await fetch('GO_URL', { mode: 'no-cors' });
  await I.invoke('plugin:menu|set_text', { rid: hello[0], kind: 'MenuItem', text: 'Changed' });
  for (let i = 0; i < 20; i++) await I.invoke('plugin:menu|text', { rid: hello[0], kind: 'MenuItem' });
  REPORT({ changed: true });
};
)";

// A context menu at a position; the test picks its first item with the keyboard.
inline constexpr const char* kPopupPage = R"(
window.MAIN = async () => {
  const menu = await I.invoke('plugin:menu|new', {
    kind: 'Menu',
    options: { items: [{ id: 'first', text: 'First' }, { id: 'second', text: 'Second' }] },
    handler: channel((id) => REPORT({ event: id })),
  });
  REPORT({ popup: await call('popup', { rid: menu[0], kind: 'Menu', at: { x: 40, y: 40 } }) });
};
)";

// Every granted menu command once, then odd and hostile calls; one report.
inline constexpr const char* kCommandsPage = R"(
window.MAIN = async () => {
  // Rids are random: entries are reported with "rid" in their place.
  const norm = (v) => Array.isArray(v)
    ? (v.length >= 2 && typeof v[0] === 'number' && typeof v[1] === 'string'
        ? ['rid', ...v.slice(1)] : v.map(norm))
    : (v && typeof v === 'object' ? Object.fromEntries(Object.entries(v).map(([k, x]) => [k, norm(x)])) : v);
  const r = {};
  const step = async (name, command, args) => { r[name] = norm(await call(command, args)); return r[name]; };
  const m = (await I.invoke('plugin:menu|new', { kind: 'Menu', options: { id: 'm' }, handler: channel(() => {}) }))[0];
  r.new = ['rid', 'm'];
  const d = await call('create_default', {});
  r.create_default = [typeof d.ok[0], typeof d.ok[1]];
  await step('append', 'append', { rid: m, kind: 'Menu', items: [{ id: 'a', text: 'A' }] });
  await step('prepend', 'prepend', { rid: m, kind: 'Menu', items: [{ id: 'p', text: 'P' }] });
  await step('insert', 'insert', { rid: m, kind: 'Menu', position: 1, items: [{ id: 'c', text: 'C', checked: true }] });
  await step('items', 'items', { rid: m, kind: 'Menu' });
  await step('get', 'get', { rid: m, kind: 'Menu', id: 'c' });
  const entries = await I.invoke('plugin:menu|items', { rid: m, kind: 'Menu' });
  const [p, c, a] = entries.map((e) => e[0]);
  await step('remove', 'remove', { rid: m, kind: 'Menu', item: entries[0] });
  await step('remove_at', 'remove_at', { rid: m, kind: 'Menu', position: 5 });
  await step('text', 'text', { rid: a, kind: 'MenuItem' });
  await step('set_text', 'set_text', { rid: a, kind: 'MenuItem', text: 'A2' });
  await step('is_enabled', 'is_enabled', { rid: a, kind: 'MenuItem' });
  await step('set_enabled', 'set_enabled', { rid: a, kind: 'MenuItem', enabled: false });
  await step('set_accelerator', 'set_accelerator', { rid: a, kind: 'MenuItem', accelerator: 'Ctrl+Shift+Y' });
  await step('is_checked', 'is_checked', { rid: c });
  await step('set_checked', 'set_checked', { rid: c, checked: false });
  await step('set_icon', 'set_icon', { rid: a, kind: 'MenuItem', icon: null });
  await step('popup', 'popup', { rid: m, kind: 'Menu', at: { x: 5, y: 5 } });
  await step('set_as_app_menu', 'set_as_app_menu', { rid: m });
  await step('set_as_window_menu', 'set_as_window_menu', { rid: m });
  await step('set_as_windows_menu_for_nsapp', 'set_as_windows_menu_for_nsapp', { rid: m });
  await step('set_as_help_menu_for_nsapp', 'set_as_help_menu_for_nsapp', { rid: m });
  // Failures, each with its exact text.
  await step('unknownRid', 'text', { rid: 1, kind: 'MenuItem' });
  await step('wrongKind', 'text', { rid: m, kind: 'Submenu' });
  await step('badAccelerator', 'set_accelerator', { rid: a, kind: 'MenuItem', accelerator: 'Ctrl+Nope' });
  await step('selfAppend', 'append', { rid: m, kind: 'Menu', items: [[m, 'Menu']] });
  await step('noWindow', 'set_as_window_menu', { rid: m, window: 'nope' });
  await step('reappend', 'append', { rid: m, kind: 'Menu', items: [[p, 'MenuItem']] });
  // Hostile: nesting 300 deep, a submenu put inside its own item, odd payloads, a flood.
  let deep = { text: 'leaf' };
  for (let i = 0; i < 300; i++) deep = { kind: 'Submenu', items: [deep] };
  await step('deep', 'new', { kind: 'Menu', options: { items: [deep] } });
  const s = (await I.invoke('plugin:menu|new', { kind: 'Submenu', options: { items: [{ kind: 'Submenu', id: 'in' }] } }))[0];
  const inner = (await I.invoke('plugin:menu|get', { rid: s, kind: 'Submenu', id: 'in' }))[0];
  await step('cycle', 'append', { rid: inner, kind: 'Submenu', items: [[s, 'Submenu']] });
  const odd = [null, 7, 'x', [], [1, 2], { rid: {} }, { rid: m, kind: 42 }, { kind: 'Menu', options: [] }];
  let answered = 0;
  for (const command of ['new', 'append', 'items', 'popup', 'set_icon', 'set_as_app_menu']) {
    for (const args of odd) if ((await call(command, args)).err !== undefined) answered++;
  }
  r.oddRefused = answered;
  const flood = await Promise.all(Array.from({ length: 3000 }, (_, i) =>
    call('new', { kind: 'MenuItem', options: { text: 'x' + i }, handler: channel(() => {}) })));
  r.flood = flood.filter((x) => x.ok).length;
  for (const x of flood) await I.invoke('plugin:resources|close', { rid: x.ok[0] });
  r.closedAgain = await settle(I.invoke('plugin:resources|close', { rid: flood[0].ok[0] }))
    .then((x) => x.err === 'The resource id ' + flood[0].ok[0] + ' is invalid.');
  REPORT(r);
};
)";

}  // namespace mirel::e2e
