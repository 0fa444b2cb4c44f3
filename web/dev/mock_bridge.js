// Development stand-in for the launcher: a fake NimCefWebInstance that answers the 45 page functions
// with the launcher's reply shapes and sends NotifyWeb notifications, so the page can be looked at in
// every state without the launcher. Not shipped: the page in dist never loads it.
//
//   QuorMock.boot({ lang: 'zh-cn', scenario: 'downloading', live: true })
//   QuorMock.notify(type, data)       send a notification
//   QuorMock.scenario(name)           put the fake launcher (and the page) into a named state
(function () {
  'use strict';

  var GB = 1024 * 1024 * 1024, MB = 1024 * 1024;

  var L = {
    language: 'en-us', dx: 'd3d12', speedStatus: 0, speedSize: 20 * MB, preference: '', selfStarting: '0',
    version: '1.1.0.5', gamePath: '/home/player/Games/Ostralin', gameState: 3,
    gameInfo: { version: '2.4.1', installation_time: '2026-11-28', game_size: Math.round(38.6 * GB) },
    download: { status: 1, cur: 0, total: 0, speed: 0, error: 0, networkDone: false, exCur: 0, exTotal: 0, exActive: false },
    pre: { status: 1, cur: 0, total: 0, speed: 0 },
    install: { status: 1, cur: 0, total: 0, speed: 0 },
    repair: { status: 2, cur: 0, total: 0, speed: 0, eta: 0 },
    launcherCdn: '', live: false, failing: {}
  };
  var notifyFn = null;
  var log = window.__mockCalls = [];

  function later(fn, ms) { setTimeout(fn, ms || 0); }

  function notify(type, data) {
    if (!notifyFn) return false;
    notifyFn(JSON.parse(JSON.stringify({ type: type, data: data === undefined ? null : data })));
    return true;
  }

  function gameStatePayload() {
    return { game_state: L.gameState, game_package_size: Math.round(32.4 * GB), install_drive: Math.round(212 * GB), pre_download_install: 2 };
  }

  function eta(total, cur, speed) { return speed > 0 ? Math.floor(Math.max(0, total - cur) / speed) : 0; }
  // The whole run: what is left to download, then the unpacking of what is not unpacked yet.
  function runEta(d) {
    if (d.status !== 2) return -1;
    return eta(d.total, d.cur, d.speed) + eta(d.exTotal, d.exCur, 310 * MB);
  }

  var S = 'success';
  var handlers = {
    WndClose: function () { return { message: 'Success' }; },
    WndMinimize: function () { return { message: 'Success.' }; },
    UpdateGame: function () {
      if (L.gameState === 3 || L.gameState === 7) {
        later(function () { notify(11, null); }, 1200);  // the game's process has started
        return { message: S, game_running: true };
      }
      if (L.gameState === 5) { L.install = { status: 2, cur: 0, total: 4.2 * GB, speed: 180 * MB }; return { message: S, game_running: false, package_install: true }; }
      startDownload();
      return { message: S, game_running: false, package_install: false };
    },
    NewDownload: function () { startDownload(); return { message: 'Success.' }; },
    FixGameStart: function () { L.repair = { status: 2, cur: 0, total: 38 * GB, speed: 900 * MB, eta: 40 }; return { message: S }; },
    VerifyGameStart: function () { L.repair = { status: 2, cur: 0, total: 38 * GB, speed: 900 * MB, eta: 40 }; return { message: S }; },
    GetFixGameInfo: function () {
      var r = L.repair;
      var reply = { message: S, total_size: r.total, current_size: r.cur, status: r.status, speed: r.speed, eta_seconds: r.eta,
        repaired_files: r.files || 0 };
      if (r.error) { reply.download_error_code = r.error; reply.download_error_message = r.errorText || ''; }
      if (r.server) { reply.download_server = r.server; reply.damaged_files = r.damaged || 0; }
      return reply;
    },
    GetGameInfo: function () {
      if (L.gameState === 1 || L.gameState === 8) return { message: S, version: '00.00.001', installation_time: '', game_size: 0 };
      return { message: S, version: L.gameInfo.version, installation_time: L.gameInfo.installation_time, game_size: L.gameInfo.game_size };
    },
    UninstallGame: function () {
      later(function () { notify(14, { phase: 'removing', count_done: 40000, count_total: 100002 }); }, 700);
      later(function () {
        L.gameState = 1;
        // What was in the folder but not the game's stays there, and the page says so.
        notify(3, { ret: true, left_items: 2, left_folder: L.gamePath, game_files_known: true });
        notify(1, gameStatePayload());
      }, 4000);
      return { message: S, game_run: 0 };
    },
    UpdateGameCheck: function (arg) {
      later(function () { notify(4, { ret: false, show_toast: !!(arg && arg.show_toast) }); }, 800);
      return { message: S };
    },
    StopDownload: function () {
      if (L.download.status === 2) {
        L.download.status = 5;
        later(function () { L.download.status = 3; notify(2, null); }, 600);
      }
      return { message: S };
    },
    RestartDownload: function () {
      if (L.download.status === 3 || L.download.status === 4) { L.download.status = 2; L.download.error = 0; return { message: S }; }
      throw { message: 'fail' };
    },
    DownloadVelocity: function () {
      var d = L.download;
      return {
        message: S, str_cur: Math.round(d.cur), str_total: Math.round(d.total), velocity: d.status === 2 ? d.speed : 0,
        need_time: d.status === 2 ? eta(d.total, d.cur, d.speed) : 0, run_need_time: runEta(d), download_completed: d.status,
        network_download_completed: d.networkDone, download_error_code: d.error, download_server: d.server
      };
    },
    DecompressVelocity: function () {
      var d = L.download;
      return {
        message: S, str_cur: Math.round(d.exCur), str_total: Math.round(d.exTotal), velocity: d.exActive ? 310 * MB : 0,
        need_time: d.exActive ? eta(d.exTotal, d.exCur, 310 * MB) : 0, run_need_time: runEta(d), download_completed: d.status,
        decompress_active: d.exActive
      };
    },
    GetLanguage: function () { return { language: L.language, message: S }; },
    SetLanguage: function (arg) {
      if (!arg || typeof arg.language !== 'string') throw { message: '参数异常.' };
      L.language = arg.language; return { message: S };
    },
    GetspeedLimit: function () { return { message: S, size: L.speedSize, status: L.speedStatus }; },
    SetspeedLimit: function (arg) {
      if (!arg || typeof arg.status !== 'number' || typeof arg.size !== 'number') throw { message: '参数异常.' };
      L.speedStatus = arg.status; L.speedSize = arg.size; return { message: S };
    },
    OpenInBrowser: function (arg) { if (!arg || typeof arg.url !== 'string') throw { message: '参数异常.' }; return { message: 'Success.' }; },
    GetGamePath: function () { return { message: S, path: L.gamePath }; },
    ManualLocate: function () { return { path: L.gamePath, ret: 0 }; },
    SelectFolderDialog: function () {
      if (L.failing.SelectFolderDialog) throw { message: L.failing.SelectFolderDialog };
      var moved = L.gamePath !== '/mnt/games/Ostralin';
      L.gamePath = '/mnt/games/Ostralin';
      // A new root is checked at once; an empty one holds no game.
      if (moved) later(function () { L.gameState = 1; notify(1, gameStatePayload()); }, 700);
      return { message: S, new_path: L.gamePath, path_disk_size: Math.round(740 * GB) };
    },
    PreDownloadStart: function () { L.pre = { status: 2, cur: 0, total: 6.8 * GB, speed: 45 * MB }; return { message: 'Success.' }; },
    GetTurnOffPreferences: function () { return { message: S, preference: L.preference }; },
    SetTurnOffPreferences: function (arg) {
      if (!arg || typeof arg.preference !== 'string') throw { message: '参数异常.' };
      L.preference = arg.preference; return { message: S };
    },
    GetSelfStarting: function () { return { message: S, status: L.selfStarting }; },
    SetSelfStarting: function (arg) {
      if (!arg || typeof arg.status !== 'string') throw { message: '参数异常.' };
      L.selfStarting = arg.status; return { message: S };
    },
    GetVersion: function () { return { message: S, version: L.version }; },
    RestartPreDownload: function () {
      if (L.pre.status === 3 || L.pre.status === 4) { L.pre.status = 2; return { message: S }; }
      throw { message: 'fail' };
    },
    StopPreDownload: function () {
      if (L.pre.status === 2) { L.pre.status = 5; later(function () { L.pre.status = 3; notify(5, null); }, 600); }
      return { message: S };
    },
    PreDownloadVelocity: function () {
      var p = L.pre;
      return { message: S, str_cur: Math.round(p.cur), str_total: Math.round(p.total), velocity: p.status === 2 ? p.speed : 0,
        need_time: p.status === 2 ? eta(p.total, p.cur, p.speed) : 0, download_completed: p.status,
        download_error_code: p.error || 0, download_error_message: p.errorText || '' };
    },
    PreExtractVelocity: function () {
      var i = L.install;
      return { message: S, str_cur: Math.round(i.cur), str_total: Math.round(i.total), velocity: i.status === 2 ? i.speed : 0,
        need_time: i.status === 2 ? eta(i.total, i.cur, i.speed) : 0,
        run_need_time: i.status === 2 ? eta(i.total, i.cur, i.speed) : -1, download_completed: i.status,
        users_file: i.usersFile };
    },
    OpenFolder: function () { return { message: S }; },
    GetPreDownloadInfo: function () {
      if (L.pre.status === 2) return { message: '正在下载，不要重复调用' };
      later(function () { notify(6, { ret: true, total: Math.round(6.8 * GB) }); }, 500);
      return { message: 'Success.' };
    },
    SetConfigInfo: function () { return { message: S }; },
    RefreshPageConfig: function () { return pageConfig(); },
    RestartPreDownloadInstall: function () { L.install.status = 2; return { message: S }; },
    StopPreDownloadInstall: function () { L.install.status = 3; return { message: S }; },
    CheckUpdateLauncher: function () {
      later(function () { notify(7, { ret: 2, info: [] }); }, 700);
      return { message: S };
    },
    UpdateLauncher: function () { if (!L.launcherCdn) throw { message: 'url fail' }; return { message: S }; },
    CheckGameExe: function () { return { message: S, preference: L.preference, state_existence: L.gameState === 3 }; },
    VQKReport: function () { return { message: S }; },
    GetDXVersion: function () { return { message: S, version: L.dx }; },
    SetDXVersion: function (arg) {
      if (!arg || typeof arg.version !== 'string') throw { message: '参数异常.' };
      L.dx = arg.version; return { message: S };
    }
  };
  handlers.GetVerifyGameInfo = handlers.GetFixGameInfo;

  function pageConfig(preStatus) {
    return { code: 0, data: { status: 1, version: [{ version: '2.4.1', cdn: 'http://127.0.0.1/cdn', env: 'prod', preStatus: preStatus || 0 }],
      launcher: { gameProcessName: 'Ostralin', gameLaunchParam: '' }, gameVersion: [] } };
  }

  function startDownload() {
    L.download = { status: 2, cur: 13.6 * GB, total: 32.4 * GB, speed: 24.6 * MB, error: 0, networkDone: false, exCur: 13.1 * GB, exTotal: 32.4 * GB, exActive: true };
  }

  // Progress moves on by itself in the live preview.
  setInterval(function () {
    if (!L.live) return;
    var d = L.download;
    if (d.status === 2) {
      if (!d.networkDone) {
        d.cur = Math.min(d.total, d.cur + d.speed * 40);
        if (d.cur >= d.total) d.networkDone = true;
      }
      d.exCur = Math.min(d.exTotal, d.exCur + 310 * MB * 30);
      if (d.networkDone && d.exCur >= d.exTotal) {
        d.exActive = false; d.status = 1; L.gameState = 3;
        notify(8, null); notify(1, gameStatePayload());
      }
    }
    if (L.pre.status === 2) {
      L.pre.cur = Math.min(L.pre.total, L.pre.cur + L.pre.speed * 20);
      if (L.pre.cur >= L.pre.total) L.pre.status = 1;
    }
    if (L.install.status === 2) {
      L.install.cur = Math.min(L.install.total, L.install.cur + L.install.speed * 3);
      if (L.install.cur >= L.install.total) { L.install.status = 1; L.gameState = 3; }
    }
    var r = L.repair;
    if ((r.status === 2 || r.status === 3) && r.total > 0) {
      r.cur = Math.min(r.total, r.cur + r.speed * 3);
      if (r.cur >= r.total) r.status = 0;
    }
  }, 1000);

  window.NimCefWebInstance = {
    call: function (name, arg1, arg2) {
      var callback = typeof arg1 === 'function' ? arg1 : arg2;
      var text = typeof arg1 === 'function' ? '{}' : JSON.stringify(arg1);
      if (typeof callback !== 'function') throw new Error('Invalid arguments.');
      log.push(name);
      var arg;
      try { arg = JSON.parse(text); } catch (e) { arg = null; }
      later(function () {
        var handler = handlers[name];
        if (!handler) { callback(true, { message: 'Function does not exist.' }); return; }
        if (L.failing[name]) { callback(true, { message: L.failing[name] }); return; }
        var reply;
        try { reply = handler(arg); } catch (err) { callback(true, { message: err.message }); return; }
        callback(false, JSON.parse(JSON.stringify(reply)));
      }, 15);
    },
    register: function (name, fn) {
      if (name === 'NotifyWeb') notifyFn = fn;
    }
  };

  function wait(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
  function click(id) { var el = document.getElementById(id); if (el) el.click(); }
  function setState(state, extra) {
    L.gameState = state;
    var p = gameStatePayload();
    for (var k in extra || {}) p[k] = extra[k];
    notify(1, p);
  }

  var SCENARIOS = {
    'fresh': function () { notify(9, pageConfig()); setState(1); },
    'install-dialog': function () { notify(9, pageConfig()); setState(1); return wait(200).then(function () { click('btn-main'); }); },
    'downloading': function () {
      notify(9, pageConfig()); setState(1);
      return wait(150).then(function () { click('btn-main'); return wait(150); }).then(function () { click('btn-install-confirm'); });
    },
    'unpacking': function () {
      notify(9, pageConfig()); setState(4);
      return wait(150).then(function () {
        click('btn-main');
        return wait(80);
      }).then(function () {
        var d = L.download; d.cur = d.total; d.networkDone = true; d.exCur = 27.9 * GB;
      });
    },
    'paused': function () {
      return SCENARIOS.downloading().then(function () { return wait(400); }).then(function () { click('btn-pause'); });
    },
    'download-error': function () {
      return SCENARIOS.downloading().then(function () { return wait(300); }).then(function () { L.download.status = 4; L.download.error = 2; });
    },
    'ready': function () { notify(9, pageConfig()); setState(3); },
    'menu': function () { notify(9, pageConfig()); setState(3); return wait(200).then(function () { click('btn-menu'); }); },
    'leftovers': function () {
      notify(9, pageConfig()); setState(1, { leftover_files: true });
      return wait(200).then(function () { click('btn-menu'); });
    },
    'update': function () { notify(9, pageConfig()); setState(2, { missing_file: 0 }); notify(4, { ret: true, show_toast: true }); },
    'resume': function () { notify(9, pageConfig()); setState(4); },
    'resume-repair': function () { notify(9, pageConfig()); setState(4, { resume_kind: 'repair' }); },
    'settings-reset': function () {
      notify(12, { damaged_copy: '/home/player/.local/share/quorZivazed/Ostralin/OstralinCache.quor.bad' });
      notify(9, pageConfig()); setState(3);
    },
    'settings-unsaved': function () {
      notify(9, pageConfig()); setState(3);
      notify(16, { path: '/home/player/.local/share/quorZivazed/Ostralin/OstralinCache.quor' });
    },
    'package': function () { notify(9, pageConfig()); setState(5); },
    'package-installing': function () {
      notify(9, pageConfig()); setState(5);
      return wait(150).then(function () { click('btn-main'); return wait(50); }).then(function () { L.install.cur = 1.7 * GB; });
    },
    'repair-needed': function () { notify(9, pageConfig()); setState(6); },
    // The CDN answered 503 after the check had removed damaged files: the game still needs its repair.
    'repair-failed': function () {
      return SCENARIOS.repairing().then(function () { return wait(300); }).then(function () {
        L.repair = { status: 1, cur: 0, total: 1.3 * GB, speed: 0, eta: 0, error: 2, errorText: '下载地址不可用，请稍后重试' };
        return wait(1300);
      });
    },
    // A note of the user's named "version.txt", put there since the launcher started, stands where the repair
    // would write the installed list.
    'repair-users-file': function () {
      notify(9, pageConfig()); setState(3);
      return wait(150).then(function () { click('btn-menu'); click('menu-repair'); return wait(300); }).then(function () {
        L.repair = { status: 1, cur: 0, total: 0, speed: 0, eta: 0, error: 1,
          errorText: 'a file of yours is named like the installed list, move it: /home/player/Games/Ostralin/version.txt' };
        return wait(1300);
      });
    },
    // ... and one named like the next version's list, where the package install reads it.
    'package-users-file': function () {
      return SCENARIOS['package-installing']().then(function () {
        L.install.status = 4; L.install.usersFile = '/home/player/Games/Ostralin/preversion.txt';
        return wait(1300);
      });
    },
    // The platform answered; the download server named by its configuration refused the connection. The files
    // were compared with the installed list: two are missing.
    'server-unreachable': function () { notify(9, pageConfig()); setState(6, { download_server: 'unreachable' }); },
    // The download server answered with an error; the game's files match the installed list.
    'server-error-play': function () { notify(9, pageConfig()); setState(7, { download_server: 'error' }); },
    // An install whose download server refused the connection: it could not read the list of game files.
    'install-server-unreachable': function () {
      notify(9, pageConfig()); setState(1, { download_server: 'unreachable' });
      return wait(150).then(function () { click('btn-main'); return wait(150); }).then(function () {
        click('btn-install-confirm');
        return wait(50);
      }).then(function () {
        L.download = { status: 4, cur: 0, total: 0, speed: 0, error: 2, server: 'unreachable', networkDone: false, exCur: 0, exTotal: 0, exActive: false };
        return wait(1300);
      });
    },
    // A verification whose list the download server answered with an error: every file whole by the installed list.
    'verify-whole-server-error': function () {
      return SCENARIOS.verifying().then(function () { return wait(300); }).then(function () {
        L.repair = { status: 1, cur: 0, total: 0, speed: 0, eta: 0, server: 'error', damaged: 0 };
        return wait(1300);
      });
    },
    // The next version's list answered with an error.
    'predownload-server-error': function () {
      notify(9, pageConfig(1)); setState(3);
      return wait(900).then(function () { notify(6, { ret: false, total: 0, download_server: 'error' }); });
    },
    // Change… to a folder without the game: once the launcher has checked it, the notice says so.
    'folder-changed': function () {
      return SCENARIOS['folder-change']().then(function () { return wait(200); }).then(function () {
        click('btn-folder-confirm');
        return wait(1200);
      });
    },
    // Three notes of the user's named like the next version's records stand in the package install's way.
    'package-users-files': function () {
      return SCENARIOS['package-installing']().then(function () {
        L.install.status = 4;
        L.install.usersFile = ['prodownloadinfo.txt', 'preversion.txt', 'version.txt'].map(function (n) {
          return '/home/player/Games/Ostralin/' + n;
        }).join('\n');
        return wait(1300);
      });
    },
    'offline-play': function () {
      notify(9, { code: 7, message: 'request page config failed', response: 'Couldn\'t connect to server' });
      notify(1, { game_state: 7 });
    },
    'offline': function () {
      notify(9, { code: 7, message: 'request page config failed', response: 'Couldn\'t connect to server' });
      L.gameState = 8; notify(1, { game_state: 8 });
    },
    'verifying': function () {
      notify(9, pageConfig()); setState(3);
      return wait(150).then(function () { click('menu-verify'); return wait(50); })
        .then(function () { L.repair.cur = 21.3 * GB; });
    },
    'repairing': function () {
      notify(9, pageConfig()); setState(6);
      return wait(150).then(function () { click('btn-main'); return wait(50); })
        .then(function () { L.repair = { status: 3, cur: 0.4 * GB, total: 1.3 * GB, speed: 18 * MB, eta: 51 }; });
    },
    'predownload': function () { notify(9, pageConfig(1)); setState(3); },
    'predownload-running': function () {
      notify(9, pageConfig(1)); setState(3);
      return wait(900).then(function () { click('btn-predownload-start'); return wait(60); })
        .then(function () { L.pre.cur = 2.9 * GB; });
    },
    // The CDN refused the package part way: the card blames the server and offers Retry.
    'predownload-failed': function () {
      return SCENARIOS['predownload-running']().then(function () {
        L.pre.status = 4; L.pre.error = 2; L.pre.errorText = '下载地址不可用，请稍后重试';
        return wait(1500);
      });
    },
    // ... and one named like the pre-download's plan, which it would write.
    'predownload-users-file': function () {
      return SCENARIOS['predownload-running']().then(function () {
        L.pre.status = 4; L.pre.error = 1;
        L.pre.errorText = 'a file of yours is named like a record of the launcher, move it: /home/player/Games/Ostralin/predownloadplan.txt';
        return wait(1500);
      });
    },
    'settings': function () { notify(9, pageConfig()); setState(3); return wait(150).then(function () { click('btn-settings'); }); },
    'uninstall': function () {
      notify(9, pageConfig()); setState(3);
      return wait(150).then(function () { click('btn-menu'); click('menu-uninstall'); });
    },
    // Part way through the uninstall: the launcher has told how far it is.
    'uninstalling': function () {
      return SCENARIOS['uninstall']().then(function () { return wait(150); })
        .then(function () { click('btn-uninstall-confirm'); return wait(1000); });
    },
    // The uninstall has ended, leaving the user's own files in the folder.
    'uninstalled': function () {
      return SCENARIOS['uninstall']().then(function () { return wait(150); })
        .then(function () { click('btn-uninstall-confirm'); return wait(4600); });
    },
    'launcher-update': function () {
      notify(9, pageConfig()); setState(3);
      L.launcherCdn = 'http://127.0.0.1/launcher/1.1.0.6';
      notify(7, { ret: 1, info: ['Faster downloads on slow connections', 'Pre-download shows the time left', 'Fixes for the tray icon'] });
    },
    'start-failed': function () {
      notify(9, pageConfig()); setState(3);
      return wait(150).then(function () {
        notify(10, { title: L.language.indexOf('zh') === 0 ? '提示' : 'Notice',
          content: (L.language.indexOf('zh') === 0 ? '游戏启动失败' : 'The game failed to start') + ' /home/player/Games/Ostralin/game/Ostralin' });
        notify(8, { error_code: 13 });
      });
    },
    'running': function () { notify(9, pageConfig()); setState(3); return wait(150).then(function () { click('btn-main'); }); },
    'config-failed': function () {
      notify(9, { code: 12029, message: 'request page config failed', response: 'Couldn\'t connect to server' });
    },
    'preparing': function () {
      notify(9, pageConfig()); setState(1);
      return wait(150).then(function () { click('btn-main'); return wait(150); }).then(function () {
        click('btn-install-confirm');
        return wait(20);
      }).then(function () { var d = L.download; d.cur = 0; d.total = 0; d.exCur = 0; d.exTotal = 0; });
    },
    'updating': function () {
      notify(9, pageConfig()); setState(2, { missing_file: 0 });
      return wait(150).then(function () { click('btn-main'); });
    },
    'verify-repairing': function () {
      notify(9, pageConfig()); setState(3);
      return wait(150).then(function () { click('menu-verify'); return wait(50); })
        .then(function () { L.repair = { status: 3, cur: 0.2 * GB, total: 0.9 * GB, speed: 22 * MB, eta: 32 }; });
    },
    'verify-repaired': function () {
      return SCENARIOS['verify-repairing']().then(function () { return wait(1300); })
        .then(function () { L.repair.cur = L.repair.total; L.repair.status = 0; L.repair.files = 1; });
    },
    'folder-change': function () {
      return SCENARIOS.settings().then(function () { return wait(300); }).then(function () { click('btn-settings-change-folder'); });
    },
    'quit-confirm': function () {
      return SCENARIOS.downloading().then(function () { return wait(400); }).then(function () { click('btn-close'); });
    },
    'speed-refused': function () {
      L.speedStatus = 1;
      return SCENARIOS.settings().then(function () { return wait(300); }).then(function () {
        var f = document.getElementById('set-speed-value');
        f.value = '0';
        f.dispatchEvent(new Event('change'));
      });
    },
    'save-failed': function () {
      L.failing.SelectFolderDialog = '保存新路径失败';
      return SCENARIOS['folder-change']().then(function () { return wait(200); }).then(function () { click('btn-folder-confirm'); });
    },
    // A launcher update found while the game downloads: it opens on Later.
    'launcher-update-downloading': function () {
      return SCENARIOS.downloading().then(function () { return wait(400); }).then(function () {
        L.launcherCdn = 'http://127.0.0.1/launcher/1.1.0.6';
        notify(7, { ret: 1, info: ['Faster downloads on slow connections'] });
      });
    },
    // The quit confirmation opened from the focused close button and kept: the focus is back on the button.
    'quit-kept': function () {
      return SCENARIOS.downloading().then(function () { return wait(400); }).then(function () {
        var close = document.getElementById('btn-close');
        close.focus();
        close.click();
        return wait(400);
      }).then(function () { click('btn-quit-cancel'); });
    },
    // A notice in the folder question whose close button had the focus goes: the focus stays in the question.
    'notice-gone': function () {
      return SCENARIOS['folder-change']().then(function () { return wait(300); }).then(function () {
        var notice = Quor.ui.toast('success', Quor.i18n.t('toast.launcherUpToDate'), '');
        notice.querySelector('.toast-close').focus();
        return wait(200).then(function () { notice.remove(); });
      });
    },
    'focus-menu': function () {
      notify(9, pageConfig()); setState(3);
      return wait(150).then(function () { document.getElementById('btn-menu').focus(); });
    },
    'call-failure': function () {
      notify(9, pageConfig()); setState(3);
      L.failing.UpdateGame = 'Function does not exist.';
      return wait(150).then(function () { click('btn-main'); });
    },
    // Notices showing while a dialog, or the pre-download card, is open: where they go.
    'settings-notices': function () {
      return SCENARIOS.settings().then(function () { return wait(300); }).then(function () {
        var t = Quor.i18n.t;
        Quor.ui.toast('success', t('toast.saved'), '', 'settings');
        Quor.ui.toast('success', t('toast.launcherUpToDate'), '');
        Quor.ui.failure('action.openFolder', { message: 'no folder opener', reply: { message: 'no folder opener', path: '/home/player/Ostralin' } });
      });
    },
    'predownload-notices': function () {
      SCENARIOS.predownload();
      return wait(900).then(function () {
        var t = Quor.i18n.t;
        Quor.ui.toast('info', t('toast.checkingUpdate'), '');
        Quor.ui.failure('action.openFolder', { message: 'not an existing folder', reply: { message: 'not an existing folder', path: '/home/player/Ostralin' } });
      });
    }
  };

  function scenario(name) {
    var fn = SCENARIOS[name];
    if (!fn) throw new Error('no scenario ' + name);
    return Promise.resolve(fn());
  }

  // Sets the fake launcher up before the page starts and runs a scenario once the page is ready.
  // Waits by polling, not on DOMContentLoaded, so it also works when the preview rewrites the document.
  function boot(options) {
    options = options || {};
    if (options.lang) L.language = options.lang;
    L.live = !!options.live;
    var name = options.scenario || 'ready';
    var tries = 0;
    var waitReady = function () {
      if (document.body && document.body.dataset.ready === 'true') {
        scenario(name).then(function () { return wait(options.settle || 1600); }).then(function () {
          document.documentElement.dataset.shot = 'ready' + (options.token ? ':' + options.token : '');
        }, function (err) {
          document.documentElement.dataset.shot = 'error: ' + err.message;
        });
      } else if (++tries < 400) {
        setTimeout(waitReady, 25);
      } else {
        document.documentElement.dataset.shot = 'error: page never became ready';
      }
    };
    setTimeout(waitReady, 25);
  }

  window.QuorMock = { boot: boot, notify: notify, scenario: scenario, scenarios: Object.keys(SCENARIOS), launcher: L };
})();
