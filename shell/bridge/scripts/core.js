// The desktop bridge's core: defines window.__DESKTOP__ with the call machinery and the
// members of the shell's own facilities. Runs at document start in every main-frame document,
// before the page's own scripts, so it captures what it relies on before a page can replace it.
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__DESKTOP__')) return;
  // The shell's transport, taken once like everything else here: a function that a page puts
  // in its place later never sees a body, which carries the key. Without it, no bridge.
  const transport = window.__desktop_ipc;
  if (typeof transport !== 'function') return;

  // This run's invoke key, kept in this closure only: every call carries it.
  const KEY = "@@INVOKE_KEY@@";
  const WINDOW_LABEL = "@@WINDOW_LABEL@@";
  const HEAD = '{"key":"' + KEY + '","cmd":';

  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const apply = Reflect.apply;
  const defineProperty = Object.defineProperty;
  const PromiseCtor = Promise;
  const resolved = PromiseCtor.resolve.bind(PromiseCtor);
  const then = PromiseCtor.prototype.then;
  const MapCtor = Map;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapHas = Map.prototype.has;
  const mapDelete = Map.prototype.delete;
  // Callback ids need only differ within the document (and are checked to), not be unguessable:
  // the page holds them anyway. Not the page's `crypto`: WebKit gives each document that touches
  // it a thread of its own, held until the document is collected.
  const mathRandom = Math.random;
  const random = () => Math.floor(apply(mathRandom, Math, []) * 4294967296);
  const report = (error) => setTimeout(() => { throw error; });
  // This document's own id, sent with its listeners: the shell keeps those of a window's last few
  // documents only, as a document's callbacks go with it.
  const DOCUMENT = random().toString(36) + random().toString(36);
  let mockHandler = null;

  const text = (error) => {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  };
  const unreadable = 'the desktop bridge gave an unreadable answer';

  // --- calls: one promise per call, settled by exactly one answer of the shell
  const hasOwn = Object.prototype.hasOwnProperty;
  const rejected = PromiseCtor.reject.bind(PromiseCtor);
  function settle(answer) {
    let message;
    try { message = parse(answer); } catch (e) { throw unreadable; }
    if (message === null || typeof message !== 'object') throw unreadable;
    if (apply(hasOwn, message, ['error'])) throw message.error;
    if (apply(hasOwn, message, ['value'])) return message.value;
    throw unreadable;
  }
  const failed = (e) => { throw 'the desktop bridge failed: ' + text(e); };

  function invoke(cmd, args, options) {
    if (mockHandler) {
      try { return resolved(mockHandler(cmd, args === undefined ? {} : args, options)); } catch (e) { return rejected(e); }
    }
    let body;
    try {
      let encodedArgs = args === undefined ? '{}' : stringify(args);
      if (encodedArgs === undefined) encodedArgs = 'null';
      body = HEAD + stringify(String(cmd)) + ',"args":' + encodedArgs + '}';
    } catch (e) {
      return rejected('the arguments of ' + String(cmd) + ' cannot be sent: ' + text(e));
    }
    let pending;
    try { pending = apply(transport, window, [body]); } catch (e) { return rejected('the desktop bridge failed: ' + text(e)); }
    return apply(then, resolved(pending), [settle, failed]);
  }

  // --- callbacks by id: the shell hands them events and channel messages
  const callbacks = new MapCtor();
  function transformCallback(callback, once) {
    let id;
    do { id = random(); } while (apply(mapHas, callbacks, [id]));
    apply(mapSet, callbacks, [id, { callback: callback, once: !!once }]);
    return id;
  }
  function unregisterCallback(id) { apply(mapDelete, callbacks, [id]); }
  function deliver(id, payload) {
    const entry = apply(mapGet, callbacks, [id]);
    if (!entry) return;  // gone, or never of this document
    let data;
    try { data = parse(payload); } catch (e) { return; }
    if (entry.once) apply(mapDelete, callbacks, [id]);
    try { if (typeof entry.callback === 'function') entry.callback(data); } catch (e) { report(e); }
  }
  defineProperty(window, '__desktop_deliver', { value: deliver, writable: false, enumerable: false, configurable: false });

  // Messages arrive tagged with their index and reach onmessage in that order.
  class Channel {
    #id;
    #next = 0;
    #early = new MapCtor();
    #onmessage = () => {};
    constructor(onmessage) {
      this.#id = transformCallback((raw) => this.#receive(raw));
      if (typeof onmessage === 'function') this.#onmessage = onmessage;
    }
    get id() { return this.#id; }
    get onmessage() { return this.#onmessage; }
    set onmessage(handler) { this.#onmessage = handler; }
    #receive(raw) {
      if (!raw || typeof raw.index !== 'number' || raw.index < this.#next) return;
      apply(mapSet, this.#early, [raw.index, raw.message]);
      while (apply(mapHas, this.#early, [this.#next])) {
        const message = apply(mapGet, this.#early, [this.#next]);
        apply(mapDelete, this.#early, [this.#next]);
        this.#next += 1;
        try { this.#onmessage(message); } catch (e) { report(e); }
      }
    }
    toJSON() { return '__CHANNEL__:' + this.#id; }
  }

  // A handle to something the shell holds by id.
  class Resource {
    #rid;
    constructor(rid) { this.#rid = rid; }
    get rid() { return this.#rid; }
    close() { return invoke('plugin:resources|close', { rid: this.#rid }); }
    // Sent as its id: an image handed to a menu item or a tray icon.
    toJSON() { return this.#rid; }
  }

  const core = {
    invoke: invoke,
    transformCallback: transformCallback,
    unregisterCallback: unregisterCallback,
    Channel: Channel,
    Resource: Resource,
    isDesktop: () => true,
  };

  // --- dpi
  class LogicalSize {
    constructor(width, height) { this.type = 'Logical'; this.width = width; this.height = height; }
    toPhysical(scale) { return new PhysicalSize(this.width * scale, this.height * scale); }
  }
  class PhysicalSize {
    constructor(width, height) { this.type = 'Physical'; this.width = width; this.height = height; }
    toLogical(scale) { return new LogicalSize(this.width / scale, this.height / scale); }
  }
  class LogicalPosition {
    constructor(x, y) { this.type = 'Logical'; this.x = x; this.y = y; }
    toPhysical(scale) { return new PhysicalPosition(this.x * scale, this.y * scale); }
  }
  class PhysicalPosition {
    constructor(x, y) { this.type = 'Physical'; this.x = x; this.y = y; }
    toLogical(scale) { return new LogicalPosition(this.x / scale, this.y / scale); }
  }
  const dpi = { LogicalSize, PhysicalSize, LogicalPosition, PhysicalPosition };
  const size = (s) => new PhysicalSize(s.width, s.height);
  const position = (p) => new PhysicalPosition(p.x, p.y);
  const monitor = (m) => m && {
    name: m.name,
    position: position(m.position),
    size: size(m.size),
    workArea: { position: position(m.workArea.position), size: size(m.workArea.size) },
    scaleFactor: m.scaleFactor,
  };

  // --- app
  const app = {
    getVersion: () => invoke('plugin:app|version'),
    getName: () => invoke('plugin:app|name'),
    getIdentifier: () => invoke('plugin:app|identifier'),
    getShellVersion: () => invoke('plugin:app|shell_version'),
    getBundleType: () => invoke('plugin:app|bundle_type'),
    supportsMultipleWindows: () => invoke('plugin:app|supports_multiple_windows'),
  };

  // --- event: handlers get {event, id, payload}
  async function listen(event, handler, options) {
    const id = transformCallback(handler);
    let eventId;
    try {
      eventId = await invoke('plugin:event|listen', { event: event, target: options && options.target, handler: id, document: DOCUMENT });
    } catch (e) {
      unregisterCallback(id);
      throw e;
    }
    let listening = true;
    return () => {
      if (!listening) return resolved();
      listening = false;
      unregisterCallback(id);
      return invoke('plugin:event|unlisten', { event: event, eventId: eventId });
    };
  }
  async function once(event, handler, options) {
    let unlisten = null;
    let fired = false;
    unlisten = await listen(event, (e) => {
      if (fired) return;
      fired = true;
      if (unlisten) unlisten();
      handler(e);
    }, options);
    if (fired) unlisten();
    return unlisten;
  }
  const event = {
    listen: listen,
    once: once,
    emit: (name, payload) => invoke('plugin:event|emit', { event: name, payload: payload }),
    emitTo: (target, name, payload) => invoke('plugin:event|emit_to', { target: target, event: name, payload: payload }),
  };

  // --- image
  class Image extends Resource {
    static async new(rgba, width, height) { return new Image(await invoke('plugin:image|new', { rgba: Array.from(rgba), width, height })); }
    static async fromBytes(bytes) { return new Image(await invoke('plugin:image|from_bytes', { bytes: Array.from(bytes) })); }
    static async fromPath(path) { return new Image(await invoke('plugin:image|from_path', { path })); }
    rgba() { return invoke('plugin:image|rgba', { rid: this.rid }).then((bytes) => new Uint8Array(bytes)); }
    size() { return invoke('plugin:image|size', { rid: this.rid }); }
  }
  const image = { Image };

  // --- menu: every item is a resource of the shell
  class MenuItemBase extends Resource {
    #kind;
    constructor(rid, kind) { super(rid); this.#kind = kind; }
    get kind() { return this.#kind; }
    // Sent as [id, kind]: an item handed to append, insert or remove, a menu to a tray icon.
    toJSON() { return [this.rid, this.#kind]; }
    call(command, args) { return invoke('plugin:menu|' + command, Object.assign({ rid: this.rid, kind: this.#kind }, args)); }
    text() { return this.call('text'); }
    setText(text) { return this.call('set_text', { text }); }
    isEnabled() { return this.call('is_enabled'); }
    setEnabled(enabled) { return this.call('set_enabled', { enabled }); }
    setAccelerator(accelerator) { return this.call('set_accelerator', { accelerator }); }
    isChecked() { return this.call('is_checked'); }
    setChecked(checked) { return this.call('set_checked', { checked }); }
    setIcon(icon) { return this.call('set_icon', { icon }); }
  }
  class Menu extends MenuItemBase {
    static async new(options) { return new Menu(await invoke('plugin:menu|new', { kind: 'Menu', options: options || {} }), 'Menu'); }
    static async default() { return new Menu(await invoke('plugin:menu|create_default'), 'Menu'); }
    append(items) { return this.call('append', { items }); }
    prepend(items) { return this.call('prepend', { items }); }
    insert(items, position) { return this.call('insert', { items, position }); }
    remove(item) { return this.call('remove', { item }); }
    removeAt(position) { return this.call('remove_at', { position }); }
    items() { return this.call('items'); }
    get(id) { return this.call('get', { id }); }
    popup(at) { return this.call('popup', { at }); }
    setAsAppMenu() { return this.call('set_as_app_menu'); }
    setAsWindowMenu() { return this.call('set_as_window_menu'); }
    setAsWindowsMenuForNSApp() { return this.call('set_as_windows_menu_for_nsapp'); }
    setAsHelpMenuForNSApp() { return this.call('set_as_help_menu_for_nsapp'); }
  }
  const menu = { Menu, MenuItem: MenuItemBase };

  // --- path: directories by number, and POSIX path operations done by the shell
  const BaseDirectory = Object.freeze({
    Audio: 1, Cache: 2, Config: 3, Data: 4, LocalData: 5, Document: 6, Download: 7, Picture: 8,
    Public: 9, Video: 10, Resource: 11, Temp: 12, AppConfig: 13, AppData: 14, AppLocalData: 15,
    AppCache: 16, AppLog: 17, Desktop: 18, Executable: 19, Font: 20, Home: 21, Runtime: 22, Template: 23,
  });
  const directory = (d) => (path) => invoke('plugin:path|resolve_directory', { directory: d, path: path });
  const path = {
    BaseDirectory: BaseDirectory,
    sep: () => '/',
    delimiter: () => ':',
    basename: (p, ext) => invoke('plugin:path|basename', { path: p, ext: ext }),
    dirname: (p) => invoke('plugin:path|dirname', { path: p }),
    extname: (p) => invoke('plugin:path|extname', { path: p }),
    isAbsolute: (p) => invoke('plugin:path|is_absolute', { path: p }),
    join: (...paths) => invoke('plugin:path|join', { paths: paths }),
    normalize: (p) => invoke('plugin:path|normalize', { path: p }),
    resolve: (...paths) => invoke('plugin:path|resolve', { paths: paths }),
    resolveDirectory: (d, p) => directory(d)(p),
  };
  for (const name of Object.keys(BaseDirectory)) {
    const member = name.charAt(0).toLowerCase() + name.slice(1) + 'Dir';
    path[member] = () => directory(BaseDirectory[name])();
  }

  // --- tray
  class TrayIcon extends Resource {
    #id;
    constructor(rid, id) { super(rid); this.#id = id; }
    get id() { return this.#id; }
    static async new(options) {
      const [rid, id] = await invoke('plugin:tray|new', { options: options || {} });
      return new TrayIcon(rid, id);
    }
    static async getById(id) { const rid = await invoke('plugin:tray|get_by_id', { id }); return rid === null ? null : new TrayIcon(rid, id); }
    static removeById(id) { return invoke('plugin:tray|remove_by_id', { id }); }
    call(command, args) { return invoke('plugin:tray|' + command, Object.assign({ rid: this.rid }, args)); }
    setIcon(icon) { return this.call('set_icon', { icon }); }
    setMenu(menu) { return this.call('set_menu', { menu: menu ? [menu.rid, menu.kind] : null }); }
    setTooltip(tooltip) { return this.call('set_tooltip', { tooltip }); }
    setTitle(title) { return this.call('set_title', { title }); }
    setVisible(visible) { return this.call('set_visible', { visible }); }
    setTempDirPath(path) { return this.call('set_temp_dir_path', { path }); }
    setIconAsTemplate(asTemplate) { return this.call('set_icon_as_template', { asTemplate }); }
    setShowMenuOnLeftClick(onLeft) { return this.call('set_show_menu_on_left_click', { onLeft }); }
  }
  const tray = { TrayIcon };

  // --- window: every command acts on the window the calling page is shown in
  const win = (command, args) => invoke('plugin:window|' + command, args);
  class DesktopWindow {
    constructor(label) { this.label = label; }
    scaleFactor() { return win('scale_factor'); }
    innerPosition() { return win('inner_position').then(position); }
    outerPosition() { return win('outer_position').then(position); }
    innerSize() { return win('inner_size').then(size); }
    outerSize() { return win('outer_size').then(size); }
    isFullscreen() { return win('is_fullscreen'); }
    isMinimized() { return win('is_minimized'); }
    isMaximized() { return win('is_maximized'); }
    isFocused() { return win('is_focused'); }
    isDecorated() { return win('is_decorated'); }
    isResizable() { return win('is_resizable'); }
    isMaximizable() { return win('is_maximizable'); }
    isMinimizable() { return win('is_minimizable'); }
    isClosable() { return win('is_closable'); }
    isVisible() { return win('is_visible'); }
    isEnabled() { return win('is_enabled'); }
    isAlwaysOnTop() { return win('is_always_on_top'); }
    title() { return win('title'); }
    theme() { return win('theme'); }
    activityName() { return win('activity_name'); }
    sceneIdentifier() { return win('scene_identifier'); }
    show() { return win('show'); }
    setFocus() { return win('set_focus'); }
    setTitle(title) { return win('set_title', { value: title }); }
    toggleMaximize() { return win('internal_toggle_maximize'); }
    // Offered for completeness; pages are not granted them.
    hide() { return win('hide'); }
    close() { return win('close'); }
    minimize() { return win('minimize'); }
    maximize() { return win('maximize'); }
    unmaximize() { return win('unmaximize'); }
    setFullscreen(fullscreen) { return win('set_fullscreen', { value: fullscreen }); }
    setDecorations(decorations) { return win('set_decorations', { value: decorations }); }
  }
  const currentWindow = new DesktopWindow(WINDOW_LABEL);
  const window_ = {
    Window: DesktopWindow,
    getCurrentWindow: () => currentWindow,
    getAllWindows: () => win('get_all_windows').then((labels) => labels.map((l) => new DesktopWindow(l))),
    currentMonitor: () => win('current_monitor').then(monitor),
    primaryMonitor: () => win('primary_monitor').then(monitor),
    availableMonitors: () => win('available_monitors').then((list) => list.map(monitor)),
    monitorFromPoint: (x, y) => win('monitor_from_point', { x: x, y: y }).then(monitor),
    cursorPosition: () => win('cursor_position').then(position),
  };

  // --- webview: one per window, with the window's label
  class Webview {
    constructor(windowLabel, label) { this.windowLabel = windowLabel; this.label = label; }
    position() { return invoke('plugin:webview|webview_position').then(position); }
    size() { return invoke('plugin:webview|webview_size').then(size); }
    toggleDevtools() { return invoke('plugin:webview|internal_toggle_devtools'); }
  }
  const currentWebview = new Webview(WINDOW_LABEL, WINDOW_LABEL);
  const webview = {
    Webview: Webview,
    getCurrentWebview: () => currentWebview,
    getAllWebviews: () => invoke('plugin:webview|get_all_webviews')
      .then((list) => list.map((w) => new Webview(w.windowLabel, w.label))),
  };

  // --- webviewWindow: a window and its web view as one object
  class WebviewWindow extends DesktopWindow {
    position() { return currentWebview.position(); }
    size() { return currentWebview.size(); }
    toggleDevtools() { return currentWebview.toggleDevtools(); }
  }
  const currentWebviewWindow = new WebviewWindow(WINDOW_LABEL);
  const webviewWindow = {
    WebviewWindow: WebviewWindow,
    getCurrentWebviewWindow: () => currentWebviewWindow,
    getAllWebviewWindows: () => win('get_all_windows').then((labels) => labels.map((l) => new WebviewWindow(l))),
  };

  // --- mocks: for the page's own tests; calls then never reach the shell
  const mocks = {
    mockIPC: (handler) => { mockHandler = typeof handler === 'function' ? handler : null; },
    clearMocks: () => { mockHandler = null; },
  };

  defineProperty(window, '__DESKTOP__', {
    value: {
      app: app, core: core, dpi: dpi, event: event, image: image, menu: menu, mocks: mocks, path: path,
      tray: tray, webview: webview, webviewWindow: webviewWindow, window: window_,
    },
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
