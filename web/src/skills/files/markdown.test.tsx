import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import { MarkdownView, markdownChunks, renderMarkdown, splitFrontMatter } from "./markdown";

let bridge: FakeBridge | undefined;
afterEach(() => {
  cleanup();
  bridge?.remove();
  bridge = undefined;
});

const EXECUTABLE_TAGS = "script, iframe, frame, object, embed, svg, math, style, link, meta, base, form, input, button, textarea, video, audio, source";
const SAFE_HREF = /^(?:https?:\/\/|mailto:)/i;
const SAFE_SRC = /^(?:tarnix:\/\/localhost\/|data:image\/)/i;

// Hostile documents: each must come out as inert text.
const HOSTILE: [string, string][] = [
  ["script tag", "<script>window.__pwned = 1</script>"],
  ["img onerror", '<img src="x" onerror="window.__pwned = 1">'],
  ["iframe", '<iframe src="https://evil.example/"></iframe>'],
  ["svg onload", '<svg onload="window.__pwned = 1"><circle r="1"/></svg>'],
  ["raw anchor", "<a href=javascript:window.__pwned=1>click</a>"],
  ["javascript link", "[click](javascript:window.__pwned=1)"],
  ["mixed-case javascript link", "[click](JaVaScRiPt:window.__pwned=1)"],
  ["vbscript link", "[click](vbscript:msgbox(1))"],
  ["data html link", "[click](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)"],
  ["entity-encoded colon", "[click](javascript&colon;window.__pwned=1)"],
  ["numeric entity colon", "[click](javascript&#58;window.__pwned=1)"],
  ["tab inside scheme", "[click](java&#9;script:window.__pwned=1)"],
  ["angle-bracket destination", "[click](<javascript:window.__pwned=1>)"],
  ["autolink", "<javascript:window.__pwned=1>"],
  ["reference link", "[click][evil]\n\n[evil]: javascript:window.__pwned=1"],
  ["nested link", "[[inner](javascript:window.__pwned=1)](https://ok.example/)"],
  ["link in image alt", "![[x](javascript:window.__pwned=1)](https://evil.example/a.png)"],
  ["javascript image", "![x](javascript:window.__pwned=1)"],
  ["file link", "[click](file:///etc/passwd)"],
  ["data html image", "![x](data:text/html,<script>window.__pwned=1</script>)"],
  ["remote image", "![x](https://evil.example/track.png)"],
];

// Web links that try to break out of their attribute: they stay links to
// their page, without any other attribute.
const BREAKOUT: [string, string][] = [
  ["attribute breakout in a destination", '[click](https://ok.example/"onmouseover="window.__pwned=1)'],
  ["attribute breakout in a title", '[click](https://ok.example/ "a\\" onmouseover=\\"window.__pwned=1")'],
];

function inspect(html: string) {
  const host = document.createElement("div");
  host.innerHTML = html;
  const attributes = [...host.querySelectorAll("*")].flatMap((element) => [...element.attributes]);
  return {
    host,
    executable: [...host.querySelectorAll(EXECUTABLE_TAGS)].map((element) => element.tagName),
    handlers: attributes.filter((attribute) => /^on/i.test(attribute.name)).map((attribute) => attribute.name),
    hrefs: [...host.querySelectorAll("[href]")].map((element) => element.getAttribute("href")!),
    srcs: [...host.querySelectorAll("[src]")].map((element) => element.getAttribute("src")!),
  };
}

describe("renderMarkdown", () => {
  it.each([...HOSTILE, ...BREAKOUT])("renders a %s as inert content", (_name, source) => {
    const { executable, handlers, hrefs, srcs } = inspect(renderMarkdown(source));
    expect(executable).toEqual([]);
    expect(handlers).toEqual([]);
    expect(hrefs.filter((href) => !SAFE_HREF.test(href))).toEqual([]);
    expect(srcs.filter((src) => !SAFE_SRC.test(src))).toEqual([]);
  });

  it("shows raw HTML as text and keeps the text of a refused link", () => {
    const { host } = inspect(renderMarkdown("<script>x()</script>\n\n[keep me](javascript:x())"));
    expect(host.textContent).toContain("<script>x()</script>");
    const anchor = host.querySelector("a")!;
    expect(anchor.textContent).toBe("keep me");
    expect(anchor.hasAttribute("href")).toBe(false);
  });

  it("keeps web and mail links, opening outside without referrer, and app and data pictures", () => {
    const { host } = inspect(
      renderMarkdown(
        "[site](https://example.com/a) [plain](http://example.com) [mail](mailto:a@example.com)\n\n" +
          "![logo](tarnix://localhost/assets/logo.png) ![dot](data:image/png;base64,iVBORw0KGgo=)",
      ),
    );
    const links = [...host.querySelectorAll("a")];
    expect(links.map((a) => a.getAttribute("href"))).toEqual(["https://example.com/a", "http://example.com", "mailto:a@example.com"]);
    for (const link of links) {
      expect(link.getAttribute("target")).toBe("_blank");
      expect(link.getAttribute("rel")).toBe("noopener noreferrer");
    }
    expect([...host.querySelectorAll("img")].map((img) => img.getAttribute("src"))).toEqual([
      "tarnix://localhost/assets/logo.png",
      "data:image/png;base64,iVBORw0KGgo=",
    ]);
  });

  it.each([
    ["a known language", "```js\nconst a = 1;\n```", true],
    ["an alias", "```sh\necho hi\n```", true],
    ["no language", "```\nconst a = 1;\n```", false],
    ["an unknown language", "```nosuchlang\nconst a = 1;\n```", false],
    ["an indented block", "    const a = 1;", false],
  ])("colours a fenced block with %s only when the language is named and known", (_name, source, coloured) => {
    const { host } = inspect(renderMarkdown(source));
    expect(host.querySelector("pre code")?.textContent).toMatch(/const a = 1;|echo hi/);
    expect(host.querySelectorAll("[class^='hljs-']").length > 0).toBe(coloured);
  });

  it("has no extensions: tables, strikethrough and task lists stay text", () => {
    const { host } = inspect(renderMarkdown("| a | b |\n|---|---|\n| 1 | 2 |\n\n~~gone~~\n\n- [ ] task\n\nwww.example.com"));
    expect(host.querySelector("table, s, del, input, a")).toBeNull();
    expect(host.textContent).toContain("~~gone~~");
    expect(host.textContent).toContain("[ ] task");
  });
});

