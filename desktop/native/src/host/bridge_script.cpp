/*
 * Builds the JavaScript the host runs in its pages: a start script for each window and a short
 * call for each event. The start script sets the label and the transport first, then the console
 * forwarding, and last the caller's scripts in their given order, so these can rely on all three.
 * Values are inserted as JSON, which quotes them for JavaScript.
 */
#include "host/bridge_script.hpp"

namespace marvolin::desktop::host {

namespace {

std::string js_literal(std::string_view text) {
    // Labels and event names are ours and plain ASCII; dump never fails on valid UTF-8.
    return json::write(json::Json(std::string(text)), json::Style::compact).value_or("\"\"");
}

// Console output and security-policy reports of the page reach the host's log.
constexpr std::string_view kConsoleForwarding = R"js(
(function () {
  "use strict";
  const sink = window.webkit.messageHandlers.marvolinConsole;
  const text = (args) => Array.prototype.map.call(args, (a) => {
    if (typeof a === "string") return a;
    try { return JSON.stringify(a); } catch (e) { return String(a); }
  }).join(" ");
  for (const level of ["log", "info", "warn", "error", "debug"]) {
    const original = console[level];
    console[level] = function () {
      try { sink.postMessage(level + ": " + text(arguments)); } catch (e) {}
      return original.apply(console, arguments);
    };
  }
  document.addEventListener("securitypolicyviolation", (e) => {
    sink.postMessage("policy violation: " + e.effectiveDirective + " blocked " +
                     (e.blockedURI || "inline") + " at line " + e.lineNumber);
  }, true);
  window.addEventListener("error", (e) => {
    sink.postMessage("error: " + e.message + " at " + e.filename + ":" + e.lineno);
  });
})();
)js";

}  // namespace

std::string bridge_user_script(std::string_view label,
                               const std::vector<std::string_view>& scripts) {
    std::string script;
    script += "window.__marvolinLabel = " + js_literal(label) + ";\n";
    script +=
        "window.__marvolinTransport = (function (handler) {\n"
        "  return (message) => handler.postMessage(message);\n"
        "})(window.webkit.messageHandlers.marvolin);\n";
    // Placed before the caller's scripts so that their console output and errors are already
    // forwarded.
    script += kConsoleForwarding;
    for (auto text : scripts) {
        script += text;
        // Keeps a script that ends in a line comment from swallowing the next one.
        script += '\n';
    }
    return script;
}

// Event "status" with payload 1 ends in apply(null, ["status",1]). A page without __marvolinEvent
// skips the call; a payload that cannot be written gives no script.
std::optional<std::string> event_script(std::string_view event, const json::Json& payload) {
    auto args = json::write(json::Json::array({std::string(event), payload}), json::Style::compact);
    if (!args) {
        return std::nullopt;
    }
    return "window.__marvolinEvent && window.__marvolinEvent.apply(null, " + *args + ");";
}

}  // namespace marvolin::desktop::host
