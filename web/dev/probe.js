// Reports what the launcher page shows to the development server, for click-throughs that drive the real
// launcher window with the pointer and keyboard. Never shipped: a click-through adds it to its own copy of
// the page and sets window.QUOR_PROBE_URL first. It only reads the page; it calls nothing of the launcher,
// but times the page's own calls: the longest wait for an answer tells how long the window kept the page
// waiting (calls that wait on the user, a folder picker, are left out).
(function () {
  'use strict';

  var url = window.QUOR_PROBE_URL;
  if (!url) return;
  var toastsSeen = [];   // every toast that appeared, also those that have gone again
  var lastSent = '';
  var lastSentAt = 0;
  var longestCall = { ms: 0, name: '' };
  var WAITS_ON_USER = { ManualLocate: true, SelectFolderDialog: true };

  (function timeCalls() {
    var bridge = window.NimCefWebInstance;
    if (!bridge || typeof bridge.call !== 'function') return;
    var call = bridge.call;
    bridge.call = function (name, arg1, arg2) {
      var last = typeof arg1 === 'function' ? 1 : 2;
      var answer = last === 1 ? arg1 : arg2;
      if (typeof answer !== 'function' || WAITS_ON_USER[name]) return call.apply(bridge, arguments);
      var began = performance.now();
      var timed = function () {
        var ms = performance.now() - began;
        if (ms > longestCall.ms) longestCall = { ms: Math.round(ms), name: name };
        return answer.apply(this, arguments);
      };
      return last === 1 ? call.call(bridge, name, timed) : call.call(bridge, name, arg1, timed);
    };
  })();

  // Shown to a user: laid out, not hidden by itself or an ancestor, not transparent, inside the window.
  function visible(el) {
    if (!el || el.closest('[hidden]')) return false;
    var r = el.getBoundingClientRect();
    if (r.width <= 0 || r.height <= 0 || r.right <= 0 || r.bottom <= 0 ||
        r.left >= window.innerWidth || r.top >= window.innerHeight) return false;
    for (var node = el; node && node.nodeType === 1; node = node.parentElement) {
      var style = getComputedStyle(node);
      if (style.visibility === 'hidden' || style.display === 'none' || Number(style.opacity) === 0) return false;
    }
    return true;
  }

  function describe(el) {
    var r = el.getBoundingClientRect();
    var entry = {
      v: visible(el),
      x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height),
      text: (el.innerText || el.value || '').trim().slice(0, 300)
    };
    if (entry.v) {
      // Not covered by a dialog, menu or toast: what a click in its middle reaches.
      var hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      entry.top = !!hit && (el === hit || el.contains(hit));
    }
    if (el.disabled) entry.disabled = true;
    if (el.checked) entry.checked = true;
    ['action', 'phase', 'kind', 'i18n'].forEach(function (name) {
      if (el.dataset[name]) entry[name] = el.dataset[name];
    });
    return entry;
  }

  function noteToasts() {
    document.querySelectorAll('#toasts .toast').forEach(function (el) {
      for (var i = 0; i < toastsSeen.length; i++) if (toastsSeen[i].id === el.id) return;
      var title = el.querySelector('.toast-title');
      var text = el.querySelector('.toast-text');
      toastsSeen.push({
        id: el.id, kind: el.dataset.kind || '',
        title: title ? title.textContent : '', text: text ? text.textContent : ''
      });
    });
  }

  function snapshot() {
    var elements = {};
    document.querySelectorAll('[id]').forEach(function (el) { elements[el.id] = describe(el); });
    var body = document.body.dataset;
    return {
      ready: body.ready || '', gameState: body.gameState || '', activity: body.activity || '',
      lang: body.lang || '', lastNotify: body.lastNotify || '',
      width: window.innerWidth, height: window.innerHeight,
      errors: (window.__quorErrors || []).map(String),
      toasts: toastsSeen, elements: elements, longestCall: longestCall
    };
  }

  function send() {
    noteToasts();
    var text = JSON.stringify(snapshot());
    var now = Date.now();
    if (text === lastSent && now - lastSentAt < 2000) return;
    lastSent = text;
    lastSentAt = now;
    fetch(url, { method: 'POST', body: text, mode: 'cors' }).catch(function () {});
  }

  new MutationObserver(noteToasts).observe(document.documentElement, { childList: true, subtree: true });
  setInterval(send, 150);
})();
