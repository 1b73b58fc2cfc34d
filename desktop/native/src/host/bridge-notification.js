// The notification plug-in's page interface: HostBridge.notification. Nothing without the
// bridge.
(function () {
  "use strict";

  const bridge = window.HostBridge;
  if (!bridge || !bridge.core || Object.prototype.hasOwnProperty.call(bridge, "notification")) {
    return;
  }
  const invoke = bridge.core.invoke;

  Object.defineProperty(bridge, "notification", {
    enumerable: true,
    value: Object.freeze({
      isPermissionGranted: () => invoke("plugin:notification|is_permission_granted"),
      requestPermission: () => invoke("plugin:notification|request_permission"),
      // options: title, body.
      notify: (options) => invoke("plugin:notification|notify", Object.assign({}, options)),
    }),
  });
})();
