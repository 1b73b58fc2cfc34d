(function () {
  'use strict';
  var root = document.querySelector('.help');
  if (!root) return;
  var nodes = root.querySelectorAll('.help-node');
  var back = root.querySelector('[data-help-back]');
  var home = root.querySelector('[data-help-home]');
  var commands = { open_folder: 'open_target_folder' };

  function valid(id) {
    if (!id) return false;
    var node = document.getElementById(id);
    return !!node && node.classList.contains('help-node');
  }

  // The fragment as it stands in the address, not decoded: ids are plain ASCII.
  function fragment() {
    var at = location.href.indexOf('#');
    return at < 0 ? '' : location.href.slice(at + 1);
  }

  var query = new URLSearchParams(location.search).get('start');
  var first = valid(query) ? query : 'start';
  var initial = valid(fragment()) ? fragment() : first;
  var trail = initial === first ? [first] : [first, initial];

  function show(id, focus) {
    for (var i = 0; i < nodes.length; i++) {
      nodes[i].classList.toggle('is-current', nodes[i].id === id);
    }
    if (back) back.hidden = trail.length < 2;
    if (home) home.hidden = id === 'start';
    if (!focus) return;
    var heading = document.getElementById(id).querySelector('h2');
    if (heading) {
      heading.setAttribute('tabindex', '-1');
      heading.focus({ preventScroll: true });
    }
    window.scrollTo(0, 0);
  }

  root.classList.add('is-wizard');
  show(initial, false);

  // A fragment in the address must not leave the page scrolled down to its section.
  if ('scrollRestoration' in history) history.scrollRestoration = 'manual';
  window.scrollTo(0, 0);
  window.addEventListener('load', function () {
    window.scrollTo(0, 0);
    // The engine may still scroll to the fragment's section on the first frame after load.
    requestAnimationFrame(function () {
      setTimeout(function () {
        window.scrollTo(0, 0);
      });
    });
  });

  // Every step goes through the fragment, so the browser's own Back and the shell's move of an
  // open window are handled like a chosen answer. Returning to the entry before the current
  // one counts as a step back.
  window.addEventListener('hashchange', function () {
    var id = fragment();
    if (!valid(id)) id = first;
    if (trail.length >= 2 && trail[trail.length - 2] === id) trail.pop();
    else trail.push(id);
    show(id, true);
  });

  if (back) {
    back.addEventListener('click', function () {
      if (trail.length < 2) return;
      // A visit whose first topic came from the query has no history entry to go back to.
      if (history.length > 1 && fragment() !== '') history.back();
      else location.hash = trail[trail.length - 2];
    });
  }
  if (home) {
    home.addEventListener('click', function () {
      location.hash = 'start';
    });
  }

  var buttons = root.querySelectorAll('[data-help-action]');
  for (var i = 0; i < buttons.length; i++) {
    buttons[i].addEventListener('click', function (event) {
      var button = event.currentTarget;
      var line = button.parentNode.querySelector('.help-action-error');
      var bridge = window.HostBridge;
      if (!bridge || !bridge.core) return;
      if (line) line.hidden = true;
      bridge.core.invoke(commands[button.getAttribute('data-help-action')]).then(null, function (err) {
        if (!line) return;
        line.textContent = String(err);
        line.hidden = false;
      });
    });
  }
})();
