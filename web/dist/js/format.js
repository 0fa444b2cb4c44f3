// Numbers as the user reads them: sizes, speeds, durations, counts.
(function (Quor) {
  'use strict';

  var UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

  function num(v) {
    var n = Number(v);
    return isFinite(n) && n > 0 ? n : 0;
  }

  function bytes(v) {
    var n = num(v);
    var i = 0;
    while (n >= 1024 && i < UNITS.length - 1) { n /= 1024; i++; }
    var digits = i === 0 ? 0 : (n >= 100 ? 0 : (n >= 10 ? 1 : 2));
    return n.toFixed(digits) + ' ' + UNITS[i];
  }

  function speed(v) {
    return bytes(v) + '/s';
  }

  // Seconds as "1 h 05 min" / "4 min 09 s" in the page's language.
  // A time left: a second begun counts whole, so "0 s" never shows while time remains.
  function duration(v) {
    var t = Quor.i18n.t;
    var s = Math.ceil(num(v));
    var h = Math.floor(s / 3600);
    var m = Math.floor((s % 3600) / 60);
    var sec = s % 60;
    var pad = function (x) { return (x < 10 ? '0' : '') + x; };
    if (h > 0) return t('time.hm', { h: h, m: pad(m) });
    if (m > 0) return t('time.ms', { m: m, s: pad(sec) });
    return t('time.s', { s: sec });
  }

  // A count of files or packages with thousands grouped: "100,002".
  function count(v) {
    return Math.floor(num(v)).toString().replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  }

  function percent(cur, total) {
    var c = num(cur), tot = num(total);
    if (tot <= 0) return 0;
    return Math.max(0, Math.min(100, (c / tot) * 100));
  }

  Quor.format = { bytes: bytes, speed: speed, duration: duration, percent: percent, num: num, count: count };
})(window.Quor = window.Quor || {});
