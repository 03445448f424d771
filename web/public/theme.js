// Applies the saved theme before the first paint, so that a light page never flashes dark: "dark",
// "light" or "system" (the system's choice). The client's lib/theme.ts keeps it up to date afterwards.
(function () {
  var choice = 'dark';
  try {
    choice = localStorage.getItem('velmora.theme') || 'dark';
  } catch (e) {
    // storage refused: the default
  }
  var light = choice === 'light' || (choice === 'system' && window.matchMedia('(prefers-color-scheme: light)').matches);
  document.documentElement.setAttribute('data-theme', light ? 'light' : 'dark');
})();
