// Runs on every page of the starter theme. Add site-wide behaviour here.
document.addEventListener("DOMContentLoaded", () => {
  console.debug("[quolm] document loaded:", document.location.pathname);
});
