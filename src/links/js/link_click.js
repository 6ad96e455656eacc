// Web, mail and telephone links that a page opens in a new window go to the user's default
// handler instead: the click becomes a call of the shell plug-in's `open`, and the click's own
// action is cancelled. The outcome of the call is not awaited.
const install = () => {
  const body = document.querySelector('body');
  if (!body) return;
  body.addEventListener('click', (event) => {
    let element = event.target;
    while (element && !(typeof element.matches === 'function' && element.matches('a'))) {
      element = element.parentElement;
    }
    if (!element) return;
    // Only the nearest anchor counts.
    const href = element.href;
    if (typeof href !== 'string' || href === '') return;
    const web = ['http://', 'https://', 'mailto:', 'tel:'].some((p) => href.startsWith(p));
    if (!web || element.target !== '_blank') return;
    window.__BRIDGE_INTERNALS__.invoke('plugin:shell|open', { path: href });
    event.preventDefault();
  });
};
if (document.readyState === 'complete' || document.readyState === 'interactive') {
  install();
} else {
  window.addEventListener('DOMContentLoaded', install, true);
}
