// Start-up: language first, then the controls, then the queued notifications; the launcher's
// notifications are dispatched from here by type.
(function (Quor) {
  'use strict';

  var ui = Quor.ui, call = Quor.bridge.call;
  var t = function (k, v) { return Quor.i18n.t(k, v); };

  // Notification types the launcher sends to "NotifyWeb".
  var Notify = {
    GAME_STATE: 1, DOWNLOAD_PAUSED: 2, UNINSTALLED: 3, UPDATE_CHECK: 4, PREDOWNLOAD_PAUSED: 5,
    PREDOWNLOAD_SIZE: 6, LAUNCHER_CHECK: 7, RUN_ENDED: 8, PAGE_CONFIG: 9, USER_MESSAGE: 10, GAME_STARTED: 11,
    SETTINGS_RESET: 12,
    GAME_BUSY: 13,
    UNINSTALL_PROGRESS: 14,
    START_CHECK_PROGRESS: 15,
    SETTINGS_UNSAVED: 16,
    PREDOWNLOAD_ENDED: 17
  };
  // Close preferences that quit the launcher; any other keeps it running in the tray.
  var QUIT_PREFERENCES = ['quit', ''];
  var CONFIG_FAILED = 'request page config failed';

  function showBanner(key, values, code) {
    ui.setText('banner-text', key, values);
    if (code !== undefined) ui.setText('banner-code', 'error.code', { code: code });
    else ui.setText('banner-code', null);
    ui.show('banner', true);
  }

  function showOffline() { showBanner('banner.offline'); }
  // The platform answered, the download server did not: its Retry reads the configuration again, and the
  // launcher checks the game again with the server it names.
  function showServerOut(key) { showBanner(key); }

  // A game state from a configuration that did arrive, and a download server that answers, end the notice.
  function hideOffline() {
    var text = ui.$('banner-text');
    if (/^banner\.(offline|server)/.test(text.dataset.i18n || '') || /^error\.net\./.test(text.dataset.i18n || '')) ui.show('banner', false);
  }

  function onPageConfig(data) {
    if (data && typeof data === 'object' && data.message === CONFIG_FAILED) {
      showBanner(ui.netTextKey(data.code), undefined, data.code);
      Quor.game.onConfigFailed(data.code);
      return;
    }
    if (data && typeof data === 'object' && data.code === 0) {
      ui.show('banner', false);
      Quor.game.onConfig(data);
    } else if (data && typeof data === 'object') {
      // An answer the launcher could not use: no game state follows unless the launcher is offline.
      showBanner('error.net.server', undefined, data.code);
      Quor.game.onConfigFailed(data.code, 'error.net.server');
    }
    Quor.predownload.onConfig(data);
  }

  function dispatch(message) {
    if (!message || typeof message !== 'object') return;
    var data = message.data;
    switch (message.type) {
      case Notify.GAME_STATE: Quor.game.onGameState(data); break;
      case Notify.DOWNLOAD_PAUSED: Quor.game.onDownloadPaused(); break;
      case Notify.UNINSTALLED: Quor.game.onUninstalled(data); break;
      case Notify.UPDATE_CHECK: Quor.game.onUpdateCheck(data); break;
      case Notify.PREDOWNLOAD_PAUSED: Quor.predownload.onPaused(); break;
      case Notify.PREDOWNLOAD_SIZE: Quor.predownload.onSize(data); break;
      case Notify.LAUNCHER_CHECK: Quor.settings.onLauncherCheck(data); break;
      case Notify.RUN_ENDED: Quor.game.onRunEnded(data); break;
      case Notify.PAGE_CONFIG: onPageConfig(data); break;
      case Notify.USER_MESSAGE: Quor.game.onUserMessage(data); break;
      case Notify.GAME_STARTED: Quor.game.onGameStarted(); break;
      case Notify.SETTINGS_RESET: onSettingsReset(data); break;
      case Notify.GAME_BUSY: Quor.game.onBusy(data); break;
      case Notify.UNINSTALL_PROGRESS: Quor.game.onUninstallProgress(data); break;
      case Notify.START_CHECK_PROGRESS: Quor.game.onStartCheckProgress(data); break;
      case Notify.SETTINGS_UNSAVED: onSettingsUnsaved(data); break;
      case Notify.PREDOWNLOAD_ENDED: Quor.predownload.onEnded(); break;
      default: break;
    }
    document.body.dataset.lastNotify = String(message.type);
  }

  // The launcher could not read its settings at start and kept what it still knew; sent once.
  function onSettingsReset(data) {
    var copy = data && typeof data.damaged_copy === 'string' ? data.damaged_copy : '';
    ui.toast('error', t('toast.settingsReset'), copy ? t('toast.settingsResetCopy', { path: copy }) : '', 'settings-reset');
  }

  // A change of the settings could not be saved, nor will the next ones be; sent once.
  function onSettingsUnsaved(data) {
    var path = data && typeof data.path === 'string' ? data.path : '';
    ui.toast('error', t('toast.settingsUnsaved'), path ? t('toast.settingsUnsavedPath', { path: path }) : '',
      'settings-unsaved');
  }

  function retryBanner() {
    ui.busy('btn-banner-retry', call('RefreshPageConfig', {}, { timeout: 60000 })).then(function (reply) {
      if (reply && reply.code === 0) ui.show('banner', false);
      else ui.toast('error', t('toast.stillOffline'), t('error.net.server') + ui.codeSuffix(reply && reply.code), 'config');
    }).catch(function (err) { ui.toast('error', t('toast.stillOffline'), ui.errorText(err), 'config'); });
  }

  // What the launcher is doing that quitting would stop, as a text key; null when nothing runs.
  function runningWork() {
    var g = Quor.game.state;
    var run = g.run;
    var active = run && (run.status === 2 || run.status === 5);
    if (g.activity === 'download' && active) return g.runKind === 'update' ? 'quit.update' : 'quit.download';
    if (g.activity === 'package' && active) return 'quit.package';
    if (g.activity === 'repair') return 'quit.repair';
    if (g.activity === 'verify') return 'quit.verify';
    if (g.activity === 'uninstall') return 'quit.uninstall';
    if (Quor.predownload.running()) return 'quit.predownload';
    return null;
  }

  // The question names the run that quitting would stop; an uninstall stopped is offered again rather than
  // continued.
  function askQuit(work) {
    ui.setText('quit-text', work || 'quit.plain');
    ui.setText('quit-hint', work === 'quit.uninstall' ? 'quit.hintUninstall' : 'quit.hint');
    ui.show('quit-hint', !!work);
  }

  // The question stays true while it is open: the run it names may end, pause or give way to another.
  function onWorkChanged() {
    if (ui.$('dlg-quit').hidden) return;
    askQuit(runningWork());
  }

  function closeWindow() {
    call('WndClose', {}).catch(function (err) { ui.failure('action.close', err); });
  }

  // Closing quits or hides by the user's preference; quitting in the middle of a run asks first.
  function onCloseClick() {
    var work = runningWork();
    if (!work) { closeWindow(); return; }
    ui.busy('btn-close', call('GetTurnOffPreferences', undefined, { timeout: 3000 })).then(function (r) {
      return typeof r.preference === 'string' ? r.preference : '';
    }, function () { return ''; }).then(function (preference) {
      // The run may have ended while the preference was read: nothing is left to ask about.
      var now = runningWork();
      if (QUIT_PREFERENCES.indexOf(preference) < 0 || !now) { closeWindow(); return; }
      askQuit(now);
      ui.openDialog('dlg-quit');
    });
  }

  function bindWindow() {
    ui.$('btn-minimize').addEventListener('click', function () {
      call('WndMinimize').catch(function (err) { ui.failure('action.minimize', err); });
    });
    ui.$('btn-close').addEventListener('click', onCloseClick);
    ui.$('btn-quit-cancel').addEventListener('click', function () { ui.closeDialog('dlg-quit'); });
    ui.$('btn-quit-confirm').addEventListener('click', function () {
      ui.closeDialog('dlg-quit');
      closeWindow();
    });
    ui.$('btn-banner-retry').addEventListener('click', retryBanner);
    // The card draws its phase on itself; a pre-download that ends or pauses changes the question too.
    new MutationObserver(onWorkChanged).observe(ui.$('predownload-card'), { attributes: true, attributeFilter: ['data-phase'] });
  }

  function start() {
    Quor.i18n.apply('en-us');
    Quor.game.bind();
    Quor.predownload.bind();
    Quor.settings.bind();
    bindWindow();
    Quor.game.render();
    if (!window.QuorNotify || !window.QuorNotify.registered) {
      showBanner('banner.noBridge');
    }
    // Notifications wait for the language briefly, so their messages come in the user's language.
    call('GetLanguage', undefined, { timeout: 3000 }).then(function (r) {
      Quor.i18n.apply(r.language);
    }).catch(function () { /* English stays */ }).finally(function () {
      window.QuorNotify.attach(dispatch);
      Quor.game.resumeFromLauncher();
      Quor.game.refreshRootPath().catch(function () {});
      document.body.dataset.ready = 'true';
    });
  }

  Quor.app = { showOffline: showOffline, showServerOut: showServerOut, hideOffline: hideOffline, dispatch: dispatch, onWorkChanged: onWorkChanged };
  start();
})(window.Quor = window.Quor || {});