describe("MarkdownView", () => {
  it("opens a web link in the browser and never lets the window follow a link", () => {
    bridge = installFakeBridge({ "plugin:shell|open": () => null });
    const { container } = render(<MarkdownView text="[site](https://example.com/docs) [bad](javascript:x())" />);
    const [site, bad] = [...container.querySelectorAll("a")];
    expect(fireEvent.click(site)).toBe(false);
    expect(bridge.callsOf("plugin:shell|open")).toEqual([{ url: "https://example.com/docs" }]);
    expect(fireEvent.click(bad)).toBe(false);
    expect(bridge.calls).toHaveLength(1);
  });

  it.each(HOSTILE)("reaches no bridge from a %s", (_name, source) => {
    bridge = installFakeBridge();
    const { container } = render(<MarkdownView text={source} />);
    for (const element of container.querySelectorAll("*")) fireEvent.click(element);
    expect(bridge.calls).toEqual([]);
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
  });
});

describe("splitFrontMatter", () => {
  it.each([
    ["front matter", "---\nname: a\n\ndescription: b\n---\n# Body\ntext", ["name: a", "description: b"], "# Body\ntext"],
    ["a byte order mark and padded markers", "\uFEFF --- \r\nname: a\r\n  ---  \r\nbody", ["name: a"], "body"],
    ["no closing marker", "---\nname: a\n# Body", [], "---\nname: a\n# Body"],
    ["no opening marker", "# Title\n---\nrest", [], "# Title\n---\nrest"],
    ["an empty front matter", "---\n---\nbody", [], "body"],
  ])("handles %s", (_name, text, frontMatter, body) => {
    expect(splitFrontMatter(text)).toEqual({ frontMatter, body });
  });
});

describe("long documents", () => {
  const paragraph = (n: number) => `Paragraph ${n} ${"words ".repeat(30)}`;

  it("cut only between blocks at the margin, never inside a fenced block, and rejoin to the whole", () => {
    const fence = ["```python", ...Array.from({ length: 40 }, (_, i) => `x = ${i}`), "", "y = 1", "```"].join("\n");
    const text = [paragraph(1), "", fence, "", paragraph(2), "", "    indented code", "", paragraph(3)].join("\n");
    const chunks = markdownChunks(text, 50);
    expect(chunks.join("\n")).toBe(text);
    expect(chunks.length).toBeGreaterThan(2);
    for (const chunk of chunks) {
      expect(chunk.split("```").length % 2, chunk).toBe(1);
      expect(chunk.startsWith(" ")).toBe(false);
    }
    expect(markdownChunks("short")).toEqual(["short"]);
    // A list of thousands of lines without a blank one is cut between items.
    const list = Array.from({ length: 200 }, (_, i) => `- item ${i}`).join("\n");
    const items = markdownChunks(list, 100);
    expect(items.join("\n")).toBe(list);
    expect(items.length).toBeGreaterThan(5);
    expect(items.every((chunk) => chunk.startsWith("- item"))).toBe(true);
  });

  it("renders piece by piece, one piece per task, to the same document", () => {
    vi.useFakeTimers();
    try {
      const text = Array.from({ length: 400 }, (_, i) => paragraph(i)).join("\n\n");
      const { container } = render(<MarkdownView text={text} />);
      const paragraphs = () => container.querySelectorAll("p").length;
      const first = paragraphs();
      expect(first).toBeGreaterThan(0);
      expect(first).toBeLessThan(400);
      act(() => void vi.advanceTimersByTime(0));
      expect(paragraphs()).toBeGreaterThan(first);
      for (let i = 0; i < 50 && paragraphs() < 400; i++) act(() => void vi.advanceTimersByTime(0));
      expect(paragraphs()).toBe(400);
      expect(container.querySelector(".markdown-body")!.textContent).toBe(
        new DOMParser().parseFromString(renderMarkdown(text), "text/html").body.textContent,
      );
    } finally {
      vi.useRealTimers();
    }
  });
});
