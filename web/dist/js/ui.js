// Small view helpers: element lookup, translated texts that follow a language change, toasts,
// dialogs and the drop-down menu.
(function (Quor) {
  'use strict';

  function $(id) { return document.getElementById(id); }

  function show(id, visible) {
    var el = typeof id === 'string' ? $(id) : id;
    if (el) el.hidden = !visible;
  }

  // Sets a translated text and remembers key and values so a language change can redraw it.
  function setText(id, key, values) {
    var el = typeof id === 'string' ? $(id) : id;
    if (!el) return;
    if (key === null || key === undefined) {
      delete el.dataset.i18n;
      delete el.dataset.i18nArgs;
      setContent(el, '');
      return;
    }
    el.dataset.i18n = key;
    if (values) el.dataset.i18nArgs = JSON.stringify(values); else delete el.dataset.i18nArgs;
    setContent(el, Quor.i18n.t(key, values));
  }

  // Plain text that is not translated (paths, numbers, texts from the launcher).
  function setPlain(id, text) {
    var el = typeof id === 'string' ? $(id) : id;
    if (!el) return;
    delete el.dataset.i18n;
    delete el.dataset.i18nArgs;
    setContent(el, text === undefined || text === null ? '' : String(text));
  }

  // Writing the same text again still makes the engine repaint, and each repaint recomposes the window:
  // the progress poll rewrites every label once a second, so unchanged ones are left alone.
  function setContent(el, text) {
    if (el.textContent !== text) el.textContent = text;
  }

  function redrawTexts() {
    document.querySelectorAll('[data-i18n]').forEach(function (el) {
      var args = el.dataset.i18nArgs ? JSON.parse(el.dataset.i18nArgs) : undefined;
      el.textContent = Quor.i18n.t(el.dataset.i18n, args);
    });
    document.querySelectorAll('[data-i18n-title]').forEach(function (el) {
      el.title = Quor.i18n.t(el.dataset.i18nTitle);
    });
  }

  // Toasts: kind is "info", "success" or "error". Errors stay longer. A toast with a slot replaces the
  // one before it in that slot, so a notice that stops being true ("Checking…") gives way to its result.
  var toastSeq = 0;
  function dismissToasts(slot) {
    document.querySelectorAll('#toasts .toast').forEach(function (el) {
      if (el.dataset.slot === slot) el.remove();
    });
  }
  function toast(kind, title, text, slot) {
    var box = $('toasts');
    if (slot) dismissToasts(slot);
    var el = document.createElement('div');
    if (slot) el.dataset.slot = slot;
    el.className = 'toast ' + kind;
    el.id = 'toast-' + (++toastSeq);
    el.dataset.kind = kind;
    el.setAttribute('role', kind === 'error' ? 'alert' : 'status');
    var icon = document.createElement('span');
    icon.className = 'toast-icon';
    icon.textContent = kind === 'error' ? '!' : (kind === 'success' ? '✓' : 'i');
    var body = document.createElement('div');
    body.className = 'toast-body';
    var h = document.createElement('div');
    h.className = 'toast-title';
    h.textContent = title;
    body.appendChild(h);
    if (text) {
      var p = document.createElement('div');
      p.className = 'toast-text';
      p.textContent = text;
      body.appendChild(p);
    }
    var close = document.createElement('button');
    close.className = 'toast-close';
    close.textContent = '×';
    close.addEventListener('click', function () { el.remove(); });
    el.appendChild(icon);
    el.appendChild(body);
    el.appendChild(close);
    box.insertBefore(el, box.firstChild);
    while (box.children.length > 4) box.removeChild(box.lastChild);
    setTimeout(function () { el.remove(); }, kind === 'error' ? 12000 : 6000);
    return el;
  }

  // Texts the launcher answers with, as the user should read them. The launcher's own texts are
  // Chinese or terse English; none of them reaches the user as it stands.
  var REPLY_TEXTS = {
    '保存新路径失败': 'error.reply.savePath',
    '参数异常.': 'error.reply.badArgument',
    'fail': 'error.reply.refused',
    'url fail': 'error.reply.noLauncherUpdate',
    'Function does not exist.': 'error.reply.notSupported',
    'Invalid arguments.': 'error.reply.notSupported',
    'invalid page config': 'error.reply.invalidConfig',
    'stale page config response': 'error.reply.stale',
    'request page config failed': 'error.net.connect',
    'not an existing folder': 'error.reply.notAFolder',
    'no folder opener': 'error.reply.noFolderOpener'
  };
  // Codes of a failed request to the game server: the HTTP client's own failures, else an HTTP status.
  var NET_CODES = { 0: 'error.net.connect', 12002: 'error.net.timeout', 12004: 'error.net.connect',
    12007: 'error.net.dns', 12029: 'error.net.connect', 12030: 'error.net.connect' };

  function netTextKey(code) {
    var n = Number(code);
    if (NET_CODES[n]) return NET_CODES[n];
    if (n >= 400 && n < 600) return 'error.net.server';
    return 'error.net.connect';
  }

  // "(error code N)" for a details line, or nothing when there is no code worth naming.
  function codeSuffix(code) {
    var n = Number(code);
    return code !== undefined && code !== null && code !== '' && isFinite(n) && n !== 0
      ? ' ' + Quor.i18n.t('error.code', { code: n }) : '';
  }

  // The user's words for a failed launcher call: what happened and what to do.
  function errorText(err) {
    var t = Quor.i18n.t;
    if (!err) return t('error.reply.unknown');
    if (err.message === 'timeout') return t('error.timeout');
    if (err.message === 'bridge unavailable') return t('error.noBridge');
    var reply = err.reply && typeof err.reply === 'object' ? err.reply : null;
    if (err.message === 'request page config failed' || (reply && reply.message === 'request page config failed')) {
      var code = reply ? reply.code : undefined;
      return t(netTextKey(code)) + codeSuffix(code);
    }
    var key = REPLY_TEXTS[err.message];
    // A reply may carry what its text names (the folder that could not be opened).
    return key ? t(key, reply || undefined) : t('error.reply.unknown');
  }

  // A failed launcher call, told in the user's words.
  function failure(actionKey, err) {
    var t = Quor.i18n.t;
    toast('error', t('error.failed', { action: t(actionKey) }), errorText(err));
  }

  var openDialogs = [];
  var focusHeldBy = null;  // the control that had the focus when its launcher call disabled it, while the call runs
  var openers = {};  // dialog id -> the control that had the focus when it opened
  var DIALOG_Z = 40;
  var DIALOG_MARGIN = 20;  // the least room above an open dialog, as below it (the backdrop's padding)
  // Notices go where nothing the user may press lies under them: below the topmost open dialog, else in
  // the side column under the pre-download card.
  function placeNotices() {
    var top = openDialogs[openDialogs.length - 1];
    var home = top ? $(top) : $('side');
    var box = $('toasts');
    if (box.parentNode !== home) home.appendChild(box);
  }
  function topDialog() {
    return openDialogs.length ? $(openDialogs[openDialogs.length - 1]) : null;
  }

  // Only the topmost dialog takes the keyboard and the pointer: everything else on the page is inert.
  function confineToTop() {
    var top = topDialog();
    Array.prototype.forEach.call(document.body.children, function (el) {
      el.inert = !!top && el !== top;
    });
  }

  // The controls Tab stops at, in order; a group of radios is one stop, at its checked radio.
  function tabStops(root) {
    var stops = [];
    var groups = {};
    root.querySelectorAll('button, input, select, textarea, a[href], [tabindex]').forEach(function (el) {
      if (el.disabled || el.tabIndex < 0 || el.getClientRects().length === 0) return;
      if (el.type === 'radio' && el.name) {
        var at = groups[el.name];
        if (at === undefined) { groups[el.name] = stops.length; stops.push(el); } else if (el.checked) stops[at] = el;
        return;
      }
      stops.push(el);
    });
    return stops;
  }
  function sameStop(a, b) {
    return a === b || (!!a && !!b && a.type === 'radio' && b.type === 'radio' && !!a.name && a.name === b.name);
  }
  function focusControl(el) {
    // Marked as keyboard focus even when a click opened the dialog: the user sees what Return presses.
    try { el.focus({ focusVisible: true }); } catch (e) { el.focus(); }
  }
  function focusable(el) {
    return !!el && el.isConnected && !el.disabled && !el.closest('[inert]') && el.getClientRects().length > 0;
  }

  // Tab and Shift+Tab go round within the topmost dialog.
  function keepTabInTop(e) {
    // Shift+Tab may come without a key name ("Unidentified"); its code is still Tab.
    if ((e.key !== 'Tab' && e.code !== 'Tab') || e.defaultPrevented || e.ctrlKey || e.altKey || e.metaKey) return;
    var top = topDialog();
    if (!top) return;
    var stops = tabStops(top);
    var active = document.activeElement;
    var first = stops[0];
    var last = stops[stops.length - 1];
    if (!stops.length) {
      e.preventDefault();
    } else if (!top.contains(active)) {
      e.preventDefault();
      focusControl(e.shiftKey ? last : first);
    } else if (e.shiftKey ? sameStop(active, first) : sameStop(active, last)) {
      e.preventDefault();
      focusControl(e.shiftKey ? last : first);
    }
  }

  // A key already held down when a dialog opens or closes was meant for what was there before: its repeats
  // and its release are dropped, so a held or late Return never presses a button of the new dialog.
  var keysDown = new Set();
  var staleKeys = new Set();
  function keyName(e) { return e.code || e.key; }
  function filterStaleKeys(e) {
    var key = keyName(e);
    if (e.type === 'keydown') keysDown.add(key);
    if (e.type === 'keyup') keysDown.delete(key);
    if (!staleKeys.has(key)) return;
    // A press that is no repeat was made after the dialog opened (its release went elsewhere).
    if (e.type !== 'keyup' && !e.repeat) { staleKeys.delete(key); return; }
    if (e.type === 'keyup') staleKeys.delete(key);
    e.preventDefault();
    e.stopImmediatePropagation();
  }
  ['keydown', 'keypress', 'keyup'].forEach(function (type) { window.addEventListener(type, filterStaleKeys, true); });
  window.addEventListener('keydown', keepTabInTop, true);
  window.addEventListener('blur', function () { keysDown.clear(); staleKeys.clear(); });
  function holdBackKeysDown() {
    keysDown.forEach(function (key) { staleKeys.add(key); });
  }

  // The control a dialog opens on: a confirmation of something that destroys or ends opens on the choice
  // that keeps things as they are (its data-autofocus control).
  function firstControl(dialog) {
    return dialog.querySelector('[data-autofocus]') ||
      dialog.querySelector('.dialog-actions .btn.primary, .dialog-actions .btn.danger, select, input');
  }

  // A notice goes away on its own (its time is up, a newer one takes its slot): the control of it that had
  // the focus goes with it, and the focus would fall to the page behind the open dialog.
  var lastFocused = null;
  document.addEventListener('focusin', function (e) { lastFocused = e.target; });
  new MutationObserver(function () {
    var top = topDialog();
    var active = document.activeElement;
    if (!top || !lastFocused || lastFocused.isConnected || (active && active !== document.body)) return;
    var first = firstControl(top);
    if (focusable(first)) { focusControl(first); return; }
    var stops = tabStops(top);
    if (stops.length) focusControl(stops[0]);
  }).observe($('toasts'), { childList: true });

  function openDialog(id) {
    closeMenu();
    var dialog = $(id);
    var wasOpen = openDialogs.indexOf(id) >= 0;
    var active = document.activeElement;
    if ((!active || active === document.body) && focusHeldBy) active = focusHeldBy;
    // An item of the menu is gone once the menu closes: the focus comes back to the menu's button.
    if (active && active.closest('#menu')) active = $('btn-menu');
    if (!wasOpen && active && active !== document.body && !dialog.contains(active)) openers[id] = active;
    show(id, true);
    if (!wasOpen) pinDialog(id);
    openDialogs = openDialogs.filter(function (d) { return d !== id; });
    openDialogs.push(id);
    holdBackKeysDown();
    placeNotices();
    confineToTop();
    // A dialog opened from another one lies above it, whatever their order in the document.
    dialog.style.zIndex = String(DIALOG_Z + openDialogs.length);
    var first = firstControl(dialog);
    if (first && !(wasOpen && dialog.contains(document.activeElement))) focusControl(first);
  }
  // An open dialog stays where it opened, where it lies centred alone: notices that come and go under it take
  // room from its bottom or give it back, and never move a control the user is about to press.
  function pinDialog(id) {
    var backdrop = $(id);
    var dialog = backdrop.querySelector('.dialog');
    if (!dialog) return;
    var box = getComputedStyle(dialog);
    var whole = dialog.scrollHeight + parseFloat(box.borderTopWidth) + parseFloat(box.borderBottomWidth);
    var height = Math.min(whole, parseFloat(box.maxHeight) || whole);
    backdrop.style.paddingTop = Math.max(DIALOG_MARGIN, Math.floor((innerHeight - height) / 2)) + 'px';
  }
  addEventListener('resize', function () { openDialogs.forEach(pinDialog); });
  function closeDialog(id) {
    var wasOpen = openDialogs.indexOf(id) >= 0;
    var wasTop = wasOpen && openDialogs[openDialogs.length - 1] === id;
    show(id, false);
    openDialogs = openDialogs.filter(function (d) { return d !== id; });
    placeNotices();
    confineToTop();
    if (!wasOpen) return;
    holdBackKeysDown();
    var opener = openers[id];
    delete openers[id];
    if (!wasTop) return;
    // The focus goes back where it was before the dialog opened, else into the dialog now on top.
    var top = topDialog();
    if (focusable(opener) && (!top || top.contains(opener))) {
      opener.focus();
    } else if (top && !top.contains(document.activeElement)) {
      var stops = tabStops(top);
      if (stops.length) stops[0].focus();
    }
  }

  function closeMenu() {
    show('menu', false);
    $('btn-menu').classList.remove('open');
  }
  function toggleMenu() {
    var open = $('menu').hidden;
    show('menu', open);
    $('btn-menu').classList.toggle('open', open);
  }

  document.addEventListener('keydown', function (e) {
    if (e.key !== 'Escape') return;
    if (!$('menu').hidden) { closeMenu(); return; }
    var top = openDialogs[openDialogs.length - 1];
    if (top) closeDialog(top);
  });
  document.addEventListener('click', function (e) {
    if ($('menu').hidden) return;
    if (!e.target.closest('#menu') && !e.target.closest('#btn-menu')) closeMenu();
  });
  document.querySelectorAll('.dialog-backdrop').forEach(function (backdrop) {
    backdrop.addEventListener('mousedown', function (e) {
      if (e.target === backdrop) closeDialog(backdrop.id);
    });
  });

  // Runs a launcher call for a button: the button is disabled while it runs; a failure is shown. A disabled
  // button loses the keyboard focus to the page, yet it still holds it for the user: a dialog opened meanwhile
  // gives the focus back to it, and it takes the focus back at the end unless something else has taken it.
  function busy(button, promise) {
    var el = typeof button === 'string' ? $(button) : button;
    if (el && document.activeElement === el) focusHeldBy = el;
    if (el) el.disabled = true;
    return promise.finally(function () {
      if (!el) return;
      el.disabled = false;
      if (focusHeldBy !== el) return;
      focusHeldBy = null;
      var active = document.activeElement;
      if ((!active || active === document.body) && focusable(el)) el.focus();
    });
  }

  Quor.ui = {
    $: $, show: show, setText: setText, setPlain: setPlain, redrawTexts: redrawTexts,
    toast: toast, dismissToasts: dismissToasts, failure: failure, errorText: errorText,
    netTextKey: netTextKey, codeSuffix: codeSuffix, openDialog: openDialog, closeDialog: closeDialog,
    closeMenu: closeMenu, toggleMenu: toggleMenu, busy: busy
  };
})(window.Quor = window.Quor || {});
