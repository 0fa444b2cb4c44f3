// Progress is pulled: a poller asks the launcher once a second while a run is active, and a
// progress view shows bytes, speed and time left.
(function (Quor) {
  'use strict';

  var POLL_MS = 1000;

  // Calls tick() every second until stop(); a tick that is still waiting for its answers is not overlapped.
  function Poller(tick) {
    this.tick = tick;
    this.timer = null;
    this.inFlight = false;
  }
  Poller.prototype.start = function () {
    if (this.timer) return;
    var self = this;
    this.timer = setInterval(function () { self.runOnce(); }, POLL_MS);
    this.runOnce();
  };
  Poller.prototype.runOnce = function () {
    if (this.inFlight) return;
    var self = this;
    this.inFlight = true;
    Promise.resolve().then(function () { return self.tick(); })
      .catch(function () { /* the tick shows its own failures */ })
      .finally(function () { self.inFlight = false; });
  };
  Poller.prototype.stop = function () {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
  };
  Poller.prototype.running = function () { return this.timer !== null; };

  // The whole run's percent from its steps in the order they run, each {done, total, weight}: a step counts
  // by its share done (none while its total is not known), weighed by what it costs against the others. The
  // bar of a run with several steps follows it: a step's own count starts again from nothing.
  function runPercent(steps) {
    var fmt = Quor.format, all = 0, done = 0;
    steps.forEach(function (step) {
      var weight = Math.max(fmt.num(step.weight), 0), total = fmt.num(step.total);
      all += weight;
      if (total > 0) done += weight * Math.min(Math.max(fmt.num(step.done) / total, 0), 1);
    });
    return all > 0 ? 100 * done / all : 0;
  }

  // Fills a progress view whose element ids start with prefix: -bar, -bytes, -speed, -eta, -percent.
  // values: {cur, total, percent, percentKnown, speed, eta, showSpeed, bytesKey, countKey, waitingKey,
  // waitingValues}; the bar shows percent (the whole run's) where given, else cur of total (percentKnown: the
  // percent is shown also while it is 0, the run's share done being known); with countKey
  // cur and total count files or packages, shown with that text and without a speed; waitingKey (with its
  // values) says what goes on while there is no total.
  function render(prefix, values) {
    var fmt = Quor.format, ui = Quor.ui;
    var whole = typeof values.percent === 'number';
    var pct = whole ? Math.min(Math.max(values.percent, 0), 100) : fmt.percent(values.cur, values.total);
    var bar = ui.$(prefix + '-bar');
    if (bar) bar.style.width = pct.toFixed(1) + '%';
    var percent = ui.$(prefix + '-percent');
    var known = fmt.num(values.total) > 0 || (whole && (pct > 0 || values.percentKnown === true));
    if (percent) ui.setPlain(percent, known ? Math.floor(pct) + '%' : '');
    // Until the launcher knows the total there is nothing to count against.
    var counted = !!values.countKey;
    if (fmt.num(values.total) > 0) {
      var shown = counted ? fmt.count : fmt.bytes;
      ui.setText(prefix + '-bytes', counted ? values.countKey : (values.bytesKey || 'progress.bytes'),
        { cur: shown(values.cur), total: shown(values.total) });
    } else {
      ui.setText(prefix + '-bytes', values.waitingKey || 'progress.preparing', values.waitingKey ? values.waitingValues : undefined);
    }
    // Speed and time left mean something only against a known total with something still to come.
    var active = values.showSpeed !== false && fmt.num(values.total) > 0 && fmt.num(values.cur) < fmt.num(values.total);
    if (counted) {
      ui.setText(prefix + '-speed', null);
    } else if (active && fmt.num(values.speed) > 0) {
      ui.setText(prefix + '-speed', 'progress.speed', { speed: fmt.speed(values.speed) });
    } else {
      ui.setText(prefix + '-speed', active ? 'progress.speedWaiting' : null);
    }
    // The time left goes on past a full count: a run records what it did after its last file.
    if (values.showSpeed !== false && fmt.num(values.total) > 0 && fmt.num(values.eta) > 0) {
      ui.setText(prefix + '-eta', 'progress.eta', { time: fmt.duration(values.eta) });
    } else {
      ui.setText(prefix + '-eta', null);
    }
  }

  // The clock a run's time is measured by (milliseconds); a test puts its own in.
  var clock = { now: function () { return Date.now(); } };

  // A run's bar: the whole run's percent, which never falls within the run. While the launcher tells the time
  // left of the whole run the bar goes by time: the page counts the run's time between the polls that see it
  // running (a pause is no part of it) and sets it against that time left, from where the bar stood when the
  // time first told it (its base). That base is the most of where the bar stood, what the run's figures show
  // done when the page first meets its time (a resumed run starts from its bytes, a run met part way from its
  // steps) and the share of the time counted before: a check before the transfer that took a second weighs
  // a second. Once the time has told the bar, a poll without a time left holds it; before, the figures do.
  function RunBar() {
    this.percent = 0;
    this.base = null;   // where the time took the bar over; null while it has not
    this.spentMs = 0;   // the run's time counted before the base
    this.sinceMs = 0;   // ... and since
    this.at = 0;        // when the last poll that saw the run running came; 0 after one that did not
  }
  // Counts the time since the poll before, when that one saw the run running.
  RunBar.prototype.count = function (running) {
    var now = clock.now();
    if (this.at > 0 && now > this.at) {
      if (this.base === null) this.spentMs += now - this.at;
      else this.sinceMs += now - this.at;
    }
    this.at = running ? now : 0;
  };
  // A bar the figures alone tell (a check by its counts): it never goes back.
  RunBar.prototype.hold = function (percent) {
    this.percent = Math.max(this.percent, Math.min(Math.max(Quor.format.num(percent), 0), 100));
    return this.percent;
  };
  // A poll: running or not, the launcher's time left of the whole run in seconds (none, 0 or less: not known)
  // and the share of the run its figures show done (0-100).
  RunBar.prototype.take = function (running, secondsLeft, figures) {
    this.count(running);
    var left = Quor.format.num(secondsLeft);
    if (!(left > 0)) return this.base === null ? this.hold(figures) : this.percent;
    if (this.base === null) {
      this.base = Math.max(this.percent, Math.min(Math.max(Quor.format.num(figures), 0), 100),
        100 * this.spentMs / (this.spentMs + 1000 * left));
      this.sinceMs = 0;
    }
    return this.hold(this.base + (100 - this.base) * this.sinceMs / (this.sinceMs + 1000 * left));
  };
  // Every step of the run is done by its figures: what may be left is the launcher recording it.
  RunBar.prototype.full = function () { return this.hold(100); };

  Quor.progress = { Poller: Poller, render: render, runPercent: runPercent, RunBar: RunBar, clock: clock };
})(window.Quor = window.Quor || {});
