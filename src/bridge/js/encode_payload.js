function (payload, asJson) {
  const isBuffer = (value) =>
    value instanceof ArrayBuffer || isView(value) || isArray(value)
  if (!asJson && isBuffer(payload)) {
    return { contentType: 'application/octet-stream', data: payload }
  }
  const data = stringify(payload, (_key, value) => {
    if (value instanceof Map) {
      return fromEntries(value.entries())
    } else if (value instanceof Uint8Array) {
      return arrayFrom(value)
    } else if (value instanceof ArrayBuffer) {
      return arrayFrom(new Uint8Array(value))
    } else if (
      value !== null &&
      typeof value === 'object' &&
      typeof value.__BRIDGE_TO_IPC_KEY__ === 'function'
    ) {
      return value.__BRIDGE_TO_IPC_KEY__()
    }
    return value
  })
  return { contentType: 'application/json', data }
}
