// Calls into the launcher through NimCefWebInstance. Every call settles exactly once: with the
// launcher's answer, with the bridge's refusal, or after a time limit, so no control stays busy
// because an answer never came.
(function (Quor) {
  'use strict';

  var DEFAULT_TIMEOUT_MS = 20000;

  function BridgeError(name, message, reply) {
    this.name = 'BridgeError';
    this.functionName = name;
    this.message = message;
    this.reply = reply;
  }
  BridgeError.prototype = Object.create(Error.prototype);

  function replyMessage(reply) {
    return reply && typeof reply === 'object' && typeof reply.message === 'string' ? reply.message : '';
  }

  // call(name[, arg][, {timeout}]) -> Promise of the reply object; rejects with BridgeError.
  // timeout: milliseconds, or 0 for calls that wait on the user (folder pickers).
  function call(name, arg, options) {
    var timeout = options && options.timeout !== undefined ? options.timeout : DEFAULT_TIMEOUT_MS;
    return new Promise(function (resolve, reject) {
      var settled = false;
      var timer = null;
      function settle(fn, value) {
        if (settled) return;
        settled = true;
        if (timer) clearTimeout(timer);
        fn(value);
      }
      function answer(hasError, reply) {
        if (hasError) settle(reject, new BridgeError(name, replyMessage(reply) || 'error', reply));
        else settle(resolve, reply && typeof reply === 'object' ? reply : { message: String(reply) });
      }
      if (timeout > 0) {
        timer = setTimeout(function () {
          settle(reject, new BridgeError(name, 'timeout', null));
        }, timeout);
      }
      try {
        if (typeof NimCefWebInstance !== 'object' || !NimCefWebInstance || typeof NimCefWebInstance.call !== 'function') {
          throw new Error('bridge unavailable');
        }
        if (arg === undefined) NimCefWebInstance.call(name, answer);
        else NimCefWebInstance.call(name, arg, answer);
      } catch (err) {
        settle(reject, new BridgeError(name, String(err && err.message || err), null));
      }
    });
  }

  Quor.bridge = { call: call, BridgeError: BridgeError };
})(window.Quor = window.Quor || {});
