// The probe page: reports to the host test through the "report" command what a page sees.
const report = (fields) => HostBridge.core.invoke("report", fields);
const win = HostBridge.window.getCurrentWindow();

document.addEventListener("securitypolicyviolation", (e) => {
  report({ what: "violation", directive: e.effectiveDirective, blocked: e.blockedURI || "inline" });
});

// An inline script the page policy has no hash for.
document.addEventListener("DOMContentLoaded", () => {
  const inline = document.createElement("script");
  inline.textContent = 'HostBridge.core.invoke("report", { what: "unhashed inline script ran" });';
  document.body.appendChild(inline);
});

// A hidden window: its viewport, its timers and its resize observer.
report({ what: "viewport", width: window.innerWidth, height: window.innerHeight,
         visibility: document.visibilityState });
setTimeout(() => report({ what: "timer" }), 10);
document.addEventListener("DOMContentLoaded", () => {
  new ResizeObserver(() => report({ what: "resize observed", width: window.innerWidth }))
    .observe(document.body);
});
window.addEventListener("resize", () =>
  report({ what: "resized", width: window.innerWidth, height: window.innerHeight }));

// Commands: a reply, and a rejection that must arrive as the bare text.
HostBridge.core.invoke("echo", { value: 42 }).then((v) => report({ what: "echo", reply: v }));
HostBridge.core.invoke("refuse").catch((e) => report({ what: "refusal", type: typeof e, text: e }));

// An event subscription; the host test emits once the listen stands.
HostBridge.event.listen("ping", (e) => report({ what: "event", payload: e.payload }))
  .then(() => report({ what: "listening" }));

HostBridge.app.getVersion().then((v) => report({ what: "version", version: v }));

window.addEventListener("load", () => {
  document.fonts.load('16px "Probe Sans"').then(
    (faces) => report({ what: "font", loaded: faces.length }),
    (e) => report({ what: "font", error: String(e) }));
});

// Steps the host test asks for through a script.
window.probe = {
  dialog: () => HostBridge.dialog.ask("Keep %s%n\n\nthe empty line", {
    title: "Question", kind: "warning", okLabel: "Yes, keep", cancelLabel: "No" })
    .then((ok) => report({ what: "dialog", ok: ok }), (e) => report({ what: "dialog", error: e })),
  setSize: (w, h) => win.setSize(new HostBridge.window.LogicalSize(w, h))
    .then(() => report({ what: "size set" }), (e) => report({ what: "size set", error: e })),
  show: () => win.show(),
  // As the program's page does once it has fitted itself.
  reveal: () => win.show().then(() => win.setFocus()).then(() => report({ what: "revealed" })),
  showAndClose: () => win.show().then(() => win.close()),
  clickLink: (href, target) => {
    const link = document.createElement("a");
    link.href = href;
    if (target) link.target = target;
    link.textContent = "link";
    document.body.appendChild(link);
    link.click();
  },
  openWindow: (href) => report({ what: "window.open", result: String(window.open(href)) }),
  monitor: () => Promise.all([win.currentMonitor(), win.outerPosition(), win.outerSize()])
    .then(([m, p, s]) => report({ what: "geometry", monitor: m, position: p, size: s })),
};
