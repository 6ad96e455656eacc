;(function () {
  Object.defineProperty(window, '__internal_unstable_listeners_function_id__', {
    value: function (eventData, ids) {
      const store = window['__internal_unstable_listeners_object_id__']
      const listeners = store && store[eventData.event]
      if (!listeners) return
      for (const id of ids) {
        const listener = listeners[id]
        if (listener) {
          eventData.id = id
          window.__BRIDGE_INTERNALS__.runCallback(listener.handlerId, eventData)
        }
      }
    }
  })
})()
