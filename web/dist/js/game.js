// The game as the launcher reports it: the main button that follows the game state, the runs the
// page starts (download, package install, repair, verification, game start, uninstall) with their
// progress, and the notifications that change them.
(function (Quor) {
  'use strict';

  var ui = Quor.ui, fmt = Quor.format, call = Quor.bridge.call;
  var t = function (k, v) { return Quor.i18n.t(k, v); };

  // Game states the launcher sends as "game_state".
  var GameState = {
    NOT_INSTALLED: 1, NEEDS_DOWNLOAD: 2, READY: 3, RESUMABLE: 4,
    PACKAGE_READY: 5, NEEDS_REPAIR: 6, OFFLINE_PLAYABLE: 7, OFFLINE_MISSING: 8
  };
  // "download_completed" of the download and package-install polls.
  var RunStatus = { IDLE: 1, RUNNING: 2, PAUSED: 3, FAILED: 4, PAUSING: 5 };
  // "status" of the repair poll.
  // REFUSED: nothing ran, another run held the game folder ("busy" names it).
  var RepairStatus = { DONE: 0, FAILED: 1, CHECKING: 2, DOWNLOADING: 3, REFUSED: 4 };
  // What the page is doing right now; "idle" lets the main button follow the game state.
  var Activity = {
    BOOT: 'boot', IDLE: 'idle', DOWNLOAD: 'download', PACKAGE: 'package', REPAIR: 'repair',
    VERIFY: 'verify', STARTING: 'starting', RUNNING: 'running', UNINSTALL: 'uninstall', CHECK: 'check'
  };
  // A check for a game update holds the game folder; its result comes as a notification, and the page
  // never waits longer than this for it.
  var CHECK_WAIT_MS = 600000;
  // What holds the game folder when the launcher refuses a start ("busy"), told to the user.
  var BUSY_WITH = {
    update_check: 'busy.updateCheck', game_check: 'busy.gameCheck', download: 'busy.download', repair: 'busy.repair',
    verify: 'busy.verify', pre_download: 'busy.preDownload', package_install: 'busy.packageInstall',
    uninstall: 'busy.uninstall', other: 'busy.other'
  };

  // Main button per game state: label, action and the status line beside it.
  var MAIN_BY_STATE = {};
  MAIN_BY_STATE[GameState.NOT_INSTALLED] = { label: 'main.install', action: 'install', status: 'state.notInstalled' };
  MAIN_BY_STATE[GameState.NEEDS_DOWNLOAD] = { label: 'main.update', action: 'update', status: 'state.updateNeeded' };
  MAIN_BY_STATE[GameState.READY] = { label: 'main.play', action: 'play', status: 'state.ready' };
  MAIN_BY_STATE[GameState.RESUMABLE] = { label: 'main.resume', action: 'resume', status: 'state.resumable' };
  // An interrupted run is resumed and named as what it was.
  var RESUME_BY_KIND = {
    install: { label: 'main.resume', status: 'state.resumable' },
    update: { label: 'main.resumeUpdate', status: 'state.resumableUpdate' },
    repair: { label: 'main.resumeRepair', status: 'state.resumableRepair' }
  };
  MAIN_BY_STATE[GameState.PACKAGE_READY] = { label: 'main.installPackage', action: 'install-package', status: 'state.packageReady' };
  MAIN_BY_STATE[GameState.NEEDS_REPAIR] = { label: 'main.repair', action: 'repair', status: 'state.repairNeeded' };
  MAIN_BY_STATE[GameState.OFFLINE_PLAYABLE] = { label: 'main.playOffline', action: 'play', status: 'state.offlinePlayable' };
  MAIN_BY_STATE[GameState.OFFLINE_MISSING] = { label: 'main.reconnect', action: 'retry-config', status: 'state.offlineMissing' };

  // The platform answered but the download server did not ("download_server" of the game state): the game
  // can be played as installed, and the page says what is out of reach rather than the user's connection.
  var SERVER_PLAYABLE = {
    error: { label: 'main.play', action: 'play', status: 'state.serverErrorPlayable' },
    unreachable: { label: 'main.play', action: 'play', status: 'state.serverUnreachablePlayable' }
  };
  var SERVER_BANNER = { error: 'banner.serverError', unreachable: 'banner.serverUnreachable' };
  var SERVER_REPAIR_ERROR = { error: 'error.repairListServer', unreachable: 'error.repairListUnreachable' };
  // ... and what a check that found every file whole by the installed list could not do.
  var SERVER_UNCHECKED = { error: 'check.wholeServerError', unreachable: 'check.wholeServerUnreachable' };

  var MAIN_BY_ACTIVITY = {
    idle: 'main.checking', boot: 'main.checking', download: 'main.downloading', package: 'main.installing', repair: 'main.repairing',
    verify: 'main.verifying', starting: 'main.starting', running: 'main.running', uninstall: 'main.uninstalling',
    check: 'main.checkingUpdate'
  };

  var INSTALLED_STATES = [GameState.NEEDS_DOWNLOAD, GameState.READY, GameState.PACKAGE_READY,
    GameState.NEEDS_REPAIR, GameState.OFFLINE_PLAYABLE];

  var state = {
    game: null,
    packageSize: 0,
    installDrive: 0,
    preDownloadInstall: 2,
    activity: Activity.BOOT,
    run: null,            // progress of the running download or package install: {status, phase, cur, total, speed, eta, error}
    sawRunning: false,    // the current run was seen running (so its end is worth a message)
    repair: null,         // {status, cur, total, speed, eta, countDone, countTotal}
    uninstall: null,      // progress of the running uninstall: {phase, done, total}
    uninstallAsked: false, // an "UninstallGame" call waits for its reply
    uninstallEnded: false, // ... and the uninstall's result came first: the reply and the notification keep no order
    startCheck: null,     // how far the check behind a game start is: {phase, done, total, percent, ...}
    shown: null,          // what the progress panel showed last: {phase, values}
    ended: null,          // the end of a run the panel shows for a moment: {phase, values, at}
    detail: null,         // {key, values} of the line under the status
    rootPath: '',
    stateSeq: 0,          // counts game states from the launcher; a run's end never overrides a newer one
    runSeq: 0,            // stateSeq when the current run started
    startedAt: 0,
    lastStartFailureNotice: 0,
    configFailed: null,   // {code} while no configuration has arrived and the last request failed
    version: '',          // the game version the configuration offers
    preDownloaded: '',    // the version a pre-download of this session finished, '' while none
    installedVersion: '', // the installed game version, '' while none
    installedSize: 0,     // bytes of the installed game, 0 while unknown
    leftoverFiles: false, // nothing is installed, yet the game folder still holds files (an uninstall stopped part way)
    busyWith: '',         // the run the busy hint under the status line names, '' while it shows none
    runKind: 'install',   // what the running download does: 'install' or 'update'
    resumeKind: '',       // what the interrupted run was, as the launcher recorded it ("resume_kind"), '' while unknown
    repairFound: 0,       // bytes a repair or verification downloaded again (damage found)
    downloadServer: '',   // why the download server could not be read ('error', 'unreachable'), '' while it could
    // A start without the platform found files of the installed list missing (how many), or the list damaged.
    offlineMissingFiles: 0,
    offlineListDamaged: false,
    preDownloadLost: '',  // the version of a finished pre-download whose records the game folder lost, '' while none
    folderMoved: false    // the game folder changed: the next game state tells what the new one holds
  };

  var downloadPoller = new Quor.progress.Poller(pollDownload);
  var packagePoller = new Quor.progress.Poller(pollPackage);
  var repairPoller = new Quor.progress.Poller(pollRepair);
  var watchdog = null;

  function isInstalled() { return INSTALLED_STATES.indexOf(state.game) >= 0; }
  // What the main button offers in the game state; state 7 is the download server's, not offline, when the
  // launcher names it.
  function mainEntry() {
    if (state.game === GameState.OFFLINE_PLAYABLE && SERVER_PLAYABLE[state.downloadServer]) return SERVER_PLAYABLE[state.downloadServer];
    return MAIN_BY_STATE[state.game];
  }
  // A start without the platform found the game's files not as its list says: the status tells what it found,
  // and that their repair needs the connection the main button asks for again.
  function offlineFilesStatus() {
    if (state.game !== GameState.OFFLINE_MISSING) return null;
    if (state.offlineListDamaged) return { key: 'state.offlineListDamaged' };
    if (state.offlineMissingFiles === 1) return { key: 'state.offlineFileMissing' };
    if (state.offlineMissingFiles > 1) {
      return { key: 'state.offlineFilesMissing', values: { count: fmt.count(state.offlineMissingFiles) } };
    }
    return null;
  }
  // What an interrupted run resumes as: 'install', 'update' or 'repair'; null when nothing is to resume.
  // Without the launcher's record, a download over an installed version is an update.
  function resumeKind() {
    if (state.game !== GameState.RESUMABLE) return null;
    if (RESUME_BY_KIND[state.resumeKind]) return state.resumeKind;
    return state.installedVersion !== '' ? 'update' : 'install';
  }
  // The installed version stays while the interrupted run goes on.
  function resumesOverInstalled() { var kind = resumeKind(); return kind === 'update' || kind === 'repair'; }
  // Nothing installed, yet files of the game remain in its folder (an uninstall stopped part way).
  function filesRemain() { return state.game === GameState.NOT_INSTALLED && state.leftoverFiles; }
  // The game folder holds something to open. A failed download may have filled it (a full disk, say): what it
  // wrote can be opened and uninstalled beside Retry.
  function folderHoldsGame() { return isInstalled() || state.game === GameState.RESUMABLE || filesRemain() || runFailed(); }
  function isBusy() { return state.activity !== Activity.IDLE; }
  // A download or package install that failed holds nothing: the launcher ends it before another folder, a
  // located install or an uninstall, so those stay open beside Retry.
  function inDownloadOrPackageRun() { return state.activity === Activity.DOWNLOAD || state.activity === Activity.PACKAGE; }
  function runFailed() { return inDownloadOrPackageRun() && !!state.run && state.run.status === RunStatus.FAILED; }
  // A failed package install leaves the installed game as it was: it can be checked, verified and repaired.
  function packageFailed() { return state.activity === Activity.PACKAGE && runFailed(); }
  function canChooseAgain() { return state.activity === Activity.IDLE || runFailed(); }

  // The launcher has ended the failed run: the page lets it go without telling of an end. Its pause
  // notification may come first, so whether the run had failed is taken when the choice began.
  function leaveFailedRun() {
    downloadPoller.stop();
    packagePoller.stop();
    state.run = null;
    state.sawRunning = false;
    setDetail(null);
    setActivity(Activity.IDLE);
  }

  // The activities whose check reads the lists of game files and compares them with the disk first.
  function readsLists(activity) {
    return activity === Activity.STARTING || activity === Activity.CHECK;
  }

  // The activities that show a bar of their own, before which an ended run's bar gives way.
  function showsProgress(activity) {
    return [Activity.DOWNLOAD, Activity.PACKAGE, Activity.REPAIR, Activity.VERIFY, Activity.UNINSTALL,
      Activity.STARTING, Activity.CHECK].indexOf(activity) >= 0;
  }

  function setActivity(activity) {
    if (readsLists(state.activity) && !readsLists(activity)) endStartCheck();
    if (!readsLists(state.activity) && readsLists(activity)) {
      // The check's bar shows from its first moment, from nothing: what it has done is known, none yet. An
      // offline start checks nothing.
      startCheckBar = new CheckBar(false, activity === Activity.CHECK ? UPDATE_CHECK_SHARE : CHECK_SHARE);
      if (state.game !== GameState.OFFLINE_PLAYABLE) {
        state.startCheck = { phase: '', done: 0, total: 0, listBytes: -1, percent: 0, percentKnown: true };
      }
    }
    state.activity = activity;
    if (watchdog) { clearTimeout(watchdog); watchdog = null; }
    if (activity !== Activity.UNINSTALL) state.uninstall = null;
    if (showsProgress(activity)) state.ended = null;
    render();
  }

  // The check behind a start (or the menu's) has ended: its bar shows its end.
  function endStartCheck() {
    if (state.startCheck) showEnd();
    state.startCheck = null;
  }
  // ... or it has failed (its list could not be had, it was refused, it was not answered): its bar gives way
  // without an end, which would tell it finished.
  function failStartCheck() { state.startCheck = null; }

  function setDetail(key, values) {
    state.detail = key ? { key: key, values: values } : null;
    state.busyWith = '';
  }

  // A start that found the game folder held by another run began nothing and failed at nothing: the user
  // hears what the launcher is busy with, and the next press tries again.
  function tellBusy(what) {
    var key = BUSY_WITH[what] || BUSY_WITH.other;
    setDetail(key);
    state.busyWith = BUSY_WITH[what] ? what : 'other';
    render();
    ui.toast('info', t('toast.busy'), t(key), 'busy');
  }

  // The run that held the game folder has ended or paused (what: its name in the busy hints; none: whatever
  // held it): a hint that names it goes with it.
  function onHolderEnded(what) {
    if (!state.busyWith || (what && state.busyWith !== what)) return;
    setDetail(null);
    render();
  }
  function refusedAsBusy(reply) {
    if (!reply || typeof reply.busy !== 'string' || reply.busy === '') return false;
    tellBusy(reply.busy);
    return true;
  }

  // ---- rendering -------------------------------------------------------------------------------

  function statusLine() {
    var a = state.activity;
    var run = state.run;
    if (a === Activity.DOWNLOAD || a === Activity.PACKAGE) {
      if (!run) return { key: a === Activity.PACKAGE ? 'state.installingPackage' : 'state.preparing', tone: 'busy' };
      switch (run.status) {
        case RunStatus.PAUSED: return { key: 'state.paused', tone: 'warn' };
        case RunStatus.PAUSING: return { key: 'state.pausing', tone: 'warn' };
        case RunStatus.FAILED:
          // A run refused before it wrote anything did not fail at anything: it was not started.
          if (run.refused) return { key: a === Activity.PACKAGE ? 'state.packageNotStarted' : state.runKind === 'update' ? 'state.updateNotStarted' : 'state.installNotStarted', tone: 'error' };
          return { key: a === Activity.PACKAGE ? 'state.packageFailed' : 'state.downloadFailed', tone: 'error' };
        default:
          if (a === Activity.PACKAGE) return { key: 'state.installingPackage', tone: 'busy' };
          if (state.runKind === 'update') {
            return state.version ? { key: 'state.updatingTo', tone: 'busy', values: { version: state.version } }
              : { key: 'state.updating', tone: 'busy' };
          }
          return { key: run.phase === 'unpack' ? 'state.unpacking' : 'state.downloading', tone: 'busy' };
      }
    }
    if (a === Activity.REPAIR || a === Activity.VERIFY) {
      var r = state.repair;
      var downloading = r && r.status === RepairStatus.DOWNLOADING;
      // A folder of another version is made the configured one: none of its files is told as damage.
      if (r && r.makesVersion) {
        return { key: a === Activity.REPAIR ? 'state.repairMakingVersion' : 'state.verifyMakingVersion', tone: 'busy',
          values: { version: r.makesVersion } };
      }
      if (downloading) return { key: a === Activity.REPAIR ? 'state.repairDownloading' : 'state.verifyRepairing', tone: 'busy' };
      return { key: a === Activity.REPAIR ? 'state.repairChecking' : 'state.verifyChecking', tone: 'busy' };
    }
    if (a === Activity.STARTING) return { key: 'state.starting', tone: 'busy' };
    if (a === Activity.RUNNING) return { key: 'state.running', tone: 'ok' };
    if (a === Activity.UNINSTALL) return { key: 'state.uninstalling', tone: 'busy' };
    if (a === Activity.CHECK) return { key: 'state.checkingUpdate', tone: 'busy' };
    if (state.game === null && state.configFailed) return { key: 'state.configFailed', tone: 'error' };
    if (a === Activity.BOOT || state.game === null) return { key: 'state.checking', tone: 'busy' };
    var entry = mainEntry();
    if (!entry) return { key: 'state.unknown', tone: 'warn', values: { state: state.game } };
    var tone = state.game === GameState.READY ? 'ok'
      : (state.game === GameState.OFFLINE_MISSING || state.game === GameState.OFFLINE_PLAYABLE ? 'warn' : 'info');
    if (resumeKind()) return { key: RESUME_BY_KIND[resumeKind()].status, tone: tone };
    if (filesRemain()) return { key: 'state.leftoverFiles', tone: 'warn' };
    var offlineFiles = offlineFilesStatus();
    if (offlineFiles) return { key: offlineFiles.key, tone: tone, values: offlineFiles.values };
    return { key: entry.status, tone: tone };
  }

  function render() {
    var body = document.body;
    body.dataset.gameState = state.game === null ? '' : String(state.game);
    body.dataset.activity = state.activity;

    // Main button.
    var main = ui.$('btn-main');
    var label, action = 'none', enabled = false;
    if (state.activity === Activity.IDLE && mainEntry()) {
      label = resumeKind() ? RESUME_BY_KIND[resumeKind()].label : mainEntry().label;
      action = mainEntry().action;
      enabled = true;
    } else if (state.game === null && state.configFailed && (state.activity === Activity.BOOT || state.activity === Activity.IDLE)) {
      // No configuration and no game state: asking again is the only thing to do.
      label = 'main.retry';
      action = 'retry-config';
      enabled = true;
    } else {
      label = MAIN_BY_ACTIVITY[state.activity] || 'main.checking';
      // A game that hangs can be started again, once the user has been told what that costs.
      if (state.activity === Activity.RUNNING) { action = 'restart-game'; enabled = true; }
      if (state.activity === Activity.DOWNLOAD) {
        if (state.runKind === 'update') label = 'main.updating';
        else if (state.run && state.run.phase === 'unpack') label = 'main.installing';
      }
      if (state.activity === Activity.VERIFY && state.repair && state.repair.status === RepairStatus.DOWNLOADING) label = 'main.repairing';
      if (state.run && (state.activity === Activity.DOWNLOAD || state.activity === Activity.PACKAGE)) {
        // A stopped run is continued from the main button, not only from the small one beside it.
        if (state.run.status === RunStatus.PAUSED) { label = 'main.resumeRun'; action = 'resume-run'; enabled = true; }
        if (state.run.status === RunStatus.FAILED) { label = 'main.retry'; action = 'retry-run'; enabled = true; }
        // An update that left files other than its version's has ended: the repair restores them.
        if (state.run.status === RunStatus.FAILED && state.run.repairOffered) { label = 'main.repair'; action = 'repair'; }
      }
    }
    ui.setText('btn-main-label', label);
    main.dataset.action = action;
    main.disabled = !enabled;
    main.classList.toggle('play', action === 'play');

    // Status line and its detail.
    var line = statusLine();
    ui.setText('status-text', line.key, line.values);
    ui.$('status-dot').className = 'dot ' + line.tone;
    if (state.detail) ui.setText('status-detail', state.detail.key, state.detail.values);
    else if (state.game === null && state.configFailed) ui.setText('status-detail', state.configFailed.key);
    else ui.setText('status-detail', null);

    renderProgress();
    renderMenu();
    // The pre-download card waits while another run uses the game folder.
    if (Quor.predownload) Quor.predownload.render();
    if (Quor.app) Quor.app.onWorkChanged();
  }

  // The run the page shows using the game folder, going on or resting paused for the user ('download',
  // 'update', 'packageInstall', 'repair', 'verify', 'check', 'other'); '' while none does.
  function runInFolder() {
    switch (state.activity) {
      case Activity.DOWNLOAD: return state.runKind === 'update' ? 'update' : 'download';
      case Activity.PACKAGE: return 'packageInstall';
      case Activity.REPAIR: return 'repair';
      case Activity.VERIFY: return 'verify';
      case Activity.CHECK: case Activity.STARTING: return 'check';
      case Activity.UNINSTALL: return 'other';
      default: return '';
    }
  }

  function renderProgress() {
    var a = state.activity;
    var run = state.run;
    var showRun = (a === Activity.DOWNLOAD || a === Activity.PACKAGE) && run;
    var showRepair = (a === Activity.REPAIR || a === Activity.VERIFY) && state.repair;
    var showUninstall = a === Activity.UNINSTALL && state.uninstall;
    var showStartCheck = readsLists(a) && state.startCheck;
    var showEnded = !(showRun || showRepair || showUninstall || showStartCheck) && state.ended;
    ui.show('progress-panel', !!(showRun || showRepair || showUninstall || showStartCheck || showEnded));
    if (!(showRun || showRepair || showUninstall || showStartCheck || showEnded)) state.shown = null;
    var running = showRun && run.status === RunStatus.RUNNING;
    // The packages are installed once they are being removed: nothing is left to hold.
    var removingPackages = a === Activity.PACKAGE && !!run && run.step === 'removing';
    ui.show('btn-pause', !!(showRun && !removingPackages && (run.status === RunStatus.RUNNING || run.status === RunStatus.PAUSING)));
    ui.$('btn-pause').disabled = !running;
    ui.show('btn-resume', !!(showRun && run.status === RunStatus.PAUSED));
    // A failed package install is tried again from the main button alone.
    ui.show('btn-retry', !!(showRun && run.status === RunStatus.FAILED && a !== Activity.PACKAGE));
    ui.$('progress-panel').classList.toggle('paused', !!(showRun && run.status !== RunStatus.RUNNING));

    if (showEnded) {
      drawBar(state.ended.phase, state.ended.values);
    } else if (showRun) {
      var phaseKey = a === Activity.PACKAGE ? 'phase.package' : (run.phase === 'unpack' ? 'phase.unpack' : 'phase.download');
      if (a === Activity.DOWNLOAD && state.runKind === 'update' && run.phase !== 'unpack') phaseKey = 'phase.update';
      var values = {
        cur: run.cur, total: run.total, speed: run.speed, eta: run.eta, showSpeed: running,
        bytesKey: a === Activity.DOWNLOAD && run.phase !== 'unpack' ? 'progress.bytesDownloaded' : 'progress.bytesDone'
      };
      // Checking and removing packages leave the bytes standing still; an update's patches move files while
      // its bytes hardly move: those count what moves.
      var step = a === Activity.PACKAGE ? PACKAGE_STEPS[run.step] : null;
      if (step) {
        phaseKey = step.phase;
        values = { cur: run.countDone, total: run.countTotal, eta: run.eta, showSpeed: running, countKey: step.count };
        // Before the list's length is known the launcher counts the entries it has read.
        if (fmt.num(run.countTotal) === 0 && fmt.num(run.countDone) > 0) {
          values.waitingKey = 'progress.entriesRead';
          values.waitingValues = { count: fmt.count(run.countDone) };
        }
      } else if (a === Activity.DOWNLOAD && state.runKind === 'update' && run.phase === 'unpack' && fmt.num(run.countTotal) > 0) {
        phaseKey = 'phase.updateFiles';
        values = { cur: run.countDone, total: run.countTotal, eta: run.eta, showSpeed: running, countKey: 'progress.filesUpdated' };
      } else if (a === Activity.DOWNLOAD && run.phase === 'unpack' && fmt.num(run.countTotal) > 0 &&
                 fmt.num(run.cur) >= fmt.num(run.total)) {
        // The bytes stand still at their end while the last files are unpacked and recorded: count those.
        values = { cur: run.countDone, total: run.countTotal, eta: run.eta, showSpeed: running, countKey: 'progress.filesReady' };
      }
      // A stopped or failed run says so above the bar too, not the phase it was in.
      if (run.status === RunStatus.PAUSED) phaseKey = 'main.paused';
      else if (run.status === RunStatus.FAILED) phaseKey = 'main.failed';
      // A run refused before it had anything to count prepares nothing: it says why it stopped. The reason of a
      // refusal stands under its heading once; the bar says only that nothing changed.
      if (run.status === RunStatus.FAILED && run.refused) {
        phaseKey = 'main.notStarted';
        values.waitingKey = 'progress.nothingChanged';
        values.waitingValues = undefined;
      } else if (run.status === RunStatus.FAILED && fmt.num(values.total) === 0) {
        // Why stands under the status once; the bar says only that its download had not begun.
        values.waitingKey = 'progress.notBegun';
        values.waitingValues = undefined;
      }
      values.percent = fmt.num(run.percent);
      drawBar(phaseKey, values);
    } else if (showRepair) {
      var r = state.repair;
      var repairing = r.status === RepairStatus.DOWNLOADING;
      var counting = !repairing && fmt.num(r.countTotal) > 0;
      // Before the check has a total the launcher reads the game's file list and compares it.
      var reading = !repairing && !counting && fmt.num(r.total) === 0;
      if (reading) {
        renderPreparation({ phase: r.prepStep, done: r.prepDone, total: r.prepTotal, eta: r.eta, percent: r.percent });
      } else {
        drawBar(repairing ? 'phase.repairDownload' : 'phase.check', counting
          ? { cur: r.countDone, total: r.countTotal, percent: r.percent, eta: r.eta, showSpeed: true, countKey: 'progress.filesChecked' }
          : {
            cur: r.cur, total: r.total, percent: r.percent, speed: r.speed, eta: r.eta, showSpeed: true,
            bytesKey: repairing ? 'progress.bytesDownloaded' : 'progress.bytesChecked'
          });
      }
    } else if (showStartCheck) {
      renderPreparation(state.startCheck);
    } else if (showUninstall) {
      var u = state.uninstall;
      var removing = u.phase === 'removing';
      var reading = u.phase === 'reading';
      // First the entries of the game's lists read; while it counts, the files found so far; then removed of
      // all, with the time left.
      drawBar(removing ? 'phase.removeFiles' : reading ? 'phase.readList' : 'phase.countFiles', {
        cur: u.done, total: removing ? u.total : 0, eta: u.eta, showSpeed: removing, countKey: 'progress.filesRemoved',
        waitingKey: u.done > 0 ? (reading ? 'progress.entriesRead' : 'progress.filesFound') : null,
        waitingValues: { count: fmt.count(u.done) }
      });
    }
  }

  // The bar of the progress panel with the phase above it; what it shows last is the end a run shows.
  function drawBar(phaseKey, values) {
    ui.setText('progress-phase', phaseKey);
    Quor.progress.render('progress', values);
    state.shown = { phase: phaseKey, values: values };
  }

  // A run that ended shows its end: its bar full and its count whole, for a moment on the page's clock,
  // until another run shows its own.
  var END_SHOWN_MS = 1500;
  var END_LOOK_MS = 100;
  function showEnd() {
    if (!state.shown) return;
    var values = {};
    Object.keys(state.shown.values).forEach(function (k) { values[k] = state.shown.values[k]; });
    values.percent = 100;
    values.showSpeed = false;
    values.speed = 0;
    values.eta = 0;
    if (fmt.num(values.total) > 0) {
      values.cur = values.total;
    } else {
      values.waitingKey = 'progress.finished';
      values.waitingValues = undefined;
    }
    state.ended = { phase: state.shown.phase, values: values, at: Quor.progress.clock.now() };
    state.shown = null;
    setTimeout(lookAtEnd, END_LOOK_MS);
  }
  function lookAtEnd() {
    if (!state.ended) return;
    if (Quor.progress.clock.now() - state.ended.at < END_SHOWN_MS) {
      setTimeout(lookAtEnd, END_LOOK_MS);
      return;
    }
    state.ended = null;
    renderProgress();
  }

  // Before a check's files move the launcher reads the lists of game files (entries read, their number not
  // known before the end) and compares them with the disk (files compared of all). percent: the whole run's,
  // where the run goes on past the comparison.
  function renderPreparation(prep) {
    var comparing = prep.phase === 'comparing' && fmt.num(prep.total) > 0;
    var phaseKey = comparing ? 'phase.compareFiles' : 'phase.readList';
    if (comparing) {
      drawBar(phaseKey, {
        cur: prep.done, total: prep.total, percent: prep.percent, percentKnown: prep.percentKnown, showSpeed: false,
        countKey: 'progress.filesCompared'
      });
    } else {
      var read = prep.phase === 'reading' ? fmt.num(prep.done) : 0;
      // A list still in transfer: its bytes move while the count of entries stands.
      var arriving = prep.phase === 'reading' && typeof prep.listBytes === 'number' && prep.listBytes >= 0;
      drawBar(phaseKey, {
        cur: 0, total: 0, percent: prep.percent, percentKnown: prep.percentKnown, showSpeed: false,
        waitingKey: arriving ? 'progress.listReceived' : read > 0 ? 'progress.entriesRead' : null,
        waitingValues: arriving ? { size: fmt.bytes(prep.listBytes) } : { count: fmt.count(read) }
      });
    }
    // The whole run's time left, where the launcher tells one: the check that follows is in it.
    if (fmt.num(prep.eta) > 0) ui.setText('progress-eta', 'progress.eta', { time: fmt.duration(prep.eta) });
  }

  function renderMenu() {
    var idle = state.activity === Activity.IDLE;
    var installed = isInstalled();
    var enable = function (id, on) { ui.$(id).disabled = !on; };
    var checkable = (idle || packageFailed()) && installed;
    // Offline there is nothing to ask; a download server that did not answer is asked again by the check.
    enable('menu-check-update', checkable && (state.game !== GameState.OFFLINE_PLAYABLE || state.downloadServer !== ''));
    enable('menu-verify', checkable);
    enable('menu-repair', checkable);
    enable('menu-predownload', idle && state.game === GameState.READY);
    enable('menu-open-folder', folderHoldsGame());
    enable('btn-settings-open-folder', folderHoldsGame());
    var free = canChooseAgain();
    enable('menu-locate', free);
    enable('menu-uninstall', free && folderHoldsGame());
    // The launcher keeps the folder of a running download, check or repair.
    enable('btn-settings-change-folder', free);
    enable('btn-settings-locate', free);
  }

  // ---- game information ------------------------------------------------------------------------

  function refreshInfo() {
    call('GetGameInfo').then(function (info) {
      var known = typeof info.version === 'string' && info.version !== '' && info.version !== '00.00.001';
      var before = state.installedVersion;
      state.installedVersion = known ? info.version : '';
      if (Quor.predownload) Quor.predownload.onInstalledVersion(state.installedVersion);
      state.installedSize = known ? fmt.num(info.game_size) : 0;
      // What an interrupted download resumes (an install or an update) is known only now.
      if (state.installedVersion !== before && state.game === GameState.RESUMABLE) render();
      // The launcher records the install date when the first download starts; it means something only
      // once that download has ended. An interrupted update keeps the version it updates.
      var installed = (isInstalled() || resumesOverInstalled()) && known &&
        !(state.activity === Activity.DOWNLOAD && state.runKind === 'install');
      ui.show('game-info', !!installed);
      if (!installed) return;
      ui.setPlain('info-version', info.version);
      ui.setPlain('info-installed', info.installation_time || '');
      ui.show('chip-installed', !!info.installation_time);
      ui.setPlain('info-size', fmt.bytes(info.game_size));
      ui.show('chip-size', fmt.num(info.game_size) > 0);
    }).catch(function () { ui.show('game-info', false); });
  }

  function refreshRootPath() {
    return call('GetGamePath').then(function (r) {
      state.rootPath = typeof r.path === 'string' ? r.path : '';
      return state.rootPath;
    });
  }

  // ---- main button -----------------------------------------------------------------------------

  function onMainClick() {
    var action = ui.$('btn-main').dataset.action;
    switch (action) {
      case 'install': openInstallDialog(); break;
      case 'resume':
        if (resumeKind() === 'repair') startRepair('FixGameStart', Activity.REPAIR);
        else startDownload('NewDownload');
        break;
      case 'update': updateGame(); break;
      case 'install-package': updateGame(); break;
      case 'play': updateGame(); break;
      case 'repair': startRepair('FixGameStart', Activity.REPAIR); break;
      case 'retry-config': retryConfig(); break;
      case 'resume-run': resumeRun('btn-main'); break;
      case 'retry-run': retryRun(); break;
      case 'restart-game': ui.openDialog('dlg-restart-game'); break;
      default: break;
    }
  }

  // "UpdateGame" does what the game state asks for: start the game, install the pre-downloaded
  // package or download what is missing; its answer says which road it took.
  // arg: {end_running_game: true} once the user agreed to end the running game.
  function updateGame(arg) {
    var previous = state.game;
    var kind = downloadKind();
    var main = ui.$('btn-main');
    main.disabled = true;
    setDetail(null);
    return call('UpdateGame', arg || {}, { timeout: 60000 }).then(function (reply) {
      if (refusedAsBusy(reply)) return;
      if (reply.game_running === true) {
        // The launcher checks for an update first and tells when the game's process has started.
        state.startedAt = Date.now();
        dismissUpdateOffer();
        setActivity(Activity.STARTING);
      } else if (typeof reply.package_install === 'boolean' ? reply.package_install : previous === GameState.PACKAGE_READY) {
        // The launcher names the road it took: a waiting package is installed only from the folder that holds
        // it, and an update to another version is a download.
        beginPackage();
      } else if (previous === GameState.READY || previous === GameState.OFFLINE_PLAYABLE) {
        render();
      } else {
        beginDownload(kind);
      }
    }).catch(function (err) {
      render();
      ui.failure(previous === GameState.READY || previous === GameState.OFFLINE_PLAYABLE ? 'action.play' : 'action.update', err);
    });
  }

  function retryConfig() {
    ui.busy('btn-main', call('RefreshPageConfig', {}, { timeout: 60000 })).then(function (reply) {
      if (reply && typeof reply.code === 'number' && reply.code !== 0) {
        ui.toast('error', t('toast.stillOffline'), t('error.net.server') + ui.codeSuffix(reply.code), 'config');
      } else {
        // The configuration arrived: the launcher now checks the game files and sends the game state.
        if (Quor.app) Quor.app.hideOffline();
        onConfig(reply);
      }
    }).catch(function (err) { ui.toast('error', t('toast.stillOffline'), ui.errorText(err), 'config'); });
  }

  // A configuration request that failed while the page still waits for its first game state.
  function onConfigFailed(code, key) {
    state.configFailed = { code: code, key: key || ui.netTextKey(code) };
    if (state.activity === Activity.BOOT) state.activity = Activity.IDLE;
    render();
  }

  function onConfig(data) {
    var versions = data && data.data && Array.isArray(data.data.version) ? data.data.version : [];
    // As the launcher reads it, the last entry with a version decides; a pre-download's entry is the next one.
    versions.forEach(function (v) {
      if (v && typeof v.version === 'string' && v.version && Number(v.preStatus) !== 1) state.version = v.version;
    });
    state.configFailed = null;
    render();
  }

  // ---- download --------------------------------------------------------------------------------

  function startDownload(fn) {
    var main = ui.$('btn-main');
    main.disabled = true;
    setDetail(null);
    // The launcher answers once the previous run's transfers have ended, which can take a while.
    var kind = downloadKind();
    return call(fn, {}, { timeout: 90000 }).then(function (reply) {
      if (refusedAsBusy(reply)) return;
      beginDownload(kind);
    }).catch(function (err) {
      render();
      ui.failure('action.download', err);
    });
  }

  // What a download started now is, 'update' over an installed game or 'install', taken at the press: a short
  // run may end, and its end be told, before the launcher's answer to the start arrives.
  function downloadKind() {
    var updating = state.game === GameState.NEEDS_DOWNLOAD || state.game === GameState.NEEDS_REPAIR ||
      state.game === GameState.PACKAGE_READY ||
      (state.game === GameState.RESUMABLE && resumesOverInstalled());
    return updating ? 'update' : 'install';
  }

  function beginDownload(kind) {
    state.runKind = kind;
    restartRunBar();
    dismissUpdateOffer();
    state.run = { status: RunStatus.RUNNING, phase: 'download', cur: 0, total: 0, speed: 0, eta: 0, error: 0 };
    state.sawRunning = true;
    setActivity(Activity.DOWNLOAD);
    downloadPoller.start();
  }

  // Phases of a package install the launcher names in "phase" that count packages, not bytes.
  var PACKAGE_STEPS = {
    preparing: { phase: 'phase.readPackages', count: 'progress.packagesListed' },
    checking: { phase: 'phase.checkPackages', count: 'progress.packagesChecked' },
    removing: { phase: 'phase.removePackages', count: 'progress.packagesRemoved' }
  };

  // An update's patching takes several times its download (an install's files come about as fast as their
  // bytes): the share of each in the bar of the whole run.
  var UPDATE_FILES_WEIGHT = 4;
  // A package install's steps in the order they run, with what a package costs in each against the others.
  var PACKAGE_ORDER = [
    { step: 'preparing', weight: 1.5 }, { step: 'checking', weight: 1 },
    { step: 'unpacking', weight: 5.5 }, { step: 'removing', weight: 1.5 }
  ];
  // A check's steps: the two lists read and compared (per file of the game, against one checked).
  var CHECK_WEIGHTS = { read: 2, compare: 0.6, check: 1 };
  // What a pass of a check fills of what its bar has left: a comparison's end, or the last file checked, is
  // not the check's. What follows them (the check's result and the game's start, the update's own list read
  // and compared, the download of what it found) is still to come.
  var CHECK_SHARE = 0.9;
  // ... and of the menu's check for updates, which after its first comparison always asks for the update's own
  // list, and compares that too where there is one: every version but the first has one, and its reading and
  // comparison are about a third of the check.
  var UPDATE_CHECK_SHARE = 0.7;

  // A check's bar goes by its own counts while nothing is known of a download: each pass reads the lists and
  // compares them with the disk (a repair's or verification's then checks every file), its steps weighed by
  // what a unit of each costs. A list read after a comparison begins another pass, which goes on from where
  // the bar stands; it never goes back. step: 'reading', 'comparing', 'checking' (none: nothing begun);
  // read: the bytes of the pass's lists read of all, where the launcher tells them ({done, total}): the
  // reading moves by them, not only once the comparison begins.
  function CheckBar(checksFiles, share) {
    this.checksFiles = checksFiles;
    this.share = share || CHECK_SHARE;
    this.base = 0;
    this.compared = false;
    this.percent = 0;
  }
  CheckBar.prototype.take = function (step, done, total, read) {
    if (step === 'reading' && this.compared) {
      this.base = this.percent;
      this.compared = false;
    }
    var comparing = step === 'comparing', checking = step === 'checking';
    if (comparing || checking) this.compared = true;
    var reading = step === 'reading' && read ? read : { done: 0, total: 0 };
    var steps = [
      comparing || checking ? { done: 1, total: 1, weight: CHECK_WEIGHTS.read }
        : { done: reading.done, total: reading.total, weight: CHECK_WEIGHTS.read },
      { done: checking ? 1 : comparing ? done : 0, total: checking ? 1 : comparing ? total : 0, weight: CHECK_WEIGHTS.compare }
    ];
    if (this.checksFiles) steps.push({ done: checking ? done : 0, total: checking ? total : 0, weight: CHECK_WEIGHTS.check });
    var pass = Quor.progress.runPercent(steps);
    this.percent = Math.max(this.percent, this.base + (100 - this.base) * this.share * pass / 100);
    return this.percent;
  };

  // The bar of the download or package install running, and of the repair or verification: each begins with
  // its run.
  var runBar = new Quor.progress.RunBar();
  function restartRunBar() { runBar = new Quor.progress.RunBar(); }
  function newRepairBar() { return { run: new Quor.progress.RunBar(), check: new CheckBar(true), stood: null }; }
  var repairBar = newRepairBar();
  // ... and of the check behind a start or the menu's check for an update.
  var startCheckBar = new CheckBar(false);

  function packagePercent(step, done, total, bytesDone, bytesTotal) {
    var at = PACKAGE_ORDER.findIndex(function (p) { return p.step === step; });
    return Quor.progress.runPercent(PACKAGE_ORDER.map(function (p, i) {
      if (i !== at) return { done: i < at ? 1 : 0, total: 1, weight: p.weight };
      return p.step === 'unpacking' ? { done: bytesDone, total: bytesTotal, weight: p.weight }
        : { done: done, total: total, weight: p.weight };
    }));
  }

  // A repair's or verification's bar is one for the whole run. While it checks, nothing is known of the
  // download that may follow (its size, its time, whether there is one): the bar goes by the check's counts.
  // Once the download begins, its time left is the rest of the run's: the bar goes on from where the check
  // stood by the download's time (by its bytes until that is told). Every byte fetched, what is left is its
  // recording.
  function repairPercent(r) {
    if (r.status !== RepairStatus.DOWNLOADING) {
      repairBar.run.count(true);
      var counted = fmt.num(r.count_total) > 0;
      var checked = counted || fmt.num(r.total_size) > 0;
      var step = checked ? 'checking' : r.prep_step === 'reading' || r.prep_step === 'comparing' ? r.prep_step : '';
      return repairBar.run.hold(repairBar.check.take(step,
        counted ? r.count_done : checked ? r.current_size : r.prep_done,
        counted ? r.count_total : checked ? r.total_size : r.prep_total,
        { done: fmt.num(r.prep_read_bytes), total: fmt.num(r.prep_read_total) }));
    }
    if (repairBar.stood === null) repairBar.stood = repairBar.run.percent;
    var total = fmt.num(r.total_size);
    if (total > 0 && fmt.num(r.current_size) >= total) return repairBar.run.full();
    var bytes = Quor.progress.runPercent([{ done: r.current_size, total: total, weight: 1 }]);
    return repairBar.run.take(true, r.eta_seconds, repairBar.stood + (100 - repairBar.stood) * bytes / 100);
  }

  // The time left of the whole run (the phases still to come included); none while the launcher cannot
  // tell it (-1): a phase's own time would count down to the next phase and then jump up.
  function runEta(reply) {
    var seconds = fmt.num(reply.run_need_time);
    return seconds > 0 ? seconds : 0;
  }

  var DOWNLOAD_ERRORS = { 1: 'error.download.disk', 2: 'error.download.network', 3: 'error.download.validation' };
  var DOWNLOAD_SERVER_ERRORS = { error: 'error.download.server', unreachable: 'error.download.serverUnreachable' };
  // Code 2 covers every failed transfer; the launcher's text tells a server that answered with an error
  // (not the user's connection) from a connection that failed. Code 1 covers every part file that could
  // not be opened or written; the text tells a limit of the system (open files, memory), which is neither
  // the free space nor the folder's rights, and a disk the system said was full.
  var SERVER_ANSWERED_ERROR = '下载地址不可用，请稍后重试';
  var SYSTEM_LIMIT_ERROR = '打开文件失败，系统打开文件数或内存已达上限';
  var DISK_FULL_ERROR = '写入文件失败，磁盘空间已满';
  // A file of the user's named like the launcher's installed list stands where an install or a repair would
  // write that list: the run was refused before it wrote anything, and the launcher's text ends with the file.
  var USERS_FILE_AT_LIST = 'a file of yours is named like the installed list, move it: ';
  // An update ended with files other than its version's (its list names what is on disk): the repair
  // restores them, a retry would not.
  var LIST_NOT_ITS_VERSION = 'the files are not all of the version after the update: the repair restores them';
  function repairOffered(dv) {
    return dv.download_error_code === 3 && dv.download_error_message === LIST_NOT_ITS_VERSION;
  }
  // The paths a refusal names, one a line in the launcher's text: every file of the user's in the way.
  function usersFiles(text) {
    return String(text || '').split('\n').filter(function (path) { return path !== ''; });
  }
  function usersFileAtList(dv) {
    var text = String(dv.download_error_message || '');
    return dv.download_error_code === 1 && text.indexOf(USERS_FILE_AT_LIST) === 0 ? text.slice(USERS_FILE_AT_LIST.length) : '';
  }
  function downloadErrorKey(dv) {
    if (usersFileAtList(dv)) return 'error.download.usersFile';
    // Its manifest could not be read: the download server, not the connection, is named.
    if (DOWNLOAD_SERVER_ERRORS[dv.download_server]) return DOWNLOAD_SERVER_ERRORS[dv.download_server];
    if (repairOffered(dv)) return 'error.download.notWhole';
    if (dv.download_error_code === 2 && dv.download_error_message === SERVER_ANSWERED_ERROR) return 'error.download.server';
    if (dv.download_error_code === 1 && dv.download_error_message === SYSTEM_LIMIT_ERROR) return 'error.download.limit';
    if (dv.download_error_code === 1 && dv.download_error_message === DISK_FULL_ERROR) return 'error.download.diskFull';
    return DOWNLOAD_ERRORS[dv.download_error_code] || 'error.download.other';
  }

  // Why a repair or verification could not fetch its files, in the download's own terms.
  function repairErrorKey(r) {
    // Its list could not be read: nothing was fetched, the files were checked against the installed list.
    if (SERVER_REPAIR_ERROR[r.download_server]) return SERVER_REPAIR_ERROR[r.download_server];
    if (r.download_error_code === 2 && r.download_error_message === SERVER_ANSWERED_ERROR) return 'error.repairServer';
    if (r.download_error_code === 1 && r.download_error_message === DISK_FULL_ERROR) return 'error.repairDiskFull';
    return 'error.repair';
  }

  function pollDownload() {
    return Promise.all([call('DownloadVelocity'), call('DecompressVelocity')]).then(function (r) {
      var dv = r[0], dc = r[1];
      if (state.activity !== Activity.DOWNLOAD && state.activity !== Activity.BOOT) { downloadPoller.stop(); return; }
      var status = dv.download_completed;
      if (status === RunStatus.IDLE && dc.download_completed === RunStatus.IDLE) {
        finishDownload();
        return;
      }
      // Once unpacking has begun it lasts until the launcher reports the end: the time it takes to record the
      // install after the last file is no return to downloading.
      var wasUnpacking = !!state.run && state.run.phase === 'unpack';
      // Every byte in, files still being unpacked and recorded: a large game's last seconds.
      var filesLeft = fmt.num(dc.count_done) < fmt.num(dc.count_total);
      var unpack = (dv.network_download_completed === true && (dc.decompress_active === true || wasUnpacking || filesLeft)) ||
        status === RunStatus.IDLE;
      var src = unpack ? dc : dv;
      // The bytes and the files they bring (their bytes where the launcher counts no files), which follow
      // them: the bar does not start again at the files.
      var files = fmt.num(dc.count_total) > 0 ? { done: dc.count_done, total: dc.count_total }
        : { done: dc.str_cur, total: dc.str_total };
      files.weight = state.runKind === 'update' ? UPDATE_FILES_WEIGHT : 1;
      // Until the time tells the bar, the figures do: the steps by their weights, no further than the bytes
      // while they come (ahead of them, the bar would stand there once told by time).
      var byWeights = Quor.progress.runPercent([{ done: dv.str_cur, total: dv.str_total, weight: 1 }, files]);
      var figures = unpack ? byWeights
        : Math.min(byWeights, Quor.progress.runPercent([{ done: dv.str_cur, total: dv.str_total, weight: 1 }]));
      var percent = byWeights >= 100 ? runBar.full() : runBar.take(status === RunStatus.RUNNING, dv.run_need_time, figures);
      state.run = {
        status: status === RunStatus.IDLE ? RunStatus.RUNNING : status,
        phase: unpack ? 'unpack' : 'download',
        cur: src.str_cur, total: src.str_total, speed: src.velocity, eta: runEta(dv),
        error: dv.download_error_code,
        countDone: dc.count_done, countTotal: dc.count_total,
        refused: status === RunStatus.FAILED && !!usersFileAtList(dv),
        repairOffered: status === RunStatus.FAILED && repairOffered(dv),
        percent: percent
      };
      if (status === RunStatus.RUNNING) state.sawRunning = true;
      if (status === RunStatus.FAILED) {
        setDetail(downloadErrorKey(dv), { code: dv.download_error_code, path: usersFileAtList(dv) });
      } else {
        setDetail(null);
      }
      if (state.activity === Activity.BOOT) state.activity = Activity.DOWNLOAD;
      render();
    }).catch(function (err) {
      setDetail('error.poll', { detail: ui.errorText(err) });
      render();
    });
  }

  function finishDownload() {
    downloadPoller.stop();
    var announce = state.sawRunning && state.activity === Activity.DOWNLOAD && !runFailed();
    if (announce) showEnd();
    state.run = null;
    state.sawRunning = false;
    setDetail(null);
    if (state.activity === Activity.DOWNLOAD) setActivity(Activity.IDLE);
    if (announce) ui.toast('success', t(state.runKind === 'update' ? 'toast.updateDone' : 'toast.downloadDone'), '', 'run-done');
    refreshInfo();
  }

  function pauseRun() {
    var fn = state.activity === Activity.PACKAGE ? 'StopPreDownloadInstall' : 'StopDownload';
    ui.busy('btn-pause', call(fn)).then(function () {
      if (state.run && state.activity === Activity.DOWNLOAD) state.run.status = RunStatus.PAUSING;
      if (state.run && state.activity === Activity.PACKAGE) state.run.status = RunStatus.PAUSED;
      render();
    }).catch(function (err) { ui.failure('action.pause', err); });
  }

  function resumeRun(buttonId) {
    var fn = state.activity === Activity.PACKAGE ? 'RestartPreDownloadInstall' : 'RestartDownload';
    ui.busy(buttonId, call(fn, undefined, { timeout: 90000 })).then(function (reply) {
      // A run that was gone is started anew; that start may find the folder held.
      if (reply && reply.busy) {
        leaveFailedRun();
        refusedAsBusy(reply);
        return;
      }
      if (state.run) state.run.status = RunStatus.RUNNING;
      setDetail(null);
      render();
    }).catch(function (err) { ui.failure('action.resume', err); });
  }

  function retryRun() {
    if (state.activity === Activity.PACKAGE) {
      ui.busy('btn-retry', call('UpdateGame', {}, { timeout: 60000 })).then(function (reply) {
        if (reply && reply.busy) {
          leaveFailedRun();
          refusedAsBusy(reply);
          return;
        }
        beginPackage();
      }).catch(function (err) { ui.failure('action.install', err); });
    } else {
      resumeRun('btn-retry');
    }
  }

  // ---- package install -------------------------------------------------------------------------

  function beginPackage() {
    state.runSeq = state.stateSeq;
    restartRunBar();
    state.run = { status: RunStatus.RUNNING, phase: 'package', cur: 0, total: 0, speed: 0, eta: 0, error: 0 };
    state.sawRunning = true;
    setDetail(null);
    setActivity(Activity.PACKAGE);
    packagePoller.start();
  }

  function pollPackage() {
    return call('PreExtractVelocity').then(function (r) {
      if (state.activity !== Activity.PACKAGE) { packagePoller.stop(); return; }
      if (r.package_dropped === true) {
        // The package failed its own check and the launcher removed it: nothing was installed, and the
        // update is downloaded as any other.
        packagePoller.stop();
        state.run = null;
        state.preDownloadInstall = 0;
        state.preDownloaded = '';
        if (state.game === GameState.PACKAGE_READY || state.runSeq === state.stateSeq) state.game = GameState.NEEDS_DOWNLOAD;
        setDetail(r.packages_missing === true ? 'state.packagesMissing'
          : r.records_not_whole === true ? 'state.packageRecordsNotWhole' : 'state.packageDropped');
        setActivity(Activity.IDLE);
        if (Quor.predownload) Quor.predownload.onInstalled();
        return;
      }
      if (typeof r.busy === 'string' && r.busy !== '') {
        packagePoller.stop();
        state.run = null;
        setActivity(Activity.IDLE);
        tellBusy(r.busy);
        return;
      }
      if (r.download_completed === RunStatus.IDLE) {
        packagePoller.stop();
        if (state.run) showEnd();
        state.run = null;
        // The launcher sends no new game state after a package install; the installed game is playable.
        if (state.runSeq === state.stateSeq) state.game = GameState.READY;
        state.preDownloadInstall = 0;
        state.preDownloaded = '';
        setActivity(Activity.IDLE);
        if (Quor.predownload) Quor.predownload.onInstalled();
        ui.toast('success', t('toast.packageDone'), '');
        refreshInfo();
        return;
      }
      // The installer is idle again once its last step is done, while the install's end records it: the step
      // it did last stays named, with its count, rather than the install as a whole at its start.
      var before = state.run && state.run.phase === 'package' ? state.run : null;
      var named = function (step) { return PACKAGE_ORDER.some(function (p) { return p.step === step; }); };
      var kept = !named(r.phase) && before && named(before.step) ? before : null;
      var step = kept ? kept.step : r.phase;
      // Past it, the step is done, unless the run failed in it: its count is full, not the last one polled.
      var done = kept && r.download_completed !== RunStatus.FAILED;
      var countDone = done ? kept.countTotal : kept ? kept.countDone : r.count_done;
      var countTotal = kept ? kept.countTotal : r.count_total;
      var stepsPercent = packagePercent(step, countDone, countTotal, r.str_cur, r.str_total);
      state.run = {
        status: r.download_completed, phase: 'package',
        cur: r.str_cur, total: r.str_total, speed: r.velocity, eta: runEta(r), error: 0,
        step: step, countDone: countDone, countTotal: countTotal,
        refused: r.download_completed === RunStatus.FAILED && !!r.users_file,
        percent: stepsPercent >= 100 ? runBar.full()
          : runBar.take(r.download_completed === RunStatus.RUNNING, r.run_need_time, stepsPercent)
      };
      // A file of the user's named like a record the install needs refused it: the user moves that file.
      var failed = r.download_completed === RunStatus.FAILED;
      var files = usersFiles(r.users_file);
      var failure = files.length > 1 ? 'error.packageUsersFiles' : files.length ? 'error.packageUsersFile'
        : r.download_error_code === 1 && r.download_error_message === DISK_FULL_ERROR ? 'error.packageDiskFull' : 'error.package';
      setDetail(failed ? failure : null, { path: files.join(', ') });
      render();
    }).catch(function (err) {
      setDetail('error.poll', { detail: ui.errorText(err) });
      render();
    });
  }

  // ---- repair and verification -----------------------------------------------------------------

  function startRepair(fn, activity) {
    ui.closeMenu();
    if (runFailed()) leaveFailedRun();
    setDetail(null);
    ui.$('btn-main').disabled = true;
    return call(fn, {}).then(function (reply) {
      if (refusedAsBusy(reply)) return;
      state.runSeq = state.stateSeq;
      state.repair = { status: RepairStatus.CHECKING, cur: 0, total: 0, speed: 0, eta: 0 };
      state.repairFound = 0;
      repairBar = newRepairBar();
      setActivity(activity);
      repairPoller.start();
    }).catch(function (err) {
      render();
      ui.failure(activity === Activity.REPAIR ? 'action.repair' : 'action.verify', err);
    });
  }

  function pollRepair() {
    var fn = state.activity === Activity.VERIFY ? 'GetVerifyGameInfo' : 'GetFixGameInfo';
    return call(fn).then(function (r) {
      if (state.activity !== Activity.REPAIR && state.activity !== Activity.VERIFY) { repairPoller.stop(); return; }
      var verify = state.activity === Activity.VERIFY;
      if (r.status === RepairStatus.REFUSED) {
        repairPoller.stop();
        state.repair = null;
        setActivity(Activity.IDLE);
        tellBusy(r.busy);
        return;
      }
      if (r.status === RepairStatus.DONE || r.status === RepairStatus.FAILED) {
        repairPoller.stop();
        // A run that went through its download phase found damaged files; the sizes keep that phase's values.
        var found = state.repair && state.repair.status === RepairStatus.DOWNLOADING
          ? Math.max(fmt.num(r.total_size), fmt.num(state.repair.total)) : state.repairFound;
        var ok = r.status === RepairStatus.DONE;
        // Its manifest could not be read, yet every file was whole by the installed list: nothing failed but
        // the look for updates.
        var whole = !ok && !!SERVER_UNCHECKED[r.download_server] && r.damaged_files === 0;
        if ((ok || whole) && state.repair) showEnd();
        state.repair = null;
        if (ok && (state.game === GameState.NEEDS_REPAIR || state.game === GameState.RESUMABLE ||
            (r.makes_version && state.game === GameState.NEEDS_DOWNLOAD)) &&
            state.runSeq === state.stateSeq) state.game = GameState.READY;
        // A link out of the game folder stopped the run: the user is told which, not to check the connection.
        // So is a file of the user's where the repair writes the installed list.
        var failure = r.link_out ? { key: 'error.repairLinkOut', values: { link: r.link_out } }
          : usersFileAtList(r) ? { key: 'error.repairUsersFile', values: { path: usersFileAtList(r) } }
            : { key: repairErrorKey(r) };
        if (ok || whole) setDetail(null);
        else setDetail(failure.key, failure.values);
        setActivity(Activity.IDLE);
        var files = fmt.num(r.repaired_files);
        if (whole) {
          ui.toast('info', t(verify ? 'toast.verifyDone' : 'toast.repairNothing'), t(SERVER_UNCHECKED[r.download_server]), 'repair');
        } else if (ok && r.makes_version) {
          ui.toast('success', t('toast.madeVersion', { version: r.makes_version }),
            t('toast.madeVersionText', { version: r.makes_version }), 'repair');
        } else if (ok && (files > 0 || found > 0)) {
          var done = files > 0
            ? t(files === 1 ? 'toast.repairedFile' : 'toast.repairedFiles', { count: files }) + (found > 0 ? ' ' + t('toast.repairedSize', { size: fmt.bytes(found) }) : '')
            : t('toast.repairedText', { size: fmt.bytes(found) });
          ui.toast('success', t(verify ? 'toast.verifyRepaired' : 'toast.repairDone'), done, 'repair');
        } else if (ok) {
          ui.toast('success', t(verify ? 'toast.verifyDone' : 'toast.repairNothing'), '', 'repair');
        } else {
          ui.toast('error', t(verify ? 'toast.verifyFailed' : 'toast.repairFailed'), t(failure.key, failure.values), 'repair');
        }
        refreshInfo();
        return;
      }
      state.repair = {
        status: r.status, cur: r.current_size, total: r.total_size, speed: r.speed, eta: r.eta_seconds,
        countDone: r.count_done, countTotal: r.count_total,
        prepStep: r.prep_step, prepDone: r.prep_done, prepTotal: r.prep_total,
        makesVersion: typeof r.makes_version === 'string' ? r.makes_version : '',
        percent: repairPercent(r)
      };
      if (r.status === RepairStatus.DOWNLOADING) state.repairFound = Math.max(state.repairFound, fmt.num(r.total_size));
      render();
    }).catch(function (err) {
      setDetail('error.poll', { detail: ui.errorText(err) });
      render();
    });
  }

  // ---- install folder --------------------------------------------------------------------------

  var install = { path: '', free: 0 };

  function renderInstallDialog() {
    ui.setPlain('install-path', install.path || '–');
    ui.setPlain('install-size', state.packageSize > 0 ? fmt.bytes(state.packageSize) : '–');
    ui.setPlain('install-free', fmt.bytes(install.free));
    var tooSmall = state.packageSize > 0 && install.free > 0 && install.free < state.packageSize;
    ui.show('install-warning', tooSmall);
    if (tooSmall) ui.setText('install-warning', 'install.noSpace');
    ui.$('btn-install-confirm').disabled = !install.path;
  }

  function openInstallDialog() {
    install.free = state.installDrive;
    install.path = state.rootPath;
    renderInstallDialog();
    ui.openDialog('dlg-install');
    refreshRootPath().then(function (path) {
      install.path = path;
      renderInstallDialog();
    }).catch(function (err) { ui.failure('action.readFolder', err); });
  }

  // Moving an installed game's folder leaves the game behind: ask first.
  function changeFolder(buttonId) {
    if (isInstalled() || state.game === GameState.RESUMABLE) {
      ui.setPlain('folder-current', state.rootPath || '–');
      var size = state.installedSize > 0 ? state.installedSize : state.packageSize;
      if (size > 0) ui.setText('folder-text', 'folder.text', { size: fmt.bytes(size) });
      else ui.setText('folder-text', 'folder.textNoSize');
      ui.$('btn-folder-confirm').dataset.from = buttonId;
      ui.openDialog('dlg-folder');
      return Promise.resolve(null);
    }
    return chooseFolder(buttonId);
  }

  // The folder picker returns the chosen folder with the product folder appended and its free space.
  function chooseFolder(buttonId) {
    var before = state.rootPath;
    var hadGame = isInstalled() || state.game === GameState.RESUMABLE;
    var failed = runFailed();
    return ui.busy(buttonId, call('SelectFolderDialog', { initial_path: state.rootPath }, { timeout: 0 }))
      .then(function (r) {
        // Another run holds the game folder: the folder stays as it is.
        if (refusedAsBusy(r)) return r;
        var moved = typeof r.new_path === 'string' && r.new_path !== before;
        // The launcher checks no folder after ending a failed run: the state it last sent stays true.
        var leaving = moved && failed && inDownloadOrPackageRun();
        if (leaving) leaveFailedRun();
        if (moved && !leaving && state.activity === Activity.IDLE && state.game !== null) {
          // The launcher checks the new folder and sends its game state, which says what the folder holds.
          state.folderMoved = true;
          if (hadGame) {
            // Until then nothing is known.
            state.game = null;
            setDetail(null);
            ui.show('game-info', false);
          }
        }
        if (typeof r.new_path === 'string') {
          state.rootPath = r.new_path;
          install.path = r.new_path;
          install.free = fmt.num(r.path_disk_size);
          state.installDrive = install.free;
        }
        renderInstallDialog();
        render();
        if (Quor.settings) Quor.settings.showPath(state.rootPath);
        return r;
      }).catch(function (err) { ui.failure('action.chooseFolder', err); });
  }

  // Finding an existing installation: the launcher adopts it and sends the new game state itself.
  function locateGame(buttonId) {
    ui.closeMenu();
    var failed = runFailed();
    return ui.busy(buttonId, call('ManualLocate', {}, { timeout: 0 })).then(function (r) {
      if (refusedAsBusy(r)) return;
      if (r.ret === 1) {
        if (failed && inDownloadOrPackageRun()) leaveFailedRun();
        ui.closeDialog('dlg-install');
        state.rootPath = r.path;
        if (Quor.settings) Quor.settings.showPath(r.path);
        ui.toast('success', t('toast.locateFound'), r.path);
      } else if (r.ret === 0) {
        ui.toast('error', t('toast.locateMissing'), r.path || '');
      }
    }).catch(function (err) { ui.failure('action.locate', err); });
  }

  function openGameFolder() {
    ui.closeMenu();
    var open = function (path) {
      return call('OpenFolder', { path: path }).catch(function (err) { ui.failure('action.openFolder', err); });
    };
    if (state.rootPath) return open(state.rootPath);
    return refreshRootPath().then(open).catch(function (err) { ui.failure('action.openFolder', err); });
  }

  // ---- update check and uninstall --------------------------------------------------------------

  // While the check runs it holds the game folder: the main button and the menu say so.
  function checkGameUpdate() {
    ui.closeMenu();
    if (packageFailed()) leaveFailedRun();
    setDetail(null);
    setActivity(Activity.CHECK);
    call('UpdateGameCheck', { show_toast: true }, { timeout: 30000 }).then(function (reply) {
      if (refusedAsBusy(reply)) {
        failCheck();
        return;
      }
      if (state.activity !== Activity.CHECK) return;  // its result came first
      ui.toast('info', t('toast.checkingUpdate'), '', 'game-update').dataset.pending = 'true';
      watchdog = setTimeout(failCheck, CHECK_WAIT_MS);
    }).catch(function (err) {
      failCheck();
      ui.failure('action.checkUpdate', err);
    });
  }

  function endCheck() {
    if (state.activity === Activity.CHECK) setActivity(Activity.IDLE);
  }
  function failCheck() {
    if (state.activity === Activity.CHECK) failStartCheck();
    endCheck();
  }

  function askUninstall() {
    ui.closeMenu();
    ui.setPlain('uninstall-path', state.rootPath);
    ui.openDialog('dlg-uninstall');
    refreshRootPath().then(function (p) { ui.setPlain('uninstall-path', p); }).catch(function () {});
  }

  function uninstall() {
    var failed = runFailed();
    state.uninstallAsked = true;
    state.uninstallEnded = false;
    ui.busy('btn-uninstall-confirm', call('UninstallGame', {})).then(function (r) {
      state.uninstallAsked = false;
      ui.closeDialog('dlg-uninstall');
      // Another run holds the game folder: nothing was removed, and nothing failed.
      if (refusedAsBusy(r)) return;
      if (r.game_run === 1) {
        ui.toast('error', t('toast.closeGameFirst'), '');
        return;
      }
      if (failed && inDownloadOrPackageRun()) leaveFailedRun();
      // A small folder is emptied before the reply arrives: there is nothing left to wait for.
      if (state.uninstallEnded) { render(); return; }
      setActivity(Activity.UNINSTALL);
      state.uninstall = { phase: 'counting', done: 0, total: 0 };
      render();
      armUninstallWatchdog();
    }).catch(function (err) {
      state.uninstallAsked = false;
      ui.closeDialog('dlg-uninstall');
      ui.failure('action.uninstall', err);
    });
  }

  // The result comes as a notification; never leave the page waiting for ever. Files still going keep it
  // waiting: a large game on a slow disk takes long.
  function armUninstallWatchdog() {
    if (watchdog) clearTimeout(watchdog);
    watchdog = setTimeout(function () {
      if (state.activity !== Activity.UNINSTALL) return;
      setActivity(Activity.IDLE);
      ui.toast('error', t('toast.uninstallFailed'), t('error.timeout'));
    }, 300000);
  }

  // ---- notifications ---------------------------------------------------------------------------

  function onGameState(data) {
    if (!data || typeof data.game_state !== 'number') return;
    state.game = data.game_state;
    state.stateSeq++;
    if (typeof data.game_package_size === 'number') state.packageSize = data.game_package_size;
    if (typeof data.install_drive === 'number') state.installDrive = data.install_drive;
    if (typeof data.pre_download_install === 'number') state.preDownloadInstall = data.pre_download_install;
    // The launcher names the version of a waiting package, also one pre-downloaded before a restart.
    if (state.preDownloadInstall === 1 && typeof data.pre_download_ver === 'string') state.preDownloaded = data.pre_download_ver;
    if (state.preDownloadInstall === 0) state.preDownloaded = '';
    if (state.game === GameState.NEEDS_DOWNLOAD && packageWaits()) state.game = GameState.PACKAGE_READY;
    state.leftoverFiles = data.leftover_files === true;
    state.resumeKind = typeof data.resume_kind === 'string' ? data.resume_kind : '';
    state.downloadServer = SERVER_BANNER[data.download_server] ? data.download_server : '';
    state.offlineMissingFiles = typeof data.missing_files === 'number' ? data.missing_files : 0;
    state.offlineListDamaged = data.installed_list_damaged === true;
    state.preDownloadLost = typeof data.pre_download_lost === 'string' ? data.pre_download_lost : '';
    var offline = (state.game === GameState.OFFLINE_PLAYABLE || state.game === GameState.OFFLINE_MISSING) &&
      state.downloadServer === '';
    if (Quor.app) {
      if (offline) Quor.app.showOffline();
      else if (state.downloadServer) Quor.app.showServerOut(SERVER_BANNER[state.downloadServer]);
      else Quor.app.hideOffline();
    }
    if (state.activity === Activity.BOOT) state.activity = Activity.IDLE;
    // A check whose list could not be had answers with the offline state: it failed, and finished nothing.
    var offlineState = state.game === GameState.OFFLINE_PLAYABLE || state.game === GameState.OFFLINE_MISSING;
    if (readsLists(state.activity) && offlineState) failStartCheck();
    // A check that found damage, or whose manifest could not be read, answers with a game state.
    if (state.activity === Activity.CHECK) {
      endStartCheck();
      state.activity = Activity.IDLE;
    }
    state.configFailed = null;
    if (state.game !== GameState.NEEDS_DOWNLOAD) dismissUpdateOffer();
    // A check that found damage answers with a game state instead of a check result.
    document.querySelectorAll('#toasts .toast[data-pending="true"]').forEach(function (el) { el.remove(); });
    // A start that found an update, or without the platform files missing, comes back with the new state
    // instead of a running game.
    if (state.activity === Activity.STARTING && (state.game === GameState.NEEDS_DOWNLOAD ||
        state.game === GameState.NEEDS_REPAIR || state.game === GameState.OFFLINE_MISSING)) {
      endStartCheck();
      state.activity = Activity.IDLE;
    }
    if (state.game === GameState.NEEDS_REPAIR && state.activity === Activity.IDLE) {
      setDetail('state.repairHint');
    } else if (filesRemain() && state.activity === Activity.IDLE) {
      setDetail('state.leftoverHint');
    } else if (state.game === GameState.NEEDS_DOWNLOAD && state.activity === Activity.IDLE &&
        state.preDownloadLost !== '' && state.preDownloadLost === state.version) {
      // The update downloads the version whose pre-download the folder lost: the page says why.
      setDetail('state.packageRecordsLost');
    } else if (state.activity === Activity.IDLE && !(state.game === GameState.NEEDS_DOWNLOAD && state.detail &&
        (state.detail.key === 'state.packageDropped' || state.detail.key === 'state.packagesMissing' ||
         state.detail.key === 'state.packageRecordsNotWhole' || state.detail.key === 'state.packageRecordsLost'))) {
      setDetail(null);
    }
    render();
    if (state.folderMoved) tellNewFolder();
    if (!offline) refreshInfo();
    if (installFolderNeeded()) refreshRootPath().catch(function () {});
    if (Quor.predownload) Quor.predownload.onGameState(state.game);
  }

  // The launcher has checked the folder the user changed to: the notice says what it holds, as the status
  // line tells it, or that it holds no game and what installing it downloads.
  function tellNewFolder() {
    state.folderMoved = false;
    var text;
    if (state.game === GameState.NOT_INSTALLED && !filesRemain()) {
      text = state.packageSize > 0 ? t('folder.holdsNothing', { size: fmt.bytes(state.packageSize) }) : t('folder.holdsNothingNoSize');
    } else {
      var line = statusLine();
      text = t('folder.holdsGame', { state: t(line.key, line.values) });
    }
    ui.toast('info', t('toast.folderChanged'), text, 'folder');
  }

  // "Game update available" is true only while the game state asks for the update.
  function dismissUpdateOffer() {
    document.querySelectorAll('#toasts .toast[data-offer="update"]').forEach(function (el) { el.remove(); });
  }

  function installFolderNeeded() { return !state.rootPath; }

  // The launcher installs a finished pre-download instead of downloading when it is the version now offered;
  // it tells that as an update (a check's result, or game state 2 with "pre_download_install" 1).
  function packageWaits() {
    return state.preDownloadInstall === 1 && state.preDownloaded !== '' && state.preDownloaded === state.version;
  }

  // A pre-download has finished: the launcher has recorded its package for installation.
  function onPreDownloaded(version) {
    state.preDownloadInstall = 1;
    state.preDownloaded = typeof version === 'string' ? version : '';
  }

  // Operating-system error codes of a failed start, told as what the user can do.
  var START_ERRORS = { 2: 'error.start.missing', 20: 'error.start.missing', 1: 'error.start.denied', 13: 'error.start.denied', 8: 'error.start.broken' };

  function onRunEnded(data) {
    // Nothing is left to end.
    ui.closeDialog('dlg-restart-game');
    if (data && typeof data === 'object' && data.error_code !== undefined) {
      if (state.activity === Activity.STARTING || state.activity === Activity.RUNNING) setActivity(Activity.IDLE);
      var key = START_ERRORS[data.error_code] || 'error.start.other';
      setDetail(key, { code: data.error_code });
      render();
      ui.toast('error', t('toast.startFailed'), t(key, { code: data.error_code }), 'game-start');
      return;
    }
    if (state.activity === Activity.STARTING || state.activity === Activity.RUNNING) {
      setDetail('state.gameClosed');
      setActivity(Activity.IDLE);
    } else if (state.activity === Activity.DOWNLOAD) {
      downloadPoller.runOnce();
    }
  }

  function onUpdateCheck(data) {
    if (!data || typeof data !== 'object') return;
    if (typeof data.error_code === 'number') failStartCheck();
    endCheck();
    if (data.ret === true && state.activity === Activity.STARTING) setActivity(Activity.IDLE);
    // A check that found an update leaves the launcher wanting the download: "UpdateGame" now updates.
    if (data.ret === true && state.game === GameState.READY) {
      state.game = packageWaits() ? GameState.PACKAGE_READY : GameState.NEEDS_DOWNLOAD;
      if (state.activity === Activity.IDLE) setDetail(null);
      render();
    }
    if (data.show_toast !== true) { ui.dismissToasts('game-update'); return; }
    // The server did not answer: whether an update exists is not known, and the user may ask again.
    if (typeof data.error_code === 'number') {
      ui.toast('error', t('toast.checkFailed'), t('error.checkUnreachable') + ui.codeSuffix(data.error_code), 'game-update');
      return;
    }
    // The notice names what the main button does: install the waiting package, or download the update.
    var offer = packageWaits() ? ['toast.packageAvailable', 'toast.packageAvailableText'] : ['toast.updateAvailable', 'toast.updateAvailableText'];
    if (data.ret === true) ui.toast('info', t(offer[0]), t(offer[1]), 'game-update').dataset.offer = 'update';
    else ui.toast('success', t('toast.upToDate'), '', 'game-update');
  }

  // The launcher has started the game's process.
  function onGameStarted() {
    if (state.activity === Activity.STARTING || state.activity === Activity.IDLE) {
      setDetail(null);
      setActivity(Activity.RUNNING);
    }
  }

  // How far the uninstall is, about once a second while it runs; a figure that moves re-arms the watchdog.
  function onUninstallProgress(data) {
    if (state.activity !== Activity.UNINSTALL || !data || typeof data !== 'object') return;
    var before = state.uninstall;
    state.uninstall = {
      phase: data.phase, done: fmt.num(data.count_done), total: fmt.num(data.count_total),
      eta: data.time_left === undefined ? -1 : fmt.num(data.time_left)
    };
    if (before && (before.done !== state.uninstall.done || before.phase !== state.uninstall.phase)) armUninstallWatchdog();
    render();
  }

  // How far the check behind a game start (or the menu's check for an update) is, while it reads and compares
  // the lists of game files.
  function onStartCheckProgress(data) {
    if (!readsLists(state.activity) || !data || typeof data !== 'object') return;
    state.startCheck = {
      phase: data.phase, done: fmt.num(data.count_done), total: fmt.num(data.count_total),
      listBytes: typeof data.list_bytes === 'number' ? data.list_bytes : -1,
      percentKnown: true,
      percent: startCheckBar.take(data.phase, fmt.num(data.count_done), fmt.num(data.count_total),
        { done: fmt.num(data.read_bytes), total: fmt.num(data.read_total) })
    };
    render();
  }

  // What the uninstall left in the folder because it is not the game's; nothing to say when it left nothing.
  function uninstallLeftText(data) {
    var folder = typeof data.left_folder === 'string' ? data.left_folder : '';
    if (data.game_files_known === false) return t('toast.uninstalledUnknown', { folder: folder });
    var count = fmt.num(data.left_items);
    if (count < 1) return '';
    return count === 1 ? t('toast.uninstalledLeftOne', { folder: folder })
      : t('toast.uninstalledLeft', { count: count, folder: folder });
  }

  function onUninstalled(data) {
    var ok = !!(data && data.ret === true);
    // Whatever held the folder before has ended: the uninstall ran after it.
    onHolderEnded();
    if (state.uninstallAsked) state.uninstallEnded = true;
    if (state.activity === Activity.UNINSTALL) setActivity(Activity.IDLE);
    if (ok) {
      state.game = GameState.NOT_INSTALLED;
      state.leftoverFiles = false;
      state.installedVersion = '';
      state.installedSize = 0;
      setDetail(null);
      ui.show('game-info', false);
      if (Quor.predownload) Quor.predownload.onUninstalled();
      render();
      ui.toast('success', t('toast.uninstalled'), uninstallLeftText(data));
    } else {
      ui.toast('error', t('toast.uninstallFailed'), uninstallFailedText(data || {}));
    }
  }

  // Why the game's files are still there, and how many went when some did.
  function uninstallFailedText(data) {
    var folder = typeof data.left_folder === 'string' ? data.left_folder : '';
    if (data.game_files_known === false) return t('error.uninstallUnknown', { folder: folder });
    var total = fmt.num(data.files_total);
    if (total > 0) return t('error.uninstallPart', { done: fmt.count(data.files_removed), total: fmt.count(total), folder: folder });
    return t('error.uninstall');
  }

  function onDownloadPaused() {
    if (state.activity === Activity.DOWNLOAD && state.run) {
      state.run.status = RunStatus.PAUSED;
      render();
    }
  }

  // The launcher's message for the user comes in the launcher's own words and language; "about" says what
  // failed. A failed game start is told in the page's words, with the failure code that follows; a launcher
  // update that could not start is the settings' to tell, and blames no game.
  function onUserMessage(data) {
    if (!data || typeof data !== 'object') return;
    if (data.about === 'launcher_update') {
      if (Quor.settings) Quor.settings.onLauncherUpdateFailed();
      return;
    }
    state.lastStartFailureNotice = Date.now();
    if (state.activity === Activity.STARTING || state.activity === Activity.RUNNING) setActivity(Activity.IDLE);
    ui.toast('error', t('toast.startFailed'), t('error.start.other'), 'game-start');
  }

  // A start that had answered found the game folder held afterwards (notification type 13): the run it
  // was to begin never began.
  // "start" names the refused start; a repair's refusal comes through its poll.
  function onBusy(data) {
    if (!data || typeof data !== 'object') return;
    var ends = { game_start: Activity.STARTING, update_check: Activity.CHECK }[data.start];
    if (ends && state.activity === ends) {
      failStartCheck();
      ui.dismissToasts('game-update');
      setActivity(Activity.IDLE);
    }
    if (data.start === 'pre_download' && Quor.predownload) Quor.predownload.onBusy();
    tellBusy(data.busy);
  }

  // ---- wiring ----------------------------------------------------------------------------------

  function bind() {
    ui.$('btn-main').addEventListener('click', onMainClick);
    ui.$('btn-pause').addEventListener('click', pauseRun);
    ui.$('btn-resume').addEventListener('click', function () { resumeRun('btn-resume'); });
    ui.$('btn-retry').addEventListener('click', retryRun);
    ui.$('btn-menu').addEventListener('click', function (e) { e.stopPropagation(); ui.toggleMenu(); });
    ui.$('menu-check-update').addEventListener('click', checkGameUpdate);
    ui.$('menu-verify').addEventListener('click', function () { startRepair('VerifyGameStart', Activity.VERIFY); });
    ui.$('menu-repair').addEventListener('click', function () { startRepair('FixGameStart', Activity.REPAIR); });
    ui.$('menu-open-folder').addEventListener('click', openGameFolder);
    ui.$('menu-locate').addEventListener('click', function () { locateGame('menu-locate'); });
    ui.$('menu-uninstall').addEventListener('click', askUninstall);
    ui.$('btn-install-change').addEventListener('click', function () { chooseFolder('btn-install-change'); });
    ui.$('btn-install-locate').addEventListener('click', function () { locateGame('btn-install-locate'); });
    ui.$('btn-install-cancel').addEventListener('click', function () { ui.closeDialog('dlg-install'); });
    ui.$('btn-install-confirm').addEventListener('click', function () {
      ui.closeDialog('dlg-install');
      startDownload('NewDownload');
    });
    ui.$('btn-uninstall-cancel').addEventListener('click', function () { ui.closeDialog('dlg-uninstall'); });
    ui.$('btn-uninstall-confirm').addEventListener('click', uninstall);
    ui.$('btn-restart-game-cancel').addEventListener('click', function () { ui.closeDialog('dlg-restart-game'); });
    ui.$('btn-restart-game-confirm').addEventListener('click', function () {
      ui.closeDialog('dlg-restart-game');
      if (state.activity === Activity.RUNNING) updateGame({ end_running_game: true });
    });
    ui.$('btn-folder-cancel').addEventListener('click', function () { ui.closeDialog('dlg-folder'); });
    ui.$('btn-folder-confirm').addEventListener('click', function () {
      ui.closeDialog('dlg-folder');
      chooseFolder(ui.$('btn-folder-confirm').dataset.from || 'btn-settings-change-folder');
    });
  }

  // A page loaded while a run is going on (a reload) picks the run up again.
  function resumeFromLauncher() {
    return call('DownloadVelocity').then(function (dv) {
      var s = dv.download_completed;
      if (s === RunStatus.RUNNING || s === RunStatus.PAUSED || s === RunStatus.PAUSING || s === RunStatus.FAILED) {
        state.run = { status: s, phase: 'download', cur: dv.str_cur, total: dv.str_total, speed: dv.velocity, eta: runEta(dv), error: dv.download_error_code };
        state.sawRunning = true;
        setActivity(Activity.DOWNLOAD);
        downloadPoller.start();
      }
    }).catch(function () { /* the game state notification decides */ });
  }

  Quor.game = {
    GameState: GameState, Activity: Activity, state: state,
    bind: bind, render: render, refreshInfo: refreshInfo, refreshRootPath: refreshRootPath,
    resumeFromLauncher: resumeFromLauncher, chooseFolder: chooseFolder, changeFolder: changeFolder,
    locateGame: locateGame, openGameFolder: openGameFolder, isBusy: isBusy,
    onGameState: onGameState, onRunEnded: onRunEnded, onUpdateCheck: onUpdateCheck,
    onConfig: onConfig, onConfigFailed: onConfigFailed, onGameStarted: onGameStarted,
    onUninstalled: onUninstalled, onUninstallProgress: onUninstallProgress, onStartCheckProgress: onStartCheckProgress, onDownloadPaused: onDownloadPaused,
    onUserMessage: onUserMessage, onPreDownloaded: onPreDownloaded, onBusy: onBusy, refusedAsBusy: refusedAsBusy,
    onHolderEnded: onHolderEnded, runInFolder: runInFolder
  };
})(window.Quor = window.Quor || {});
