// window-state: saving and restoring the size, position and state of windows.
(function () {
  'use strict';
  const desktop = window.__DESKTOP__;
  if (!desktop) return;
  const invoke = desktop.core.invoke;
  const StateFlags = Object.freeze({
    SIZE: 1, POSITION: 2, MAXIMIZED: 4, VISIBLE: 8, DECORATIONS: 16, FULLSCREEN: 32, ALL: 63,
  });
  const restoreState = (label, flags) =>
    invoke('plugin:window-state|restore_state', { label: label, flags: flags === undefined ? StateFlags.ALL : flags });
  desktop.windowState = {
    StateFlags: StateFlags,
    saveWindowState: (flags) => invoke('plugin:window-state|save_window_state', { flags: flags === undefined ? StateFlags.ALL : flags }),
    restoreState: restoreState,
    restoreStateCurrent: (flags) => restoreState(desktop.window.getCurrentWindow().label, flags),
    filename: () => invoke('plugin:window-state|filename'),
  };
})();
