// Runs in the bridge's isolated script world, top frame only. Receives the texts that
// `window.ipc.postMessage` dispatches on the private channel node and forwards them to the
// shell with this document's id and the frame's address as it is at the moment of posting. A
// non-text message is forwarded as such so the shell can ignore it.
//
// The document id is drawn here, once per document, and never leaves this world except towards
// the shell: answers that the shell evaluates in this world name the document they are meant
// for, and one that arrives after a navigation finds another id and is dropped.
//
// This world gets the same `window.ipc.postMessage(text)` as the page, for the bridge's sender.
;(function () {
  const marker = 'mirel-ipc-channel'
  let channel = null
  for (const node of document.childNodes) {
    if (node.nodeType === Node.COMMENT_NODE && node.data === marker) channel = node
  }
  if (channel) {
    channel.remove()
  } else {
    channel = document.createComment(marker)
    document.appendChild(channel)
  }
  const bytes = crypto.getRandomValues(new Uint8Array(16))
  const documentId = Array.from(bytes, (b) => (b < 16 ? '0' : '') + b.toString(16)).join('')
  Object.defineProperty(window, '__BRIDGE_DOCUMENT__', { value: documentId })

  const handler = window.webkit.messageHandlers.ipc
  const forward = (message) => {
    if (typeof message === 'string') {
      handler.postMessage('s' + documentId + '\n' + window.location.href + '\n' + message)
    } else {
      handler.postMessage('x' + documentId + '\n' + window.location.href + '\n')
    }
  }
  // The shell learns this document's id before any call of it (the engine told it of the
  // commit already).
  handler.postMessage('d' + documentId + '\n' + window.location.href + '\n')
  channel.addEventListener(marker, (event) => forward(event.detail))
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({ postMessage: (message) => forward(message) })
  })
})()
