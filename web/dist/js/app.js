// Start-up: language first, then the controls, then the queued notifications; the launcher's
// notifications are dispatched from here by type.
(function (Quor) {
  'use strict';

  var ui = Quor.ui, call = Quor.bridge.call;
  var t = function (k, v) { return Quor.i18n.t(k, v); };

  // Notification types the launcher sends to "NotifyWeb".
  var Notify = {
    GAME_STATE: 1, DOWNLOAD_PAUSED: 2, UNINSTALLED: 3, UPDATE_CHECK: 4, PREDOWNLOAD_PAUSED: 5,
    PREDOWNLOAD_SIZE: 6, LAUNCHER_CHECK: 7, RUN_ENDED: 8, PAGE_CONFIG: 9, USER_MESSAGE: 10
  };
  var CONFIG_FAILED = 'request page config failed';

  function showBanner(key, values) {
    ui.setText('banner-text', key, values);
    ui.show('banner', true);
  }

  function showOffline() { showBanner('banner.offline'); }

  // A game state from a configuration that did arrive ends the offline notice.
  function hideOffline() {
    var text = ui.$('banner-text');
    if (text.dataset.i18n === 'banner.offline' || text.dataset.i18n === 'banner.configFailed') ui.show('banner', false);
  }

  function onPageConfig(data) {
    if (data && typeof data === 'object' && data.message === CONFIG_FAILED) {
      showBanner('banner.configFailed', { code: data.code });
      return;
    }
    if (data && typeof data === 'object' && data.code === 0) ui.show('banner', false);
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
      default: break;
    }
    document.body.dataset.lastNotify = String(message.type);
  }

  function retryBanner() {
    ui.busy('btn-banner-retry', call('RefreshPageConfig', {}, { timeout: 60000 })).then(function (reply) {
      if (reply && reply.code === 0) ui.show('banner', false);
      else ui.toast('error', t('toast.stillOffline'), reply && reply.message ? String(reply.message) : '');
    }).catch(function (err) { ui.failure('action.reconnect', err); });
  }

  function bindWindow() {
    ui.$('btn-minimize').addEventListener('click', function () {
      call('WndMinimize').catch(function (err) { ui.failure('action.minimize', err); });
    });
    ui.$('btn-close').addEventListener('click', function () {
      // The close preference decides between the tray and quitting.
      call('WndClose', {}).catch(function (err) { ui.failure('action.close', err); });
    });
    ui.$('btn-banner-retry').addEventListener('click', retryBanner);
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

  Quor.app = { showOffline: showOffline, hideOffline: hideOffline, dispatch: dispatch };
  start();
})(window.Quor = window.Quor || {});
