  // The private channel between the page's half of the bridge and the sender in the isolated
  // script world: a comment node on which both halves meet once at document start. The second
  // of them to run takes it out of the document before any page script exists, so the page can
  // neither find it nor listen on it.
  const channel = (function () {
    const marker = 'mirel-bridge-channel'
    for (const node of document.childNodes) {
      if (node.nodeType === 8 && node.data === marker) {
        node.remove()
        return node
      }
    }
    const node = document.createComment(marker)
    document.appendChild(node)
    return node
  })()
  // A signal on the channel: one event of its kind serves every signal; a signal sent while that
  // event is still being dispatched (a callback that calls from inside an answer) gets one of its
  // own. `dispatch` and `Signal` are the calling world's own dispatch and event constructor.
  const makeSignal = (dispatch, Signal, type) => {
    const shared = new Signal(type)
    let signalling = false
    return () => {
      if (signalling) {
        dispatch(new Signal(type))
        return
      }
      signalling = true
      try {
        dispatch(shared)
      } finally {
        signalling = false
      }
    }
  }
