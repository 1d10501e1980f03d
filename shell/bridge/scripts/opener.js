// opener: URLs and files handed to the user's default programs, and links meant for a new tab
// (or opened with Ctrl or Shift held) sent to the default program instead of the window.
(function () {
  'use strict';
  const desktop = window.__DESKTOP__;
  if (!desktop) return;
  const invoke = desktop.core.invoke;
  desktop.opener = {
    openUrl: (url, openWith) => invoke('plugin:opener|open_url', { url: String(url), with: openWith }),
    // one path or a list of them
    revealItemInDir: (paths) => invoke('plugin:opener|reveal_item_in_dir', { paths: Array.isArray(paths) ? paths : [paths] }),
    openPath: (path, openWith) => invoke('plugin:opener|open_path', { path: path, with: openWith }),
  };

  // Captured now, before the page's scripts run: a page's URL polyfill must not decide what is sent.
  const URLCtor = URL;
  const apply = Reflect.apply;
  const then = Promise.prototype.then;
  const ignore = () => {};
  const intercepted = (scheme) => scheme === 'http:' || scheme === 'https:' || scheme === 'mailto:' || scheme === 'tel:';

  function firstLink(path) {
    for (let i = 0; i < path.length; i++) {
      const node = path[i];
      if (node && typeof node.nodeName === 'string' && node.nodeName.toUpperCase() === 'A') return node;
    }
    return null;
  }

  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = firstLink(event.composedPath());
    // An SVG link's href is not a string: such links are left to the page.
    const href = link && typeof link.href === 'string' ? link.href : '';
    if (!href) return;
    if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try { url = new URLCtor(href); } catch (e) { return; }
    if (!intercepted(url.protocol)) return;
    event.preventDefault();
    // Not waited for; a refusal or a failure of the handler is not the page's concern.
    apply(then, invoke('plugin:opener|open_url', { url: url.href }), [ignore, ignore]);
  });
})();
