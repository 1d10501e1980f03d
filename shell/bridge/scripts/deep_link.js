// deep-link: the link the application was started with, and the event that announces one.
(function () {
  'use strict';
  const desktop = window.__DESKTOP__;
  if (!desktop) return;
  const invoke = desktop.core.invoke;
  const listen = desktop.event.listen;
  desktop.deepLink = {
    // null, or a list holding the one URL
    getCurrent: () => invoke('plugin:deep-link|get_current'),
    // handler(urls) for every "deep-link://new-url"; resolves to the function that stops it
    onOpenUrl: (handler) => listen('deep-link://new-url', (event) => handler(event.payload)),
    register: (protocol) => invoke('plugin:deep-link|register', { protocol: protocol }),
    unregister: (protocol) => invoke('plugin:deep-link|unregister', { protocol: protocol }),
    isRegistered: (protocol) => invoke('plugin:deep-link|is_registered', { protocol: protocol }),
  };
})();
