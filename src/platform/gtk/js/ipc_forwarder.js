// Runs in the bridge's isolated script world, top frame only. Receives the texts that
// `window.ipc.postMessage` dispatches on the private channel node and forwards them to the
// shell with the address of this frame as it is at the moment of posting. A non-text message is
// forwarded as such so the shell can ignore it.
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
  const handler = window.webkit.messageHandlers.ipc
  channel.addEventListener(marker, (event) => {
    const message = event.detail
    if (typeof message === 'string') {
      handler.postMessage('s' + window.location.href + '\n' + message)
    } else {
      handler.postMessage('x' + window.location.href + '\n')
    }
  })
})()
