// A sample custom element: <example-component greeting="..."> shows a button that counts its
// clicks, and logs attribute changes and clicks to the browser console. Use it as a starting
// point for components of your own.
class ExampleComponent extends HTMLElement {
  static observedAttributes = ["greeting"];

  #clicks = 0;
  #button = null;

  connectedCallback() {
    if (this.#button) return;
    this.#button = document.createElement("button");
    this.#button.type = "button";
    this.#button.addEventListener("click", () => {
      this.#clicks += 1;
      console.log(`[example-component] clicked ${this.#clicks} time(s)`);
      this.#render();
    });
    this.append(this.#button);
    this.#render();
  }

  attributeChangedCallback(name, oldValue, newValue) {
    console.log(`[example-component] ${name} changed from ${oldValue} to ${newValue}`);
    this.#render();
  }

  #render() {
    if (!this.#button) return;
    const greeting = this.getAttribute("greeting") || "Hello";
    const count = document.createElement("span");
    count.className = "count";
    count.textContent = String(this.#clicks);
    this.#button.replaceChildren(`${greeting}: clicked `, count, ` time${this.#clicks === 1 ? "" : "s"}`);
  }
}

if (!customElements.get("example-component")) {
  customElements.define("example-component", ExampleComponent);
}
