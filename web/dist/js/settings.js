// The settings dialog. Each control is read from the launcher when the dialog opens and written back
// as soon as it changes; a write that fails puts the control back and says why.
(function (Quor) {
  'use strict';

  var ui = Quor.ui, call = Quor.bridge.call;
  var t = function (k, v) { return Quor.i18n.t(k, v); };
  var MIB = 1048576;
  // Any close preference other than "quit" (or empty) keeps the launcher in the tray.
  var CLOSE_QUIT = 'quit';
  var CLOSE_TRAY = 'tray';
  // The speed limit the field accepts, in MB/s.
  var SPEED_MIN_MB = 1;
  var SPEED_MAX_MB = 10000;

  var current = { speedStatus: 0, speedSize: 0, preference: '', autostart: '0', dx: 'd3d12' };

  function showPath(path) { ui.setPlain('set-game-path', path || '–'); }

  function load() {
    Quor.i18n.fillLanguageSelect(ui.$('set-language'));
    var reads = [
      call('GetspeedLimit').then(function (r) {
        current.speedStatus = Number(r.status) || 0;
        current.speedSize = Number(r.size) || 0;
        showSpeed();
      }),
      call('GetTurnOffPreferences').then(function (r) {
        current.preference = typeof r.preference === 'string' ? r.preference : '';
        showClose();
      }),
      call('GetSelfStarting').then(function (r) {
        current.autostart = String(r.status);
        ui.$('set-autostart').checked = current.autostart === '1';
      }),
      call('GetDXVersion').then(function (r) {
        current.dx = r.version === 'd3d11' ? 'd3d11' : 'd3d12';
        showDx();
      }),
      Quor.game.refreshRootPath().then(showPath),
      call('GetVersion').then(function (r) { ui.setPlain('set-launcher-version', r.version); })
    ];
    return Promise.all(reads.map(function (p) { return p.then(function () { return null; }, function (e) { return e; }); }))
      .then(function (errors) {
        var err = errors.filter(Boolean)[0];
        if (err) ui.failure('action.readSettings', err);
      });
  }

  function showSpeed() {
    ui.$('set-speed-enabled').checked = current.speedStatus !== 0;
    var mb = current.speedSize > 0 ? Math.max(1, Math.round(current.speedSize / MIB)) : 10;
    ui.$('set-speed-value').value = String(mb);
    ui.$('set-speed-value').disabled = current.speedStatus === 0;
    showSpeedHint(false);
  }
  function showSpeedHint(refused) {
    var hint = ui.$('set-speed-hint');
    ui.setText(hint, refused ? 'settings.speedRefused' : 'settings.speedRange', { min: SPEED_MIN_MB, max: SPEED_MAX_MB });
    hint.classList.toggle('error', refused);
    ui.$('set-speed-value').setAttribute('aria-invalid', refused ? 'true' : 'false');
  }
  function showClose() {
    var quit = current.preference === CLOSE_QUIT || current.preference === '';
    ui.$('set-close-quit').checked = quit;
    ui.$('set-close-tray').checked = !quit;
  }
  function showDx() {
    ui.$('set-dx-d3d11').checked = current.dx === 'd3d11';
    ui.$('set-dx-d3d12').checked = current.dx !== 'd3d11';
  }

  function saved() { ui.toast('success', t('toast.saved'), '', 'saved'); }

  function saveSpeed() {
    var enabled = ui.$('set-speed-enabled').checked;
    var field = ui.$('set-speed-value');
    field.disabled = !enabled;
    // A value outside the range is refused as typed, not silently replaced by another one.
    var text = String(field.value).trim();
    var mb = Number(text);
    if (enabled && (text === '' || !/^\d+$/.test(text) || mb < SPEED_MIN_MB || mb > SPEED_MAX_MB)) {
      showSpeedHint(true);
      return;
    }
    if (!enabled && !(mb >= SPEED_MIN_MB && mb <= SPEED_MAX_MB && /^\d+$/.test(text))) {
      mb = current.speedSize > 0 ? Math.max(SPEED_MIN_MB, Math.round(current.speedSize / MIB)) : 10;
      field.value = String(mb);
    }
    showSpeedHint(false);
    var arg = { status: enabled ? 1 : 0, size: mb * MIB };
    call('SetspeedLimit', arg).then(function () {
      current.speedStatus = arg.status;
      current.speedSize = arg.size;
      saved();
    }).catch(function (err) {
      showSpeed();
      ui.failure('action.saveSettings', err);
    });
  }

  function saveClose() {
    var preference = ui.$('set-close-tray').checked ? CLOSE_TRAY : CLOSE_QUIT;
    call('SetTurnOffPreferences', { preference: preference }).then(function () {
      current.preference = preference;
      saved();
    }).catch(function (err) {
      showClose();
      ui.failure('action.saveSettings', err);
    });
  }

  function saveAutostart() {
    var status = ui.$('set-autostart').checked ? '1' : '0';
    call('SetSelfStarting', { status: status }).then(function () {
      current.autostart = status;
      saved();
    }).catch(function (err) {
      ui.$('set-autostart').checked = current.autostart === '1';
      ui.failure('action.saveSettings', err);
    });
  }

  function saveDx() {
    var version = ui.$('set-dx-d3d11').checked ? 'd3d11' : 'd3d12';
    call('SetDXVersion', { version: version }).then(function () {
      current.dx = version;
      saved();
    }).catch(function (err) {
      showDx();
      ui.failure('action.saveSettings', err);
    });
  }

  function saveLanguage() {
    var select = ui.$('set-language');
    var language = select.value;
    var previous = Quor.i18n.current();
    Quor.i18n.apply(language);
    call('SetLanguage', { language: language }).then(saved).catch(function (err) {
      Quor.i18n.apply(previous);
      select.value = previous;
      ui.failure('action.saveSettings', err);
    });
  }

  var launcherCheckAsked = false;
  function checkLauncher() {
    launcherCheckAsked = true;
    ui.busy('btn-check-launcher', call('CheckUpdateLauncher')).then(function () {
      ui.toast('info', t('toast.checkingLauncher'), '', 'launcher-update');
    }).catch(function (err) {
      launcherCheckAsked = false;
      ui.failure('action.checkLauncher', err);
    });
  }

  // Launcher version check results: 1 a newer launcher, 2 none (asked by the user), 3 none.
  function onLauncherCheck(data) {
    if (!data || typeof data !== 'object') return;
    ui.dismissToasts('launcher-update');
    if (data.ret === 1) {
      var notes = ui.$('launcher-update-notes');
      notes.textContent = '';
      (Array.isArray(data.info) ? data.info : []).forEach(function (line) {
        var li = document.createElement('li');
        li.textContent = String(line);
        notes.appendChild(li);
      });
      notes.hidden = notes.children.length === 0;
      ui.openDialog('dlg-launcher-update');
    } else if (data.ret === 2 && launcherCheckAsked) {
      ui.toast('success', t('toast.launcherUpToDate'), '', 'launcher-update');
    }
    launcherCheckAsked = false;
  }

  // The launcher ends once the updater has started; when the updater cannot start, it says so after its
  // answer, which may reach the page second.
  var launcherUpdateFailed = false;
  function updateLauncher() {
    launcherUpdateFailed = false;
    ui.busy('btn-launcher-update-now', call('UpdateLauncher')).then(function () {
      ui.closeDialog('dlg-launcher-update');
      if (!launcherUpdateFailed) ui.toast('info', t('toast.launcherUpdating'), '', 'launcher-update');
    }).catch(function (err) {
      ui.closeDialog('dlg-launcher-update');
      ui.failure('action.updateLauncher', err);
    });
  }

  function onLauncherUpdateFailed() {
    launcherUpdateFailed = true;
    ui.closeDialog('dlg-launcher-update');
    ui.toast('error', t('toast.launcherUpdateFailed'), t('error.launcherUpdateStart'), 'launcher-update');
  }

  function open() {
    ui.openDialog('dlg-settings');
    load();
  }

  function bind() {
    ui.$('btn-settings').addEventListener('click', open);
    ui.$('btn-settings-close').addEventListener('click', function () { ui.closeDialog('dlg-settings'); });
    ui.$('set-language').addEventListener('change', saveLanguage);
    ui.$('set-speed-enabled').addEventListener('change', saveSpeed);
    ui.$('set-speed-value').addEventListener('change', saveSpeed);
    ui.$('set-speed-value').addEventListener('input', function () { showSpeedHint(false); });
    ui.$('set-close-tray').addEventListener('change', saveClose);
    ui.$('set-close-quit').addEventListener('change', saveClose);
    ui.$('set-autostart').addEventListener('change', saveAutostart);
    ui.$('set-dx-d3d11').addEventListener('change', saveDx);
    ui.$('set-dx-d3d12').addEventListener('change', saveDx);
    ui.$('btn-settings-open-folder').addEventListener('click', function () { Quor.game.openGameFolder(); });
    ui.$('btn-settings-change-folder').addEventListener('click', function () { Quor.game.changeFolder('btn-settings-change-folder'); });
    ui.$('btn-settings-locate').addEventListener('click', function () { Quor.game.locateGame('btn-settings-locate'); });
    ui.$('btn-check-launcher').addEventListener('click', checkLauncher);
    ui.$('btn-launcher-update-now').addEventListener('click', updateLauncher);
    ui.$('btn-launcher-update-later').addEventListener('click', function () { ui.closeDialog('dlg-launcher-update'); });
  }

  Quor.settings = {
    bind: bind, open: open, showPath: showPath, onLauncherCheck: onLauncherCheck, onLauncherUpdateFailed: onLauncherUpdateFailed
  };
})(window.Quor = window.Quor || {});
