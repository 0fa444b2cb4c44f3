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

  // Toasts: kind is "info", "success" or "error". Errors stay longer.
  var toastSeq = 0;
  function toast(kind, title, text) {
    var box = $('toasts');
    var el = document.createElement('div');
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
    box.appendChild(el);
    while (box.children.length > 4) box.removeChild(box.firstChild);
    setTimeout(function () { el.remove(); }, kind === 'error' ? 12000 : 6000);
    return el;
  }

  // A failed launcher call, told in the user's words with the launcher's own text as detail.
  function failure(actionKey, err) {
    var t = Quor.i18n.t;
    var detail;
    if (err && err.message === 'timeout') detail = t('error.timeout');
    else if (err && err.message === 'bridge unavailable') detail = t('error.noBridge');
    else detail = err && err.message ? err.message : t('error.unknown');
    toast('error', t('error.failed', { action: t(actionKey) }), detail);
  }

  var openDialogs = [];
  function openDialog(id) {
    closeMenu();
    show(id, true);
    if (openDialogs.indexOf(id) < 0) openDialogs.push(id);
    var first = $(id).querySelector('.dialog-actions .btn.primary, .dialog-actions .btn.danger, select, input');
    if (first) first.focus();
  }
  function closeDialog(id) {
    show(id, false);
    openDialogs = openDialogs.filter(function (d) { return d !== id; });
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

  // Runs a launcher call for a button: the button is disabled while it runs; a failure is shown.
  function busy(button, promise) {
    var el = typeof button === 'string' ? $(button) : button;
    if (el) el.disabled = true;
    return promise.finally(function () { if (el) el.disabled = false; });
  }

  Quor.ui = {
    $: $, show: show, setText: setText, setPlain: setPlain, redrawTexts: redrawTexts,
    toast: toast, failure: failure, openDialog: openDialog, closeDialog: closeDialog,
    closeMenu: closeMenu, toggleMenu: toggleMenu, busy: busy
  };
})(window.Quor = window.Quor || {});
