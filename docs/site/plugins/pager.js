// A field of the sidebar link before ("prev") or after ("next") the page at `path`, reading
// the sidebar from its first section to its last: "label", or "href" as a URL relative to the
// page. Empty text when there is no such link, so the first and the last page have one each.
export default function (sections, path, which, field) {
  const links = (sections || []).flatMap((section) => section.links || []);
  const at = links.findIndex((link) => "/" + link.href === String(path));
  const other = at < 0 ? undefined : links[which === "prev" ? at - 1 : at + 1];
  if (!other) return "";
  if (field !== "href") return String(other[field]);
  const up = "../".repeat(String(path).split("/").length - 2);
  return up + other.href || "./";
}
