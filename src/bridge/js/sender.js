// The bridge's sender. Runs in the isolated script world, where no page script reaches: it holds
// the invoke key, receives each call from the page's half (send.js) over the private channel,
// checks it, and sends it: a POST on the "ipc" scheme, or, once that transport has failed in
// this page load, a text to the "ipc" message handler. Answers go back over the channel.
// Every built-in used here is this world's own, so nothing a page patches runs on the way.
;(function () {
  const invokeKey = __TEMPLATE_invoke_key__
  const osName = __TEMPLATE_os_name__
  __RAW_channel__
  const fetch = window.fetch
  const Headers = window.Headers
  const Uint8Array = window.Uint8Array
  const isView = ArrayBuffer.isView
  const byteLengthOf = Function.prototype.call.bind(
    Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get
  )
  const stringify = JSON.stringify
  const post = window.ipc.postMessage
  const reserved = [
    'content-type',
    'bridge-callback',
    'bridge-error',
    'bridge-invoke-key',
    'bridge-document'
  ]
  // GTK and macOS web views reach custom schemes as "scheme://host/".
  const baseUrl = osName === 'windows' ? 'http://ipc.localhost/' : 'ipc://localhost/'
  // WebKit on macOS does not count the custom schemes as secure, so from an https page a fetch to
  // ipc:// is mixed content and refused: there the message transport is used from the start,
  // without a failed request and a warning at every page load.
  let customProtocolIpcFailed = osName === 'macos' && window.location.protocol === 'https:'
  // A fetch that failed is sent again on the message transport, and the page is told of the
  // switch once the shell has run the call from there. The engine also cancels fetches whose
  // calls reached the shell (the document's loads stopped, or a navigation is leaving it): the
  // shell then runs nothing again and says so, and the scheme stays this document's transport.
  let switching = null
  let warned = false
  const documentId = window.__BRIDGE_DOCUMENT__
  // Calls this world makes for itself (channel data fetches), by callback id, until answered.
  const ownCalls = new Map()
  const random = crypto.getRandomValues.bind(crypto)
  const fail = console.error.bind(console)

  const isId = (value) => typeof value === 'number' && value >>> 0 === value
  const isBytes = (value) => {
    if (isView(value)) return true
    try {
      byteLengthOf(value)
      return true
    } catch {
      return false
    }
  }

  const refusedText = 'the call cannot be sent: its payload is neither JSON text nor bytes'

  // A call as the page's half encoded it: [cmd, callback, error, header pairs, content type,
  // body, JSON form of a byte body or null]. Anything else is refused here, so no value of the
  // page's choosing (a Blob, a stream, an object with getters) ever travels with the key. A call
  // whose ids can be read is rejected; anything else is dropped.
  function checked(call) {
    if (!Array.isArray(call) || call.length !== 7) return null
    const [cmd, callback, error, headers, contentType, body, json] = call
    if (!isId(callback) || !isId(error)) return null
    let valid = typeof cmd === 'string' && Array.isArray(headers) && headers.length % 2 === 0
    if (valid) for (const part of headers) if (typeof part !== 'string') valid = false
    if (contentType === 'application/json') {
      if (typeof body !== 'string') valid = false
    } else if (contentType === 'application/octet-stream') {
      if (typeof body !== 'string' && !isBytes(body)) valid = false
      if (json !== null && typeof json !== 'string') valid = false
    } else {
      valid = false
    }
    if (!valid) {
      deliver(error, 'value', refusedText, error)
      return null
    }
    return { cmd, callback, error, headers, contentType, body, json }
  }

  // A frame of the page's half (see send.js) read back into a call; null when it is not one. The
  // page's half only makes well-formed frames, so a bad one is dropped like a call whose ids
  // cannot be read.
  // Read without a closure or a pattern per call: this runs for every call of the page.
  let at = 0
  // A count of up to ten decimal digits without a leading zero, then a comma; -1 when there is
  // none at `at`.
  function count(text) {
    const end = text.indexOf(',', at)
    const digits = end - at
    if (end < 0 || digits < 1 || digits > 10 || (digits > 1 && text.charCodeAt(at) === 48)) return -1
    let value = 0
    for (let i = at; i < end; i++) {
      const digit = text.charCodeAt(i) - 48
      if (digit < 0 || digit > 9) return -1
      value = value * 10 + digit
    }
    at = end + 1
    return value
  }
  function part(text) {
    const length = count(text)
    if (length < 0 || length > text.length - at) return null
    const value = text.slice(at, at + length)
    at += length
    return value
  }
  function unframed(text) {
    at = 0
    const callback = count(text)
    const error = count(text)
    const parts = count(text)
    if (!isId(callback) || !isId(error) || parts < 0 || parts % 2 !== 0) return null
    const cmd = part(text)
    if (cmd === null) return null
    const headers = []
    for (let i = 0; i < parts; i++) {
      const value = part(text)
      if (value === null) return null
      headers.push(value)
    }
    const body = text.slice(at)
    return { cmd, callback, error, headers, contentType: 'application/json', body, json: null }
  }

  const reply = makeSignal((event) => channel.dispatchEvent(event), Event, 'reply')

  // A text crosses as the channel's text (see send.js); anything else is cloned for the page's world.
  function deliver(id, kind, data, errorId) {
    if (typeof data === 'string') {
      channel.data = (kind === 'json' ? 'j' : 'v') + id + ',' + errorId + ',' + data
      reply()
      return
    }
    const init = Object.create(null)
    init.detail = [id, kind, data, errorId]
    channel.dispatchEvent(new CustomEvent('answer', init))
  }

  // A channel record for the page: its handler receives { message, index }.
  function deliverRecord(channelId, kind, data, index) {
    const init = Object.create(null)
    init.detail = [channelId, kind, data, channelId, index]
    channel.dispatchEvent(new CustomEvent('answer', init))
  }

  function forward(type, detail) {
    const init = Object.create(null)
    init.detail = detail
    channel.dispatchEvent(new CustomEvent(type, init))
  }

  function ownId() {
    let id
    do {
      id = random(new Uint32Array(1))[0]
    } while (ownCalls.has(id))
    return id
  }

  // A channel message too large for a script: fetched here, so its data id never reaches the
  // page's world, and handed to the channel's handler with its index.
  function fetchChannelData(channelId, dataId, index) {
    const callback = ownId()
    ownCalls.set(callback, null)
    const error = ownId()
    const settle = () => {
      ownCalls.delete(callback)
      ownCalls.delete(error)
    }
    ownCalls.set(callback, (kind, data) => {
      settle()
      deliverRecord(channelId, kind, data, index)
    })
    ownCalls.set(error, (_kind, data) => {
      settle()
      fail(data)
    })
    send({
      cmd: 'plugin:__BRIDGE_CHANNEL__|fetch',
      callback,
      error,
      headers: ['Bridge-Channel-Id', String(dataId)],
      contentType: 'application/json',
      body: 'null',
      json: null
    })
  }

  // Answers to this world's own calls stay here; the rest go to the page.
  function answer(id, kind, data, errorId) {
    const own = ownCalls.get(id)
    if (own) own(kind, data)
    else deliver(id, kind, data, errorId)
  }

  function bytesJson(body) {
    if (typeof body === 'string') return stringify(Array.from(new TextEncoder().encode(body)))
    const view = isView(body)
      ? new Uint8Array(body.buffer, body.byteOffset, body.byteLength)
      : new Uint8Array(body)
    return stringify(Array.from(view))
  }

  function sendOverPostMessage(call) {
    const headers = {}
    for (let i = 0; i < call.headers.length; i += 2) headers[call.headers[i]] = call.headers[i + 1]
    // An empty JSON body stands for the empty object, as it does on the scheme.
    const payload =
      call.contentType === 'application/json'
        ? call.body || '{}'
        : call.json !== null
          ? call.json
          : bytesJson(call.body)
    const options = stringify({ headers, customProtocolIpcBlocked: customProtocolIpcFailed })
    // The payload is the page's own JSON text and goes in as written; the key is the last member.
    post(
      `{"cmd":${stringify(call.cmd)},"callback":${call.callback},"error":${call.error},` +
        `"options":${options},"payload":${payload},` +
        `"__BRIDGE_INVOKE_KEY__":${stringify(invokeKey)}}`
    )
  }

  function readAnswer(response, call) {
    const kind = response.headers.get('Bridge-Response')
    // A call its handler let go of unanswered: the page's promise stays pending.
    if (kind === 'none') return
    const id = kind === 'ok' ? call.callback : call.error
    const contentType = response.headers.get('Content-Type') || ''
    const comma = contentType.indexOf(',')
    const type = comma < 0 ? contentType : contentType.slice(0, comma)
    const read =
      type === 'application/json' || type === 'text/plain' ? response.text() : response.arrayBuffer()
    // The shell has taken this call: a failure from here on rejects it and never resends it.
    return read.then(
      (data) => answer(id, type === 'application/json' ? 'json' : 'value', data, call.error),
      (reason) => answer(call.error, 'value', String(reason), call.error)
    )
  }

  // The addresses of the last commands called; a page that calls many kinds of command only
  // empties the table now and then.
  const urls = new Map()
  function urlOf(cmd) {
    let url = urls.get(cmd)
    if (url === undefined) {
      url = baseUrl + encodeURIComponent(cmd)
      if (urls.size >= 64) urls.clear()
      urls.set(cmd, url)
    }
    return url
  }

  // A fetch, not a request object: measured side by side from this world, a request object
  // answers a lone call a little sooner but calls in flight a tenth later.
  function send(call) {
    if (customProtocolIpcFailed) {
      sendOverPostMessage(call)
      return
    }
    // The bridge's own headers, which override any of the page's. The usual call has no others
    // and hands the engine this plain record as it is.
    const own = {
      'Content-Type': call.contentType,
      'Bridge-Callback': String(call.callback),
      'Bridge-Error': String(call.error),
      'Bridge-Invoke-Key': invokeKey,
      'Bridge-Document': documentId
    }
    let headers = own
    if (call.headers.length !== 0) {
      headers = new Headers()
      try {
        for (let i = 0; i < call.headers.length; i += 2) {
          if (!reserved.includes(call.headers[i].toLowerCase())) {
            headers.set(call.headers[i], call.headers[i + 1])
          }
        }
      } catch (reason) {
        // A header the engine will not send: the message transport reports it to the page.
        fallBack(call, reason)
        return
      }
      for (const name in own) headers.set(name, own[name])
    }
    fetch(urlOf(call.cmd), { method: 'POST', body: call.body, headers }).then(
      (response) => readAnswer(response, call),
      (reason) => fallBack(call, reason)
    )
  }

  function fallBack(call, reason) {
    if (!customProtocolIpcFailed && !switching) {
      switching = { callback: call.callback, error: call.error, reason: String(reason) }
    }
    customProtocolIpcFailed = true
    sendOverPostMessage(call)
  }

  // An answer on the message transport: the shell ran the call there, so the switch holds.
  function switched(id) {
    if (!switching || (id !== switching.callback && id !== switching.error)) return
    const reason = switching.reason
    switching = null
    // Said once, in the page's console: this world's console is not one the page can watch.
    if (warned) return
    warned = true
    forward('warn', [
      'IPC custom protocol failed, Bridge will now use the postMessage interface instead',
      reason
    ])
  }

  channel.addEventListener('frame', () => {
    const text = channel.data
    if (text.length > 4096) channel.data = ''
    const call = unframed(text)
    if (call) send(call)
  })
  channel.addEventListener('call', (event) => {
    const call = checked(event.detail)
    if (call) send(call)
  })

  // Answers on the message transport are evaluated here, in this world, by the shell.
  Object.defineProperty(window, '__BRIDGE_INTERNALS__', {
    value: Object.freeze({
      runCallback(id, data) {
        switched(id)
        answer(id, 'value', data, id)
      },
      // The call that made this world switch had reached the shell over the scheme.
      transportHeld() {
        if (!switching) return
        switching = null
        customProtocolIpcFailed = false
      },
      fetchChannelData,
      // A listener's registration and an event's delivery, for the page's listener store.
      listen(event, id, target, handlerId) {
        forward('listen', [event, id, target, handlerId])
      },
      emitEvent(eventData, ids) {
        forward('event', [eventData, ids])
      }
    })
  })
})()
