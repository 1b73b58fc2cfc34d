// The dialog plug-in's page interface: HostBridge.dialog. Nothing without the bridge.
(function () {
  "use strict";

  const bridge = window.HostBridge;
  if (!bridge || !bridge.core || Object.prototype.hasOwnProperty.call(bridge, "dialog")) {
    return;
  }
  const invoke = bridge.core.invoke;

  Object.defineProperty(bridge, "dialog", {
    enumerable: true,
    value: Object.freeze({
      // options: directory, multiple, defaultPath, title; resolves with a path or null.
      open: (options) => invoke("plugin:dialog|open", Object.assign({}, options)),
      // options: title, kind, okLabel, cancelLabel; resolves with true for the OK button.
      ask: (message, options) =>
        invoke("plugin:dialog|message", Object.assign({ message: message }, options)).then(
          (answer) => answer === true
        ),
    }),
  });
})();
