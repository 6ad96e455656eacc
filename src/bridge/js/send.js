// Sends one call message to the shell: a POST on the "ipc" scheme, or, once that transport has
// failed in this page load, a text posted to `window.ipc`. The invoke key lives only in this
// closure. The built-ins used on the way are captured before any page script runs, and every
// object handed to them has no prototype, so a page that patches globals or Object.prototype
// cannot observe the key.
;(function () {
  const invokeKey = __TEMPLATE_invoke_key__
  const osName = __TEMPLATE_os_name__
  const fetchChannelDataCommand = __TEMPLATE_fetch_channel_data_command__
  const fetch = window.fetch.bind(window)
  const stringify = JSON.stringify
  const fromEntries = Object.fromEntries
  const arrayFrom = Array.from
  const create = Object.create
  const keys = Object.keys
  // The payload encoder checks types with these; a page that replaced them must not be handed
  // the message that carries the key.
  const Map = window.Map
  const Uint8Array = window.Uint8Array
  const ArrayBuffer = window.ArrayBuffer
  const isView = ArrayBuffer.isView
  const isArray = Array.isArray
  const encodeComponent = encodeURIComponent
  const warn = console.warn.bind(console)
  const postText = window.ipc.postMessage
  const processIpcMessage = __RAW_process_ipc_message_fn__
  const internals = window.__BRIDGE_INTERNALS__
  const reserved = ['content-type', 'bridge-callback', 'bridge-error', 'bridge-invoke-key']
  // GTK and macOS web views reach custom schemes as "scheme://host/"; the channel-data fetch
  // command ({fetchChannelDataCommand}) takes the same road as every other call.
  const baseUrl = osName === 'windows' ? 'http://ipc.localhost/' : 'ipc://localhost/'
  let customProtocolIpcFailed = false

  function requestHeaders(options, contentType, callback, error) {
    const headers = create(null)
    const given = options && options.headers
    if (given && typeof given === 'object') {
      for (const name of keys(given)) {
        if (!reserved.includes(String(name).toLowerCase())) headers[name] = String(given[name])
      }
    }
    headers['Content-Type'] = contentType
    headers['Bridge-Callback'] = String(callback)
    headers['Bridge-Error'] = String(error)
    headers['Bridge-Invoke-Key'] = invokeKey
    return headers
  }

  function readAnswer(response, callback, error) {
    const id = response.headers.get('Bridge-Response') === 'ok' ? callback : error
    const type = (response.headers.get('Content-Type') || '').split(',')[0]
    if (type === 'application/json') return response.json().then((data) => [id, data])
    if (type === 'text/plain') return response.text().then((data) => [id, data])
    return response.arrayBuffer().then((data) => [id, data])
  }

  function sendOverPostMessage(message) {
    const { cmd, callback, error, payload, options } = message
    // No prototype: JSON.stringify would otherwise look up an inherited toJSON on it.
    const envelope = create(null)
    envelope.cmd = cmd
    envelope.callback = callback
    envelope.error = error
    envelope.options = { ...options, customProtocolIpcBlocked: customProtocolIpcFailed }
    envelope.payload = payload
    envelope.__BRIDGE_INVOKE_KEY__ = invokeKey
    const { data } = processIpcMessage(envelope)
    postText(data)
  }

  function fallBack(message, reason) {
    warn('IPC custom protocol failed, Bridge will now use the postMessage interface instead', reason)
    customProtocolIpcFailed = true
    sendOverPostMessage(message)
  }

  function sendIpcMessage(message) {
    if (customProtocolIpcFailed) {
      sendOverPostMessage(message)
      return
    }
    const { cmd, callback, error, payload, options } = message
    let request
    try {
      const { contentType, data } = processIpcMessage(payload)
      const init = create(null)
      init.method = 'POST'
      init.body = data
      init.headers = requestHeaders(options, contentType, callback, error)
      request = fetch(baseUrl + encodeComponent(cmd), init)
    } catch (reason) {
      fallBack(message, reason)
      return
    }
    request
      .then((response) => readAnswer(response, callback, error))
      .then(
        ([id, data]) => internals.runCallback(id, data),
        (reason) => fallBack(message, reason)
      )
  }

  Object.defineProperty(internals, 'postMessage', { value: sendIpcMessage })
})()
