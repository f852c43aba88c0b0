// The aria-current value of a sidebar link: "page" on the page it leads to. Sidebar links are
// written relative to the root of the documentation, page paths from the root.
export default function (href, path) {
  return "/" + href === String(path) ? "page" : "false";
}
