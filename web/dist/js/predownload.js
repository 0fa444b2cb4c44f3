// Pre-download of the next version: ask what it needs, run it with pause and resume, and tell the
// user when the package is ready to be installed from the main button.
(function (Quor) {
  'use strict';

  var ui = Quor.ui, call = Quor.bridge.call, fmt = Quor.format;
  var t = function (k, v) { return Quor.i18n.t(k, v); };

  // "download_completed" of "PreDownloadVelocity".
  var PreStatus = { IDLE: 1, RUNNING: 2, PAUSED: 3, FAILED: 4, PAUSING: 5 };
  // What the card shows.
  // PARTIAL: an earlier pre-download left part of the version on disk; it continues from there.
  var Phase = {
    HIDDEN: 'hidden', CHECKING: 'checking', READY: 'ready', NOTHING: 'nothing', UNAVAILABLE: 'unavailable',
    PARTIAL: 'partial', RUNNING: 'running', PAUSING: 'pausing', PAUSED: 'paused', FAILED: 'failed', DONE: 'done'
  };
  // "download_error_code" of a failed pre-download, told as whom to blame; 0 and others: no detail.
  var FAILURES = { 1: 'pre.failed.disk', 2: 'pre.failed.network', 3: 'pre.failed.validation' };
  // The launcher's text for a server that answered with an error (not the user's connection).
  var SERVER_ANSWERED_ERROR = '下载地址不可用，请稍后重试';
  // ... and for a part file the system refused because the disk or the quota is full.
  var DISK_FULL_ERROR = '写入文件失败，磁盘空间已满';
  // ... and for a file of the user's named like a record the pre-download writes, which it left as it is;
  // the file's path follows.
  var USERS_FILE_AT_RECORD = 'a file of yours is named like a record of the launcher, move it: ';
  var BUSY_REPLY = '正在下载，不要重复调用';
  // A press the launcher had nothing to act on.
  var FAIL_REPLY = 'fail';
  var SIZE_WAIT_MS = 60000;

  // The files of the user's that refused a pre-download (one a line in the launcher's text, every one in the
  // way), none for another failure.
  function usersFiles(r) {
    var text = String(r.download_error_message || '');
    if (r.download_error_code !== 1 || text.indexOf(USERS_FILE_AT_RECORD) !== 0) return [];
    return text.slice(USERS_FILE_AT_RECORD.length).split('\n').filter(function (path) { return path !== ''; });
  }

  // What the card says for a failed pre-download's poll answer.
  function failureKey(r) {
    var files = usersFiles(r);
    if (files.length) return files.length > 1 ? 'pre.failed.usersFiles' : 'pre.failed.usersFile';
    if (r.download_error_code === 2 && r.download_error_message === SERVER_ANSWERED_ERROR) return 'pre.failed.server';
    if (r.download_error_code === 1 && r.download_error_message === DISK_FULL_ERROR) return 'pre.failed.diskFull';
    return FAILURES[r.download_error_code] || 'pre.failed';
  }

  // offeredVersion: the version the platform offers for pre-download.
  // total: bytes to fetch, as the progress counts them; disk: the space the packages take in the game folder.
  var pre = { phase: Phase.HIDDEN, total: 0, disk: 0, progress: null, offered: false, offeredVersion: '', sizeTimer: null,
    failureKey: 'pre.failed', failurePath: '', unavailableKey: 'pre.unavailable' };
  // The next version's list could not be read ("download_server" of the size report): the card tells the
  // download server's state in the words the other runs use, not that nothing is offered.
  var SERVER_UNAVAILABLE = { error: 'pre.serverError', unreachable: 'pre.serverUnreachable' };
  var poller = new Quor.progress.Poller(poll);

  function setPhase(phase) {
    pre.phase = phase;
    render();
  }

  function render() {
    var card = ui.$('predownload-card');
    card.hidden = pre.phase === Phase.HIDDEN;
    card.dataset.phase = pre.phase;
    var statusKey = {
      checking: 'pre.checking', ready: 'pre.ready', nothing: 'pre.nothing', unavailable: pre.unavailableKey,
      partial: 'pre.partial', running: 'pre.running', pausing: 'pre.pausing', paused: 'pre.paused',
      failed: pre.failureKey, done: 'pre.done'
    }[pre.phase];
    // Another run uses the game folder: the card offers nothing that could reach it, and says what it waits for.
    var waitsFor = waiting();
    if (waitsFor) statusKey = 'pre.waits.' + waitsFor;
    var done = pre.progress ? fmt.num(pre.progress.cur) : 0;
    // The offer says what the folder will hold; a partial download counts what was fetched of what is fetched.
    var size = pre.phase === Phase.READY ? pre.disk : pre.total;
    if (statusKey) ui.setText('predownload-status', statusKey, { size: fmt.bytes(size), done: fmt.bytes(done), path: pre.failurePath });
    var showProgress = [Phase.PARTIAL, Phase.RUNNING, Phase.PAUSING, Phase.PAUSED, Phase.FAILED, Phase.DONE].indexOf(pre.phase) >= 0 && pre.progress;
    ui.show('predownload-progress', !!showProgress);
    if (showProgress) {
      Quor.progress.render('predownload', {
        cur: pre.progress.cur, total: pre.progress.total, speed: pre.progress.speed, eta: pre.progress.eta,
        showSpeed: pre.phase === Phase.RUNNING
      });
    }
    ui.show('btn-predownload-start', pre.phase === Phase.READY && !waitsFor);
    ui.show('btn-predownload-pause', pre.phase === Phase.RUNNING || pre.phase === Phase.PAUSING);
    ui.$('btn-predownload-pause').disabled = pre.phase !== Phase.RUNNING;
    // One button goes on: it resumes what stopped and tries again what failed.
    ui.show('btn-predownload-resume', !waitsFor && (pre.phase === Phase.PAUSED || pre.phase === Phase.FAILED || pre.phase === Phase.PARTIAL));
    ui.setText('btn-predownload-resume', pre.phase === Phase.FAILED ? 'common.retry' : 'common.resume');
    ui.show('btn-predownload-dismiss', [Phase.RUNNING, Phase.PAUSING, Phase.CHECKING].indexOf(pre.phase) < 0);
  }

  // The run the card waits for ('' for none): while the card could go on, another run may use the folder.
  function waiting() {
    var goesOn = [Phase.READY, Phase.PARTIAL, Phase.PAUSED, Phase.FAILED].indexOf(pre.phase) >= 0;
    return goesOn && Quor.game && Quor.game.runInFolder ? Quor.game.runInFolder() : '';
  }

  // Asks the launcher what a pre-download needs; the answer comes as a notification.
  function check() {
    ui.closeMenu();
    setPhase(Phase.CHECKING);
    call('GetPreDownloadInfo').then(function (r) {
      if (Quor.game.refusedAsBusy(r)) {
        setPhase(Phase.HIDDEN);
        return;
      }
      if (r.message === BUSY_REPLY) {
        setPhase(Phase.RUNNING);
        poller.start();
        return;
      }
      clearTimeout(pre.sizeTimer);
      pre.sizeTimer = setTimeout(function () {
        pre.unavailableKey = 'pre.unavailable';
        if (pre.phase === Phase.CHECKING) setPhase(Phase.UNAVAILABLE);
      }, SIZE_WAIT_MS);
    }).catch(function (err) {
      setPhase(Phase.HIDDEN);
      ui.failure('action.predownload', err);
    });
  }

  function onSize(data) {
    clearTimeout(pre.sizeTimer);
    if (!data || typeof data !== 'object') return;
    pre.total = fmt.num(data.total);
    pre.disk = fmt.num(data.disk_size) > 0 ? fmt.num(data.disk_size) : pre.total;
    if (pre.phase === Phase.RUNNING || pre.phase === Phase.PAUSED) return;
    var onDisk = fmt.num(data.downloaded);
    if (data.ret === true && data.complete === true) {
      // Downloaded in an earlier session: the main button installs it once the version is released.
      pre.progress = { cur: pre.total, total: pre.total, speed: 0, eta: 0 };
      Quor.game.onPreDownloaded(pre.offeredVersion);
      setPhase(Phase.DONE);
    } else if (data.failed === true) {
      pre.failureKey = 'pre.failed';
      pre.failurePath = '';
      setPhase(Phase.FAILED);
    } else if (data.ret !== true) {
      pre.unavailableKey = SERVER_UNAVAILABLE[data.download_server] || 'pre.unavailable';
      setPhase(Phase.UNAVAILABLE);
    } else if (onDisk > 0 && pre.total > 0) {
      pre.progress = { cur: onDisk, total: pre.total, speed: 0, eta: 0 };
      setPhase(Phase.PARTIAL);
    } else {
      setPhase(pre.total > 0 ? Phase.READY : Phase.NOTHING);
    }
  }

  function start(buttonId) {
    var from = pre.progress && pre.phase === Phase.PARTIAL ? pre.progress.cur : 0;
    ui.busy(typeof buttonId === 'string' ? buttonId : 'btn-predownload-start', call('PreDownloadStart')).then(function (r) {
      if (Quor.game.refusedAsBusy(r)) return;
      pre.progress = { cur: from, total: pre.total, speed: 0, eta: 0 };
      setPhase(Phase.RUNNING);
      poller.start();
    }).catch(function (err) {
      if (!endedUnderTheCard(err)) ui.failure('action.predownload', err);
    });
  }

  function pause() {
    ui.busy('btn-predownload-pause', call('StopPreDownload')).then(function (r) {
      if (Quor.game.refusedAsBusy(r)) return;
      if (pre.phase === Phase.RUNNING) setPhase(Phase.PAUSING);
    }).catch(function (err) { ui.failure('action.pause', err); });
  }

  function resume() {
    if (pre.phase === Phase.PARTIAL) {
      start('btn-predownload-resume');
      return;
    }
    ui.busy('btn-predownload-resume', call('RestartPreDownload', {})).then(function (r) {
      // Refused: another run holds the folder, and the pre-download stays as it was.
      if (Quor.game.refusedAsBusy(r)) return;
      setPhase(Phase.RUNNING);
      poller.start();
    }).catch(function (err) {
      if (!endedUnderTheCard(err)) ui.failure('action.resume', err);
    });
  }

  // The launcher has nothing of the card's pre-download to go on with (another run or a change of folder
  // ended it, or the folder holds no game): the card asks again what can happen now.
  function endedUnderTheCard(err) {
    if (!err || !err.reply || err.reply.message !== FAIL_REPLY) return false;
    onEnded();
    if (pre.offered && Quor.game.state.game === Quor.game.GameState.READY) check();
    return true;
  }

  // The card's pre-download ended without a run of its own: what it offered is gone. A version still
  // offered is asked for again once the game is ready (onGameState).
  function onEnded() {
    clearTimeout(pre.sizeTimer);
    poller.stop();
    pre.progress = null;
    setPhase(Phase.HIDDEN);
  }

  function poll() {
    return call('PreDownloadVelocity').then(function (r) {
      // Polling was ended meanwhile (the pause's notification came first): this answer is older than that.
      if (!poller.running()) return;
      pre.progress = { cur: r.str_cur, total: r.str_total, speed: r.velocity, eta: r.need_time };
      // Paused, failed or done, the pre-download no longer holds the game folder.
      if (r.download_completed !== PreStatus.RUNNING && r.download_completed !== PreStatus.PAUSING) {
        Quor.game.onHolderEnded('pre_download');
      }
      switch (r.download_completed) {
        case PreStatus.RUNNING: pre.phase = Phase.RUNNING; break;
        case PreStatus.PAUSING: pre.phase = Phase.PAUSING; break;
        case PreStatus.PAUSED: pre.phase = Phase.PAUSED; poller.stop(); break;
        case PreStatus.FAILED:
          pre.phase = Phase.FAILED;
          pre.failureKey = failureKey(r);
          pre.failurePath = usersFiles(r).join(', ');
          poller.stop();
          break;
        default:
          // Idle after running: the pre-download has ended.
          poller.stop();
          pre.phase = Phase.DONE;
          pre.progress.cur = pre.progress.total;
          Quor.game.onPreDownloaded(pre.offeredVersion);
          ui.toast('success', t('toast.predownloadDone'), t('pre.done'));
      }
      render();
    }).catch(function (err) {
      ui.setText('predownload-status', 'error.poll', { detail: ui.errorText(err) });
    });
  }

  // The launcher refused the pre-download's check or start afterwards: another run held the game folder, and
  // nothing of the pre-download ran.
  function onBusy() {
    if (pre.phase === Phase.CHECKING) {
      clearTimeout(pre.sizeTimer);
      setPhase(Phase.HIDDEN);
    } else if (running()) {
      poller.stop();
      setPhase(pre.total > 0 ? Phase.READY : Phase.HIDDEN);
    }
  }

  function onPaused() {
    Quor.game.onHolderEnded('pre_download');
    if (pre.phase === Phase.RUNNING || pre.phase === Phase.PAUSING) {
      poller.stop();
      setPhase(Phase.PAUSED);
    }
  }

  // The platform marks a version that can be pre-downloaded; the card then offers it by itself.
  function onConfig(config) {
    var versions = config && config.data && Array.isArray(config.data.version) ? config.data.version : [];
    var offers = versions.filter(function (v) { return v && typeof v === 'object' && Number(v.preStatus) === 1; });
    pre.offered = offers.length > 0;
    // A later configuration without the offer (the version was released) keeps the version downloaded.
    if (pre.offered) pre.offeredVersion = typeof offers[0].version === 'string' ? offers[0].version : '';
    // As the launcher reads it, the last entry that offers no pre-download names the version to have.
    var current = '';
    versions.forEach(function (v) {
      if (v && typeof v === 'object' && typeof v.version === 'string' && Number(v.preStatus) !== 1) current = v.version;
    });
    // The card's version is released: the update brings it (using or removing what was kept), so the card
    // offers nothing more for it. A finished one waits for the main button; a running one says so until it ends.
    if (current !== '' && current === pre.offeredVersion) {
      pre.offered = false;
      if (!running() && pre.phase !== Phase.DONE && pre.phase !== Phase.HIDDEN) {
        poller.stop();
        setPhase(Phase.HIDDEN);
      }
    }
  }

  // The downloaded version is installed: the card has nothing left to say.
  function onInstalled() {
    if (pre.phase === Phase.DONE) setPhase(Phase.HIDDEN);
  }

  // The card offers only what can still happen: nothing for the version now installed (an update brought
  // it), and nothing once the game is uninstalled. A pre-download that runs says so until it ends.
  function onInstalledVersion(version) {
    if (version !== '' && version === pre.offeredVersion && !running() && pre.phase !== Phase.HIDDEN) {
      poller.stop();
      setPhase(Phase.HIDDEN);
    }
  }
  function onUninstalled() {
    if (running() || pre.phase === Phase.HIDDEN) return;
    poller.stop();
    setPhase(Phase.HIDDEN);
  }

  function onGameState(gameState) {
    if (pre.offered && pre.phase === Phase.HIDDEN && gameState === Quor.game.GameState.READY) check();
  }

  function bind() {
    ui.$('menu-predownload').addEventListener('click', check);
    ui.$('btn-predownload-start').addEventListener('click', start);
    ui.$('btn-predownload-pause').addEventListener('click', pause);
    ui.$('btn-predownload-resume').addEventListener('click', resume);
    ui.$('btn-predownload-dismiss').addEventListener('click', function () { setPhase(Phase.HIDDEN); });
  }

  function running() { return pre.phase === Phase.RUNNING || pre.phase === Phase.PAUSING; }

  Quor.predownload = { bind: bind, running: running, render: render, onSize: onSize, onPaused: onPaused, onConfig: onConfig, onGameState: onGameState,
    onInstalled: onInstalled, onInstalledVersion: onInstalledVersion, onUninstalled: onUninstalled, onBusy: onBusy, onEnded: onEnded };
})(window.Quor = window.Quor || {});
