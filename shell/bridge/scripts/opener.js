// opener: URLs and files handed to the user's default programs.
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
})();
