// With the "brownfield" pattern a call message goes to the transport unchanged.
;(function () {
  const post = window.__BRIDGE_INTERNALS__.postMessage
  Object.defineProperty(window.__BRIDGE_INTERNALS__, 'ipc', {
    value: Object.freeze(function ipc(message) {
      post(message)
    })
  })
})()
