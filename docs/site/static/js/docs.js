// Behaviour of every documentation page: the menu button that shows the sidebar on narrow
// screens, and a copy button on each code block. Without scripts the sidebar follows the page.
document.documentElement.classList.add("js");

// The text of a code block as written: the line numbers are markup of their own, never code,
// and the final line break is left out so that a pasted command does not run at once.
function codeText(code) {
  const copy = code.cloneNode(true);
  copy.querySelectorAll(".ln").forEach((number) => number.remove());
  return copy.textContent.replace(/\n$/, "");
}

function addCopyButton(pre) {
  const code = pre.querySelector("code");
  if (!code) return;
  const button = document.createElement("button");
  button.type = "button";
  button.className = "copy";
  button.textContent = "Copy";
  button.setAttribute("aria-label", "Copy the code");
  button.addEventListener("click", () => {
    navigator.clipboard.writeText(codeText(code)).then(
      () => { button.textContent = "Copied"; },
      () => { button.textContent = "Copy failed"; });
    setTimeout(() => { button.textContent = "Copy"; }, 2000);
  });
  pre.appendChild(button);
}

document.addEventListener("DOMContentLoaded", () => {
  const menu = document.querySelector(".menu");
  const side = document.getElementById("sidebar");
  if (menu && side) {
    menu.hidden = false;
    menu.addEventListener("click", () => {
      const open = side.classList.toggle("open");
      menu.setAttribute("aria-expanded", String(open));
    });
  }
  // The clipboard is offered only to pages in a secure context (https or this machine).
  if (navigator.clipboard) document.querySelectorAll("pre").forEach(addCopyButton);
});
