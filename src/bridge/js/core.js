;(function () {
  const internals = window.__BRIDGE_INTERNALS__
  const callbacks = new Map()
  const random = window.crypto.getRandomValues.bind(window.crypto)

  // Each id is one element of the cryptographic random source; the elements are drawn 256 at a
  // time, since asking the source costs more than the rest of a call's page-side work.
  const pool = new Uint32Array(256)
  let drawn = pool.length

  function newId() {
    let id
    do {
      if (drawn === pool.length) {
        random(pool)
        drawn = 0
      }
      id = pool[drawn++]
    } while (callbacks.has(id))
    return id
  }

  function transformCallback(callback, once = false) {
    const id = newId()
    callbacks.set(id, (data) => {
      if (once) callbacks.delete(id)
      return callback && callback(data)
    })
    return id
  }

  function unregisterCallback(id) {
    callbacks.delete(id)
  }

  function runCallback(id, data) {
    const callback = callbacks.get(id)
    if (callback) {
      callback(data)
    } else {
      console.warn(
        `[bridge] No callback with id ${id}. The page may have been reloaded while the native ` +
          'side was still working on an asynchronous operation.'
      )
    }
  }

  function convertFileSrc(filePath, protocol = 'asset') {
    return `${protocol}://localhost/${encodeURIComponent(filePath)}`
  }

  // Calls made before `ipc` exists wait here, in call order.
  const waiting = []
  let polling = false

  function flushWhenReady() {
    if (typeof internals.ipc !== 'function') {
      setTimeout(flushWhenReady, 50)
      return
    }
    polling = false
    while (waiting.length > 0) waiting.shift()()
  }

  function invoke(cmd, payload = {}, options) {
    return new Promise((resolve, reject) => {
      // The call's two callbacks end each other: whichever runs first takes both out. Made
      // here rather than by `transformCallback`, whose wrapper a call's path does not need.
      const callback = newId()
      callbacks.set(callback, (data) => {
        callbacks.delete(callback)
        callbacks.delete(error)
        resolve(data)
      })
      const error = newId()
      callbacks.set(error, (data) => {
        callbacks.delete(callback)
        callbacks.delete(error)
        reject(data)
      })
      const message = { cmd, callback, error, payload, options }
      if (typeof internals.ipc === 'function' && waiting.length === 0) {
        internals.ipc(message)
        return
      }
      waiting.push(() => internals.ipc(message))
      if (!polling) {
        polling = true
        flushWhenReady()
      }
    })
  }

  const define = (name, value) => Object.defineProperty(internals, name, { value })
  define('transformCallback', transformCallback)
  define('unregisterCallback', unregisterCallback)
  define('runCallback', runCallback)
  define('callbacks', callbacks)
  define('convertFileSrc', convertFileSrc)
  define('invoke', invoke)
})()
