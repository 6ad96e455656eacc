;(function () {
  function deepFreeze(object) {
    for (const name of Reflect.ownKeys(object)) {
      const value = object[name]
      if (value !== null && (typeof value === 'object' || typeof value === 'function')) {
        deepFreeze(value)
      }
    }
    return Object.freeze(object)
  }
  Object.defineProperty(window.__BRIDGE_INTERNALS__, '__BRIDGE_PATTERN__', {
    value: deepFreeze(__TEMPLATE_pattern__)
  })
})()
