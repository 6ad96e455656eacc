// The event family's page script: a page removes its own handler with `unregisterListener`
// (after `unlisten`, which removes the shell's record). The store's record goes with it: the
// dispatch skips ids it does not find, and a page that listens and lets go in a loop would
// otherwise grow its store for as long as it lives.
Object.defineProperty(window, '__BRIDGE_EVENT_PLUGIN_INTERNALS__', {
  value: Object.freeze({
    unregisterListener(event, eventId) {
      const store = window['__internal_unstable_listeners_object_id__']
      const listeners = store && store[event]
      const listener = listeners && listeners[eventId]
      if (!listener) return
      window.__BRIDGE_INTERNALS__.unregisterCallback(listener.handlerId)
      delete listeners[eventId]
    }
  })
})
