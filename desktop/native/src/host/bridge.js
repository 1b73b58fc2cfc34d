// The page bridge: the host injects this script into every page of its own before the page's
// scripts run. It builds `window.HostBridge` with the namespaces core, event, window and app;
// everything travels over one transport function that the host supplies. Each plug-in's script
// (bridge-<plug-in>.js, injected after this one in name order) adds the plug-in's namespace
// through core.invoke.
//
// Injection contract (the host writes these two lines first, then this file and the plug-ins'
// scripts):
//   window.__marvolinLabel = <the window's label as a JSON literal>;
//   window.__marvolinTransport = <function (message) -> Promise>;
// The bridge takes both and removes them from the page. A message is {cmd, args}: `cmd` is a
// command key (a bare name for the program's commands, "plugin:module|command" for the
// host's), `args` an object ({} when the call has none). The transport's promise resolves with
// an envelope, {ok: reply} or {err: text}; the bridge resolves with the reply or rejects with
// the text itself, so a page shows a rejected command's text unchanged.
//
// Events: the host calls `window.__marvolinEvent(name, payload)`; every handler that listens
// to that name gets {event, id, payload}. A listen is announced to the host as
// "plugin:event|listen" {event, handler} so that the host can check and count it.
//
// Window commands carry the label: {label} plus, for set_size, the logical {width, height}
// and, for set_position, the physical {x, y}.
(function () {
  "use strict";

  if (window.HostBridge) {
    return;
  }

  const hasOwn = (object, key) => Object.prototype.hasOwnProperty.call(object, key);
  const label = window.__marvolinLabel;
  const transport = window.__marvolinTransport;
  delete window.__marvolinLabel;
  delete window.__marvolinTransport;

  // A failure of the transport itself (not a command's rejection) still rejects with a text.
  function failureText(error) {
    if (typeof error === "string") {
      return error;
    }
    if (error && typeof error.message === "string") {
      return error.message;
    }
    return String(error);
  }

  function unwrap(envelope) {
    if (envelope !== null && typeof envelope === "object") {
      if (hasOwn(envelope, "err")) {
        throw envelope.err;
      }
      if (hasOwn(envelope, "ok")) {
        return envelope.ok === undefined ? null : envelope.ok;
      }
    }
    throw "malformed reply from the host";
  }

  function call(cmd, args) {
    if (typeof transport !== "function") {
      return Promise.reject("no host transport");
    }
    let pending;
    try {
      pending = transport({ cmd: cmd, args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(failureText(error));
    }
    return Promise.resolve(pending).then(unwrap, (error) => {
      throw failureText(error);
    });
  }

  // Listeners by id; a listener is kept from the call on, so that an event the host sends
  // right after it acknowledged the listen is not lost.
  const listeners = new Map();
  let nextListenerId = 1;

  function dispatch(name, payload) {
    for (const [id, listener] of Array.from(listeners)) {
      if (listener.event !== name) {
        continue;
      }
      try {
        listener.handler({ event: name, id: id, payload: payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  function listen(name, handler) {
    const id = nextListenerId++;
    listeners.set(id, { event: name, handler: handler });
    return call("plugin:event|listen", { event: name, handler: id }).then(
      () => () => {
        listeners.delete(id);
        return call("plugin:event|unlisten", { event: name, eventId: id });
      },
      (error) => {
        listeners.delete(id);
        throw error;
      }
    );
  }

  function LogicalSize(width, height) {
    this.width = width;
    this.height = height;
  }

  function PhysicalPosition(x, y) {
    this.x = x;
    this.y = y;
  }

  function windowCall(command, extra) {
    return call("plugin:window|" + command, Object.assign({ label: label }, extra));
  }

  const currentWindow = Object.freeze({
    get label() {
      if (typeof label !== "string") {
        throw new Error("the window's label is unknown");
      }
      return label;
    },
    setSize: (size) => windowCall("set_size", { width: size.width, height: size.height }),
    setPosition: (position) => windowCall("set_position", { x: position.x, y: position.y }),
    center: () => windowCall("center"),
    currentMonitor: () => windowCall("current_monitor"),
    outerPosition: () => windowCall("outer_position"),
    outerSize: () => windowCall("outer_size"),
    show: () => windowCall("show"),
    setFocus: () => windowCall("set_focus"),
    close: () => windowCall("close"),
  });

  // Namespaces cannot be replaced; the plug-ins' scripts add theirs the same way.
  const bridge = {};
  const namespaces = {
    core: {
      invoke: (cmd, args) => call(cmd, args),
    },
    event: {
      listen: listen,
    },
    window: {
      getCurrentWindow: () => currentWindow,
      LogicalSize: LogicalSize,
      PhysicalPosition: PhysicalPosition,
    },
    app: {
      getVersion: () => call("plugin:app|version"),
    },
  };
  for (const [name, functions] of Object.entries(namespaces)) {
    Object.defineProperty(bridge, name, { value: Object.freeze(functions), enumerable: true });
  }

  Object.defineProperty(window, "HostBridge", { value: bridge, enumerable: true });
  Object.defineProperty(window, "__marvolinEvent", { value: dispatch });
})();
