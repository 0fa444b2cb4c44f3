// First script of the page. The launcher delivers notifications only to a page that has registered
// "NotifyWeb", and one that arrives before the rest of the page is ready must not be lost, so the
// function is registered here and queues what comes until the page attaches its handler.
//
// The engine runs what the launcher sends outside the page's tasks: the promise reactions to an answer
// run in its next task, after the launcher's next message may already have been handled, and a game state
// sent right behind an answer would be overwritten by what the page makes of that answer. Each notification
// is therefore handled in a task of its own, queued behind the reactions to the answers that came before.
(function () {
  'use strict';
  var errors = window.__quorErrors = [];
  window.addEventListener('error', function (e) {
    errors.push(String(e.message || e.error || 'error'));
  });
  window.addEventListener('unhandledrejection', function (e) {
    errors.push('unhandled rejection: ' + String(e.reason && e.reason.message || e.reason));
  });

  var queue = [];
  var handler = null;

  function deliver(message) {
    try {
      handler(message);
    } catch (err) {
      errors.push('NotifyWeb handler: ' + String(err && err.stack || err));
    }
  }

  function NotifyWeb(message) {
    if (handler) setTimeout(function () { deliver(message); }, 0); else queue.push(message);
    // An object answer tells the launcher the page took the notification.
    return { received: message && typeof message === 'object' ? message.type : null };
  }

  window.QuorNotify = {
    registered: false,
    attach: function (fn) {
      handler = fn;
      queue.splice(0).forEach(deliver);
    }
  };

  try {
    NimCefWebInstance.register('NotifyWeb', NotifyWeb);
    window.QuorNotify.registered = true;
  } catch (err) {
    window.QuorNotify.registerError = String(err && err.message || err);
  }
})();
