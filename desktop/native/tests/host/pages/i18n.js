// The probe page's first script: what it finds of the bridge before anything else runs.
HostBridge.core.invoke("report", {
  what: "first script",
  bridge: typeof window.HostBridge,
  label: HostBridge.window.getCurrentWindow().label,
  href: location.href,
});
