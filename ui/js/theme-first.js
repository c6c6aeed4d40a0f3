// Runs in the page's head, before the first paint, so the window never flashes
// the wrong colours: picks the stored theme, or the system's.
'use strict';
(function () {
  var theme = null;
  try { theme = localStorage.getItem('vz-theme'); } catch (e) { /* storage unavailable */ }
  if (theme !== 'light' && theme !== 'dark') {
    theme = window.matchMedia && matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
  }
  document.documentElement.setAttribute('data-theme', theme);
})();
