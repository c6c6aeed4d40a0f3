// The light and dark theme: the title bar's theme button, the user's choice
// kept in localStorage (index.html's inline script applies it before the
// first paint), following the system's theme until the user picks one, and
// telling the host so the window's frame matches.
// May call: core.js, host.js (callHost).
(function (VZ) {
  'use strict';

  const { THEME_KEY, FADE_MS, root, $, reducedMotion, darkScheme, state, callHost } = VZ;

  let fadeTimer = 0;
  function storedTheme() {
    try {
      const t = localStorage.getItem(THEME_KEY);
      return t === 'light' || t === 'dark' ? t : null;
    } catch (e) {
      return null; // storage unavailable: follow the system
    }
  }
  function currentTheme() {
    return root.getAttribute('data-theme') === 'dark' ? 'dark' : 'light';
  }
  function renderThemeButton() {
    const next = currentTheme() === 'dark' ? 'light' : 'dark';
    const btn = $('theme-toggle');
    btn.setAttribute('aria-label', 'Switch to ' + next + ' theme');
    btn.title = 'Switch to ' + next + ' theme';
  }
  function applyTheme(theme) {
    if (theme === currentTheme()) return;
    const animate = !reducedMotion.matches;
    if (animate) root.classList.add('theme-fade');
    root.setAttribute('data-theme', theme);
    renderThemeButton();
    clearTimeout(fadeTimer);
    if (animate) fadeTimer = setTimeout(() => root.classList.remove('theme-fade'), FADE_MS);
    if (state.started) callHost('set_theme', [theme, animate], null).catch((err) => console.error('set_theme failed', err));
  }
  $('theme-toggle').addEventListener('click', () => {
    const theme = currentTheme() === 'dark' ? 'light' : 'dark';
    try { localStorage.setItem(THEME_KEY, theme); } catch (e) { /* storage unavailable: not remembered */ }
    applyTheme(theme);
  });
  // Until the user picks a theme the page follows the system's, also when it changes.
  darkScheme.addEventListener('change', () => {
    if (!storedTheme()) applyTheme(darkScheme.matches ? 'dark' : 'light');
  });
  renderThemeButton();

  Object.assign(VZ, { currentTheme });
})(VZ);
