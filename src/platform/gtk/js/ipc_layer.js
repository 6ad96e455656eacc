// The web-view layer: `window.ipc.postMessage(text)` hands a text to the shell's "ipc" message
// handler. The handler itself lives in an isolated script world where the page cannot reach it;
// a forwarder there (ipc_forwarder.js) stamps each message with the frame's address at the
// moment of posting. Both sides meet once on a comment node that the second of them to run
// removes from the document before any page script exists, so the page never sees the channel
// and cannot read the texts going through it.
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
  const dispatch = EventTarget.prototype.dispatchEvent
  const call = Function.prototype.call.bind(dispatch)
  const Event = CustomEvent
  const create = Object.create
  const ipc = Object.freeze({
    postMessage(message) {
      // The event's options have no prototype, so no getter a page put on Object.prototype
      // is run while the engine reads them.
      const init = create(null)
      init.detail = message
      call(channel, new Event(marker, init))
    }
  })
  Object.defineProperty(window, 'ipc', { value: ipc, enumerable: true })
})()
