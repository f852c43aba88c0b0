// The search box in the header: the site's search_index.json is fetched once, when the reader
// first turns to the box, and every keystroke lists the pages that hold all the words typed.
// Pages whose title holds them come first, then those with a heading that does, then the rest.
(() => {
  const kMaxResults = 12;
  const kExcerptBefore = 50;
  const kExcerptLength = 160;

  // The root of the documentation as an absolute URL, from the brand link that every page
  // has: it is relative, or on the not-found page below the path of base_url, so it is right
  // wherever the site is mounted.
  function siteRoot() {
    const brand = document.querySelector(".top .brand");
    return new URL(brand ? brand.href : "./", document.baseURI);
  }

  function words(query) {
    return query.toLowerCase().split(/\s+/).filter((word) => word !== "");
  }

  function holdsAll(text, terms) {
    const lower = text.toLowerCase();
    return terms.every((term) => lower.includes(term));
  }

  // 0 for a title match, 1 for a heading match, 2 for a match anywhere else in the page, and
  // null when some word is in none of them.
  function rank(page, terms) {
    if (holdsAll(page.title, terms)) return 0;
    if (page.headings.some((heading) => holdsAll(heading, terms))) return 1;
    if (holdsAll([page.title, ...page.headings, page.text].join("\n"), terms)) return 2;
    return null;
  }

  // Part of the page text around the first word typed, with every word typed marked.
  function excerpt(text, terms) {
    const at = text.toLowerCase().indexOf(terms[0]);
    let start = at < 0 ? 0 : Math.max(0, at - kExcerptBefore);
    if (start > 0) {
      const space = text.indexOf(" ", start);
      if (space >= 0 && space < at) start = space + 1;
    }
    let piece = text.slice(start, start + kExcerptLength);
    if (start > 0) piece = "… " + piece;
    if (start + kExcerptLength < text.length) piece += " …";

    const fragment = document.createDocumentFragment();
    const lower = piece.toLowerCase();
    let from = 0;
    while (from < piece.length) {
      let next = -1;
      let term = "";
      for (const candidate of terms) {
        const found = lower.indexOf(candidate, from);
        if (found >= 0 && (next < 0 || found < next)) {
          next = found;
          term = candidate;
        }
      }
      if (next < 0) break;
      fragment.append(piece.slice(from, next));
      const mark = document.createElement("mark");
      mark.textContent = piece.slice(next, next + term.length);
      fragment.append(mark);
      from = next + term.length;
    }
    fragment.append(piece.slice(from));
    return fragment;
  }

  function setUp(box) {
    const root = siteRoot();
    let index = null;
    let loading = null;

    const form = document.createElement("form");
    form.setAttribute("role", "search");
    const label = document.createElement("label");
    label.htmlFor = "search-input";
    label.className = "visually-hidden";
    label.textContent = "Search the documentation";
    const input = document.createElement("input");
    input.type = "search";
    input.id = "search-input";
    input.placeholder = "Search";
    input.autocomplete = "off";
    input.spellcheck = false;
    input.setAttribute("aria-controls", "search-results");
    input.setAttribute("aria-expanded", "false");
    const status = document.createElement("p");
    status.className = "visually-hidden";
    status.setAttribute("role", "status");
    const results = document.createElement("ul");
    results.id = "search-results";
    results.className = "search-results";
    results.setAttribute("aria-label", "Search results");
    results.hidden = true;
    form.append(label, input, status);
    box.append(form, results);

    function links() {
      return [...results.querySelectorAll("a")];
    }

    function close() {
      results.hidden = true;
      input.setAttribute("aria-expanded", "false");
    }

    function load() {
      if (!loading) {
        loading = fetch(new URL("search_index.json", root))
          .then((response) => {
            if (!response.ok) throw new Error(String(response.status));
            return response.json();
          })
          .then((json) => {
            const pages = Array.isArray(json.pages) ? json.pages : [];
            index = pages.map((page) => ({
              path: String(page.path || "/"),
              title: String(page.title || ""),
              headings: Array.isArray(page.headings) ? page.headings.map(String) : [],
              text: String(page.text || ""),
            }));
          })
          .catch(() => {
            // A later keystroke tries again rather than leaving the box dead.
            loading = null;
            status.textContent = "The search is not available.";
          });
      }
      return loading;
    }

    function show() {
      const terms = words(input.value);
      results.replaceChildren();
      if (index === null) {
        close();
        return;
      }
      if (terms.length === 0) {
        status.textContent = "";
        close();
        return;
      }
      const found = [];
      index.forEach((page, order) => {
        const r = rank(page, terms);
        if (r !== null) found.push({page, r, order});
      });
      found.sort((a, b) => a.r - b.r || a.order - b.order);
      for (const {page} of found.slice(0, kMaxResults)) {
        const item = document.createElement("li");
        const link = document.createElement("a");
        link.href = new URL(page.path.replace(/^\//, ""), root).href;
        const title = document.createElement("span");
        title.className = "title";
        title.textContent = page.title || page.path;
        const text = document.createElement("span");
        text.className = "excerpt";
        text.append(excerpt(page.text, terms));
        link.append(title, text);
        item.append(link);
        results.append(item);
      }
      if (found.length === 0) {
        const item = document.createElement("li");
        item.className = "none";
        item.textContent = "No pages found.";
        results.append(item);
      }
      status.textContent =
        found.length === 1 ? "1 page found." : `${found.length} pages found.`;
      results.hidden = false;
      input.setAttribute("aria-expanded", "true");
    }

    input.addEventListener("focus", load);
    input.addEventListener("input", () => { load().then(show); });
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      const first = links()[0];
      if (first) first.click();
    });
    // Arrow keys walk from the box through the results and back; Escape closes the list.
    box.addEventListener("keydown", (event) => {
      const all = links();
      const at = all.indexOf(document.activeElement);
      if (event.key === "ArrowDown" && all.length > 0 && !results.hidden) {
        event.preventDefault();
        all[Math.min(at + 1, all.length - 1)].focus();
      } else if (event.key === "ArrowUp" && at >= 0) {
        event.preventDefault();
        (at === 0 ? input : all[at - 1]).focus();
      } else if (event.key === "Escape") {
        close();
        input.focus();
      }
    });
    document.addEventListener("click", (event) => {
      if (!box.contains(event.target)) close();
    });
    // Closed when focus moves elsewhere, not when it merely leaves the box: some browsers
    // focus nothing on a click on a link, and closing then would swallow the click.
    document.addEventListener("focusin", (event) => {
      if (!box.contains(event.target)) close();
    });
    box.addEventListener("focusin", () => {
      if (results.childElementCount > 0 && input.value.trim() !== "") {
        results.hidden = false;
        input.setAttribute("aria-expanded", "true");
      }
    });
  }

  document.addEventListener("DOMContentLoaded", () => {
    const box = document.getElementById("search");
    if (box) setUp(box);
  });
})();
