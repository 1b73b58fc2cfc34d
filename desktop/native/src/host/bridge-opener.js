// The opener plug-in's page interface: HostBridge.opener. Nothing without the bridge.
(function () {
  "use strict";

  const bridge = window.HostBridge;
  if (!bridge || !bridge.core || Object.prototype.hasOwnProperty.call(bridge, "opener")) {
    return;
  }
  const invoke = bridge.core.invoke;

  Object.defineProperty(bridge, "opener", {
    enumerable: true,
    value: Object.freeze({
      openUrl: (url) => invoke("plugin:opener|open_url", { url: url }),
      revealItemInDir: (path) => invoke("plugin:opener|reveal_item_in_dir", { path: path }),
    }),
  });
})();
