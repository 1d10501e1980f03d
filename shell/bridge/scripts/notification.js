// notification: desktop notifications for the page.
(function () {
  'use strict';
  const desktop = window.__DESKTOP__;
  if (!desktop) return;
  const invoke = desktop.core.invoke;
  const Channel = desktop.core.Channel;
  desktop.notification = {
    // `options`: a title, or {title, body, sound, actionTypeId, ...}
    sendNotification: (options) =>
      invoke('plugin:notification|notify', { options: typeof options === 'string' ? { title: options } : options }),
    requestPermission: () => invoke('plugin:notification|request_permission'),
    isPermissionGranted: () => invoke('plugin:notification|is_permission_granted'),
    registerActionTypes: (types) => invoke('plugin:notification|register_action_types', { types: types }),
    // handler(report) for every click on a notification; resolves to {unregister()}
    onAction: async (handler) => {
      const channel = new Channel(handler);
      await invoke('plugin:notification|register_listener', { event: 'actionPerformed', handler: channel });
      return {
        unregister: () => invoke('plugin:notification|remove_listener', { event: 'actionPerformed', channelId: channel.id }),
      };
    },
    removeActive: (notifications) => invoke('plugin:notification|remove_active', { notifications: notifications }),
  };
})();
