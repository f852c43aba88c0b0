// <relative-time><time datetime="2025-05-23T15:00:00-07:00">...</time></relative-time> shows the
// time relative to now ("3 days ago") in the reader's language, keeps the exact time as a
// tooltip, and refreshes itself every minute.
const UNITS = [
  ["year", 365 * 24 * 60 * 60],
  ["month", 30 * 24 * 60 * 60],
  ["week", 7 * 24 * 60 * 60],
  ["day", 24 * 60 * 60],
  ["hour", 60 * 60],
  ["minute", 60],
  ["second", 1],
];

class RelativeTime extends HTMLElement {
  #timer = null;

  connectedCallback() {
    this.#update();
    this.#timer = setInterval(() => this.#update(), 60 * 1000);
  }

  disconnectedCallback() {
    clearInterval(this.#timer);
    this.#timer = null;
  }

  #update() {
    const time = this.querySelector("time[datetime]");
    if (!time) return;
    const date = new Date(time.getAttribute("datetime"));
    if (Number.isNaN(date.getTime())) return;
    const seconds = Math.round((date.getTime() - Date.now()) / 1000);
    const formatter = new Intl.RelativeTimeFormat(navigator.language || undefined, {
      numeric: "auto",
    });
    const [unit, size] = UNITS.find(([, size]) => Math.abs(seconds) >= size) || UNITS[UNITS.length - 1];
    time.textContent = formatter.format(Math.round(seconds / size), unit);
    time.title = date.toLocaleString();
  }
}

if (!customElements.get("relative-time")) {
  customElements.define("relative-time", RelativeTime);
}
