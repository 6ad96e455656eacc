window.isBridge = true
if (window.__BRIDGE_INTERNALS__ === undefined) {
  const internals = {}
  Object.defineProperty(internals, 'plugins', { value: {} })
  Object.defineProperty(window, '__BRIDGE_INTERNALS__', { value: internals })
}
