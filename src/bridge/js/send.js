// The page's half of sending a call. It encodes the payload and hands the call to the sender in
// the isolated script world (sender.js), which alone holds the invoke key, picks the transport
// and sends the answers back. Only plain values cross: the command, the two callback ids, the
// extra headers as text pairs and the encoded payload (a JSON text, a text, or bytes). Nothing a
// page patches can reach the key: the sender checks every value it receives with its own,
// untouched built-ins.
//
// A JSON call with numeric ids, the usual case, crosses as one text (as the channel's own text,
// see below), where an object is copied by a structured clone on every read. The text is
// "{callback},{error},{number of header parts}," then "{length},{text}" for the command and for
// each header name and value, then the JSON body to its end. Anything else crosses as
// an array, which the sender checks member by member.
;(function () {
  __RAW_channel__
  // A text crosses between the worlds as the comment's own text, which both worlds share, with
  // a plain event as the signal to read it: cheaper than an event's detail, which the engine
  // copies for the other world. Both are reached through properties of this world's own node,
  // set here before any page script exists, so no patched prototype is in the way.
  const textOf = Object.getOwnPropertyDescriptor(CharacterData.prototype, 'data')
  Object.defineProperty(channel, 'text', { get: textOf.get, set: textOf.set })
  Object.defineProperty(channel, 'signal', { value: EventTarget.prototype.dispatchEvent })
  const signalFrame = makeSignal((event) => channel.signal(event), Event, 'frame')
  // A long text is not kept in the node once read.
  const readText = () => {
    const text = channel.text
    if (text.length > 4096) channel.text = ''
    return text
  }
  const Map = window.Map
  const fromEntries = Object.fromEntries
  const arrayFrom = Array.from
  const processIpcMessage = __RAW_process_ipc_message_fn__
  const internals = window.__BRIDGE_INTERNALS__
  const call = Function.prototype.call
  const dispatch = call.bind(EventTarget.prototype.dispatchEvent)
  const detailOf = call.bind(Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get)
  const CallEvent = CustomEvent
  const create = Object.create
  const getPrototypeOf = Object.getPrototypeOf
  const objectPrototype = Object.prototype
  const keys = Object.keys
  const parse = JSON.parse
  const stringify = JSON.stringify
  const isArray = Array.isArray
  const ArrayBuffer = window.ArrayBuffer
  const Uint8Array = window.Uint8Array
  const isView = ArrayBuffer.isView
  const toText = String
  const consoleError = console.error.bind(console)
  const byteLengthOf = call.bind(Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get)
  const indexOf = call.bind(String.prototype.indexOf)
  const slice = call.bind(String.prototype.slice)
  // Checked with the functions captured above: a patched `instanceof` may have taken a Blob or a
  // FormData for bytes, and those cannot cross to the sender.
  const isBytes = (value) => {
    if (isView(value)) return true
    try {
      byteLengthOf(value)
      return true
    } catch {
      return false
    }
  }

  // Byte payloads whose JSON form (after a switch to the message transport) is not simply the
  // array of their bytes carry that form with them.
  function ownJsonForm(payload) {
    if (payload instanceof ArrayBuffer || payload instanceof Uint8Array) return null
    return processIpcMessage(payload, true).data
  }

  const notBytes = 'the call cannot be sent: its payload is neither JSON text nor bytes'

  // The JSON text of a payload that is a plain object, its members read once into a copy
  // without prototype; null for any other payload. A copy whose members are all strings,
  // numbers, booleans or null is written without the replacer, whose call per member costs
  // more than the rest of a small call's encoding: it returns those values as they are, and
  // JSON asks no `toJSON` of them. A payload that has a say in its own JSON form (a `toJSON`,
  // the bridge's key method, own or inherited) takes the general path.
  function plainJson(payload) {
    if (payload === null || typeof payload !== 'object') return null
    const prototype = getPrototypeOf(payload)
    if (prototype !== objectPrototype && prototype !== null) return null
    if (payload.toJSON !== undefined || payload.__BRIDGE_TO_IPC_KEY__ !== undefined) return null
    const copy = create(null)
    let plain = true
    const names = keys(payload)
    for (let i = 0; i < names.length; i++) {
      const name = names[i]
      const value = payload[name]
      if (value !== null && typeof value === 'object') plain = false
      copy[name] = value
    }
    return plain ? stringify(copy) : processIpcMessage(copy, true).data
  }

  function encodeCall(message) {
    const { cmd, callback, error, payload, options } = message
    if (options === undefined && typeof callback === 'number' && typeof error === 'number') {
      const body = plainJson(payload)
      if (body !== null) return framed(toText(cmd), callback, error, [], body)
    }
    const headers = []
    const given = options && options.headers
    if (given && typeof given === 'object') {
      for (const name of keys(given)) headers.push(toText(name), toText(given[name]))
    }
    const { contentType, data } = processIpcMessage(payload)
    let body = data
    let json = null
    if (contentType !== 'application/json') {
      json = ownJsonForm(payload)
      // A plain array goes out as the text the engine would make of it.
      if (isArray(data)) body = toText(data)
      else if (!isBytes(data)) throw new TypeError(notBytes)
    } else if (data === undefined) {
      // JSON has no text for this payload (a function, say): an empty body, read as {}.
      body = ''
    } else if (typeof data !== 'string') {
      throw new TypeError(notBytes)
    }
    if (contentType === 'application/json' && typeof callback === 'number' && typeof error === 'number') {
      return framed(toText(cmd), callback, error, headers, body)
    }
    return [toText(cmd), callback, error, headers, contentType, body, json]
  }

  function framed(cmd, callback, error, headers, body) {
    let text = callback + ',' + error + ',' + headers.length + ',' + cmd.length + ',' + cmd
    for (let i = 0; i < headers.length; i++) {
      const part = toText(headers[i])
      text += part.length + ',' + part
    }
    return text + body
  }

  function send(message) {
    let encoded
    try {
      encoded = encodeCall(message)
    } catch (reason) {
      internals.runCallback(message.error, reason)
      return
    }
    if (typeof encoded === 'string') {
      channel.text = encoded
      signalFrame()
      return
    }
    const init = create(null)
    init.detail = encoded
    dispatch(channel, new CallEvent('call', init))
  }

  // Answers from the sender: a text answer as "{kind}{id},{error id},{data}" (kind "j": JSON
  // text, "v": the text itself), any other as [id, kind, data, error id], and channel records
  // fetched by the sender: [channel id, kind, data, channel id, index]. JSON comes as text and
  // is parsed here.
  channel.addEventListener('reply', () => {
    const answer = readText()
    const idEnd = indexOf(answer, ',')
    const errorEnd = indexOf(answer, ',', idEnd + 1)
    const data = slice(answer, errorEnd + 1)
    if (answer[0] !== 'j') {
      internals.runCallback(+slice(answer, 1, idEnd), data)
      return
    }
    let value
    try {
      value = parse(data)
    } catch (reason) {
      internals.runCallback(+slice(answer, idEnd + 1, errorEnd), toText(reason))
      return
    }
    internals.runCallback(+slice(answer, 1, idEnd), value)
  })

  channel.addEventListener('answer', (event) => {
    const answer = detailOf(event)
    const record = answer.length > 4
    let value = answer[2]
    if (answer[1] === 'json') {
      try {
        value = parse(value)
      } catch (reason) {
        if (record) consoleError(reason)
        else internals.runCallback(answer[3], toText(reason))
        return
      }
    }
    internals.runCallback(answer[0], record ? { message: value, index: answer[4] } : value)
  })

  // A notice of the sender's for the page's own console, as the page sees it now.
  channel.addEventListener('warn', (event) => {
    const [text, reason] = detailOf(event)
    console.warn(text, reason)
  })

  // A listener registered by the shell: its record in the page's store, as objects without
  // prototype; the record is fixed once made.
  const define = Object.defineProperty
  const storeName = '__internal_unstable_listeners_object_id__'
  channel.addEventListener('listen', (event) => {
    const [name, id, target, handlerId] = detailOf(event)
    if (window[storeName] === undefined) define(window, storeName, { value: create(null) })
    const store = window[storeName]
    if (store[name] === undefined) define(store, name, { value: create(null), enumerable: true })
    define(store[name], toText(id), {
      value: { target, handlerId },
      configurable: true,
      writable: false,
      enumerable: false
    })
  })

  // An event for the page's listeners: the dispatch function runs their handlers.
  channel.addEventListener('event', (event) => {
    const [eventData, ids] = detailOf(event)
    const dispatchEvent = window['__internal_unstable_listeners_function_id__']
    if (dispatchEvent) dispatchEvent(eventData, ids)
  })

  Object.defineProperty(internals, 'postMessage', { value: send })
})()
