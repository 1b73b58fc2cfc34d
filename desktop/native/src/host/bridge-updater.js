// The updater plug-in's page interface: HostBridge.updater. Nothing without the bridge.
(function () {
  "use strict";

  const bridge = window.HostBridge;
  if (!bridge || !bridge.core || Object.prototype.hasOwnProperty.call(bridge, "updater")) {
    return;
  }
  const invoke = bridge.core.invoke;

  Object.defineProperty(bridge, "updater", {
    enumerable: true,
    value: Object.freeze({
      check: () => invoke("plugin:updater|check"),
      downloadAndInstall: () => invoke("plugin:updater|download_and_install"),
    }),
  });
})();
