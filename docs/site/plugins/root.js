// The way up from a page to the root of the documentation as a relative URL ("./", "../",
// "../../"), so that every link works wherever the site is mounted: at "/" on a local server
// and below the path of base_url once published. A page that is served at any depth (the
// not-found page) cannot be reached relatively: it takes the path of base_url instead.
export default function (path, servedAnywhere, baseUrl) {
  if (servedAnywhere) {
    const rest = String(baseUrl).replace(/^[A-Za-z][A-Za-z0-9+.-]*:\/\/[^/]*/, "");
    return rest.endsWith("/") ? rest : rest + "/";
  }
  const depth = String(path).split("/").length - 2;
  return depth > 0 ? "../".repeat(depth) : "./";
}
