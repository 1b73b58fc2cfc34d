// The probe page's first script: what it finds of the bridge before anything else runs.
HostBridge.core.invoke("report", {
  what: "first script",
  bridge: typeof window.HostBridge,
  label: HostBridge.window.getCurrentWindow().label,
  href: location.href,
});
// "?tinted": another colour, to tell a page loaded again from the one before.
if (location.search === "?tinted") document.documentElement.className = "tinted";
