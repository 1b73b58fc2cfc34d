// The autostart plug-in's page interface: HostBridge.autostart. Nothing without the bridge.
(function () {
  "use strict";

  const bridge = window.HostBridge;
  if (!bridge || !bridge.core || Object.prototype.hasOwnProperty.call(bridge, "autostart")) {
    return;
  }
  const invoke = bridge.core.invoke;

  Object.defineProperty(bridge, "autostart", {
    enumerable: true,
    value: Object.freeze({
      enable: () => invoke("plugin:autostart|enable"),
      disable: () => invoke("plugin:autostart|disable"),
      isEnabled: () => invoke("plugin:autostart|is_enabled"),
    }),
  });
})();
