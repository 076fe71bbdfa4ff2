// Runs before the page draws: applies the theme the user chose, if any.
// Without one the computer's setting decides (through color-scheme in app.css).
(() => {
  let theme = null;
  try { theme = localStorage.getItem("theme"); } catch { /* storage off: the computer decides */ }
  if (theme === "light" || theme === "dark") document.documentElement.dataset.theme = theme;
})();
