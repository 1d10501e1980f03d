// notification: the page's standard Notification, shown as desktop notifications through the
// shell, and the bridge object's notification functions.
(function () {
  'use strict';
  const desktop = window.__DESKTOP__;
  if (!desktop) return;
  const invoke = desktop.core.invoke;
  const Channel = desktop.core.Channel;
  const freeze = Object.freeze;
  const create = Object.create;
  const defineProperty = Object.defineProperty;
  const apply = Reflect.apply;
  const then = Promise.prototype.then;
  const resolved = Promise.resolve.bind(Promise);
  // This document's own id, sent with its listeners: the shell keeps those of a window's last few
  // documents only, as a document's callbacks go with it.
  const documentId = Math.random().toString(36).slice(2) + Math.random().toString(36).slice(2);

  // "default" until settled; the shell grants every request.
  let permission = 'default';

  // new Notification(title, options) or Notification(title, options): the caller's options
  // object (or a new one) gets the title and is frozen, then sent without waiting. A failure
  // is left as an unhandled rejection, as the page has no object to report it on.
  function Notification(title, options) {
    const request = options !== null && typeof options === 'object' ? options : {};
    request.title = title;
    freeze(request);
    invoke('plugin:notification|notify', { options: request });
    return create(Notification.prototype);
  }
  defineProperty(Notification, 'permission', {
    enumerable: true,
    configurable: false,
    get: () => permission,
    set: () => { throw new Error('Readonly property'); },
  });
  function requestPermission() {
    return apply(then, invoke('plugin:notification|request_permission'), [(answer) => {
      permission = answer === 'prompt' || answer === 'prompt-with-rationale' ? 'default' : answer;
      return answer;
    }]);
  }
  defineProperty(Notification, 'requestPermission', { value: requestPermission, writable: true, configurable: true });
  defineProperty(window, 'Notification', { value: Notification, writable: true, configurable: true, enumerable: false });

  // Settled once this script has run, without asking the shell, unless the page already asked.
  apply(then, resolved(), [() => { if (permission === 'default') permission = 'granted'; }]);

  const listen = async (event, handler) => {
    const channel = new Channel(handler);
    await invoke('plugin:notification|register_listener', { event: event, handler: channel, document: documentId });
    return {
      unregister: () => invoke('plugin:notification|remove_listener', { event: event, channelId: channel.id }),
    };
  };

  desktop.notification = {
    // `options`: a title, or {title, body, sound, actionTypeId, ...}
    sendNotification: (options) => {
      if (typeof options === 'string') new Notification(options);
      else new Notification(options && options.title, options);
    },
    requestPermission: requestPermission,
    isPermissionGranted: () => {
      if (permission !== 'default') return resolved(permission === 'granted');
      return invoke('plugin:notification|is_permission_granted');
    },
    registerActionTypes: (types) => invoke('plugin:notification|register_action_types', { types: types }),
    // handler(report) for every click on a notification; resolves to {unregister()}
    onAction: (handler) => listen('actionPerformed', handler),
    onNotificationReceived: (handler) => listen('notification', handler),
    removeActive: (notifications) => invoke('plugin:notification|remove_active', { notifications: notifications }),
    removeAllActive: () => invoke('plugin:notification|remove_active'),
    // Not offered on the desktop: these fail as commands that do not exist.
    pending: () => invoke('plugin:notification|get_pending'),
    active: () => invoke('plugin:notification|get_active'),
    cancel: (notifications) => invoke('plugin:notification|cancel', { notifications: notifications }),
    cancelAll: () => invoke('plugin:notification|cancel'),
    createChannel: (channel) => invoke('plugin:notification|create_channel', channel),
    removeChannel: (id) => invoke('plugin:notification|delete_channel', { id: id }),
    channels: () => invoke('plugin:notification|list_channels'),
  };
})();
