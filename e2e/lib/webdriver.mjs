// A minimal W3C WebDriver client on Node's fetch: just what the end-to-end
// tests use against WebKitWebDriver.

export const ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";

// An error answer of the driver ("no such element", "javascript error", ...).
export class WebDriverError extends Error {
  constructor(status, error, message, path) {
    super(`${error}: ${message} (HTTP ${status} for ${path})`);
    this.name = "WebDriverError";
    this.status = status;
    this.error = error;
  }
}

// Sends one command; resolves to the answer's `value`.
export async function command(baseUrl, method, path, body, { timeoutMs = 60_000 } = {}) {
  const init = {
    method,
    headers: { "content-type": "application/json; charset=utf-8" },
    signal: AbortSignal.timeout(timeoutMs),
  };
  if (body !== undefined) init.body = JSON.stringify(body);
  const response = await fetch(baseUrl + path, init);
  const text = await response.text();
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw new WebDriverError(response.status, "invalid answer", text.slice(0, 200), path);
  }
  const value = parsed?.value;
  if (!response.ok) {
    throw new WebDriverError(response.status, value?.error ?? "unknown error", value?.message ?? "", path);
  }
  return value;
}

export class Session {
  constructor(baseUrl, id, capabilities) {
    this.baseUrl = baseUrl;
    this.id = id;
    this.capabilities = capabilities;
  }

  static async create(baseUrl, alwaysMatch, options) {
    const value = await command(baseUrl, "POST", "/session", { capabilities: { alwaysMatch } }, options);
    return new Session(baseUrl, value.sessionId, value.capabilities);
  }

  send(method, path, body, options) {
    return command(this.baseUrl, method, `/session/${this.id}${path}`, body, options);
  }

  delete() {
    return command(this.baseUrl, "DELETE", `/session/${this.id}`, undefined, { timeoutMs: 20_000 });
  }

  // Runs `script` (a function body) in the page; resolves to its return value.
  execute(script, args = []) {
    return this.send("POST", "/execute/sync", { script, args });
  }

  // Runs `script` in the page; the script calls its last argument with the result.
  executeAsync(script, args = []) {
    return this.send("POST", "/execute/async", { script, args });
  }

  // Reloads the page; resolves once the new page has loaded.
  refresh() {
    return this.send("POST", "/refresh", {});
  }

  setTimeouts(timeouts) {
    return this.send("POST", "/timeouts", timeouts);
  }

  title() {
    return this.send("GET", "/title");
  }

  url() {
    return this.send("GET", "/url");
  }

  navigate(url) {
    return this.send("POST", "/url", { url });
  }

  windowHandles() {
    return this.send("GET", "/window/handles");
  }

  windowRect() {
    return this.send("GET", "/window/rect");
  }

  // The viewport as PNG bytes. WebKit answers with the next frame the page
  // presents, and a page painted without compositing (the app's mode on a
  // machine without a GPU) presents one only when something repaints: a
  // transparent outline on the root blinks while the shot is taken.
  async screenshot() {
    await this.execute(`
      if (!window.__e2eRepaint) {
        window.__e2eRepaint = setInterval(() => {
          const style = document.documentElement.style;
          style.outline = style.outline ? "" : "1px solid transparent";
        }, 16);
      }`);
    try {
      return Buffer.from(await this.send("GET", "/screenshot"), "base64");
    } finally {
      await this.execute(`clearInterval(window.__e2eRepaint); window.__e2eRepaint = undefined; document.documentElement.style.outline = "";`).catch(() => undefined);
    }
  }

  // The element reference of the first match of a CSS selector.
  async find(selector) {
    const value = await this.send("POST", "/element", { using: "css selector", value: selector });
    return value[ELEMENT_KEY];
  }

  elementText(element) {
    return this.send("GET", `/element/${element}/text`);
  }

  elementDisplayed(element) {
    return this.send("GET", `/element/${element}/displayed`);
  }

  click(element) {
    return this.send("POST", `/element/${element}/click`, {});
  }
}
