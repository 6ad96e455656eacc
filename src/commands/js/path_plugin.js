// The platform's path separator and list delimiter, for the page's path helpers.
Object.defineProperty(window.__BRIDGE_INTERNALS__.plugins, 'path', {
  value: Object.freeze({ sep: '/', delimiter: ':' }),
  enumerable: true
})
