// A double-click is one press to the user. Its first click may change what lies under the pointer (Pause
// turns into Resume, a dialog opens); the second click must not then press the control that has just
// appeared or changed there. A control that stayed as it was takes its clicks as before.
(function () {
  'use strict';

  // What makes a control another one under the pointer.
  var CHANGES = ['hidden', 'disabled', 'data-action', 'style', 'class'];

  var changedAt = new WeakMap();  // element -> time of its last change of one of CHANGES
  var pressAt = -Infinity;        // time of the first press of the current click or multi-click

  // The page writes many attributes again with the value they have; only a new value is a change.
  new MutationObserver(function (records) {
    var now = performance.now();
    records.forEach(function (r) {
      if (r.oldValue !== r.target.getAttribute(r.attributeName)) changedAt.set(r.target, now);
    });
  }).observe(document.documentElement, { subtree: true, attributes: true, attributeOldValue: true, attributeFilter: CHANGES });

  // Whether el or one of its ancestors changed after the given time.
  function changedSince(el, time) {
    for (var e = el; e && e !== document.documentElement; e = e.parentElement) {
      if ((changedAt.get(e) || -Infinity) > time) return true;
    }
    return false;
  }

  // e.detail counts the presses of one multi-click: 1 for the first, 0 for a click made by a script or the
  // keyboard. A backdrop closes its dialog on the press itself, so presses are held back as clicks are.
  function guard(e) {
    if (e.detail < 2) {
      pressAt = performance.now();
      return;
    }
    var control = e.target && e.target.closest ? e.target.closest('button, input, select, label, .dialog-backdrop') : null;
    if (!control || !changedSince(control, pressAt)) return;
    e.preventDefault();
    e.stopImmediatePropagation();
  }
  document.addEventListener('mousedown', guard, true);
  document.addEventListener('click', guard, true);
})();
