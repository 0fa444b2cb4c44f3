// Bench only, added to the bench's own copy of the page: starts the install the way the page's Install
// button and the dialog's confirmation do, then reports once that the page shows the download, and does
// nothing more, so the figure is the page's own cost and not a driver's.
(function () {
  'use strict';

  var url = window.QUOR_BENCH_URL;
  var step = 'wait-install';

  function $(id) { return document.getElementById(id); }
  function shown(el) { return !!el && !el.closest('[hidden]') && el.getClientRects().length > 0; }

  var timer = setInterval(function () {
    var body = document.body.dataset;
    if (step === 'wait-install' && body.ready === 'true' && shown($('btn-main')) && !$('btn-main').disabled &&
        $('btn-main').dataset.action === 'install') {
      $('btn-main').click();
      step = 'wait-dialog';
    } else if (step === 'wait-dialog' && shown($('btn-install-confirm')) && !$('btn-install-confirm').disabled) {
      $('btn-install-confirm').click();
      step = 'wait-download';
    } else if (step === 'wait-download' && body.activity === 'download' && shown($('progress-panel'))) {
      clearInterval(timer);
      fetch(url, { method: 'POST', mode: 'cors', body: JSON.stringify({ activity: body.activity, bench: 'downloading' }) })
        .catch(function () {});
    }
  }, 250);
})();
