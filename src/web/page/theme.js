// The stored theme, set before the page draws.
document.documentElement.dataset.theme = localStorage.getItem("theme") || "";
