// Markdown of skill documents: front matter, rendering to safe HTML and the
// element that shows it.
//
// A skill's documents come from anywhere, so the rendering trusts nothing:
// CommonMark without extensions and without raw HTML (tags in the text show
// as text), fenced code with a named language coloured by the highlighter,
// links only to http, https and mailto addresses (any other link keeps its
// text but no address), pictures only from the app's own origin or from
// data: URLs (any other is dropped), and the result passes the sanitizer
// before it reaches the page. A click on a link never navigates the window:
// it opens the address in the user's browser.

import DOMPurify, { type DOMPurify as Purifier } from "dompurify";
import hljs from "highlight.js/lib/core";
import bash from "highlight.js/lib/languages/bash";
import c from "highlight.js/lib/languages/c";
import cpp from "highlight.js/lib/languages/cpp";
import csharp from "highlight.js/lib/languages/csharp";
import css from "highlight.js/lib/languages/css";
import diff from "highlight.js/lib/languages/diff";
import dockerfile from "highlight.js/lib/languages/dockerfile";
import go from "highlight.js/lib/languages/go";
import ini from "highlight.js/lib/languages/ini";
import java from "highlight.js/lib/languages/java";
import javascript from "highlight.js/lib/languages/javascript";
import json from "highlight.js/lib/languages/json";
import kotlin from "highlight.js/lib/languages/kotlin";
import markdown from "highlight.js/lib/languages/markdown";
import php from "highlight.js/lib/languages/php";
import plaintext from "highlight.js/lib/languages/plaintext";
import powershell from "highlight.js/lib/languages/powershell";
import python from "highlight.js/lib/languages/python";
import ruby from "highlight.js/lib/languages/ruby";
import rust from "highlight.js/lib/languages/rust";
import shell from "highlight.js/lib/languages/shell";
import sql from "highlight.js/lib/languages/sql";
import swift from "highlight.js/lib/languages/swift";
import typescript from "highlight.js/lib/languages/typescript";
import xml from "highlight.js/lib/languages/xml";
import yaml from "highlight.js/lib/languages/yaml";
import MarkdownIt from "markdown-it";
import { memo, useEffect, useMemo, useState, type MouseEvent } from "react";

import { openExternalUrl } from "../../shared/external";
import { cx } from "../../ui/classNames";

import "./files.css";

// The languages a skill's code blocks commonly use (with their aliases:
// js, ts, sh, zsh, py, yml, html, toml, ...); others stay uncoloured.
const LANGUAGES = {
  bash, c, cpp, csharp, css, diff, dockerfile, go, ini, java, javascript, json, kotlin, markdown,
  php, plaintext, powershell, python, ruby, rust, shell, sql, swift, typescript, xml, yaml,
};
for (const [name, language] of Object.entries(LANGUAGES)) hljs.registerLanguage(name, language);

const LINK_ADDRESS = /^(?:https?:\/\/|mailto:)/i;
const IMAGE_ADDRESS = /^(?:tarnix:\/\/localhost\/|data:image\/[a-z0-9.+-]+[;,])/i;

// True for an address a rendered link may carry: http, https or mailto.
export function isExternalHref(href: string): boolean {
  return LINK_ADDRESS.test(href);
}

function isAllowedImage(src: string): boolean {
  return IMAGE_ADDRESS.test(src);
}

export interface FrontMatterSplit {
  // The lines between the opening and closing "---", blank ones dropped.
  frontMatter: string[];
  body: string;
}

// Splits a document into its front matter and body. After a leading byte
// order mark, a first line "---" and a later line "---" (both trimmed)
// enclose the front matter; the body is every line after the closing one.
// Without both markers the whole text is the body.
export function splitFrontMatter(text: string): FrontMatterSplit {
  const clean = text.startsWith("\uFEFF") ? text.slice(1) : text;
  const lines = clean.split(/\r?\n/);
  if (lines[0]?.trim() !== "---") return { frontMatter: [], body: clean };
  const closing = lines.findIndex((line, index) => index > 0 && line.trim() === "---");
  if (closing < 0) return { frontMatter: [], body: clean };
  return {
    frontMatter: lines.slice(1, closing).filter((line) => line.trim() !== ""),
    body: lines.slice(closing + 1).join("\n"),
  };
}

function escapeAttribute(text: string): string {
  return text.replace(/[&<>"']/g, (ch) => `&#${ch.charCodeAt(0)};`);
}

const md = new MarkdownIt("commonmark", {
  html: false,
  linkify: false,
  typographer: false,
  highlight(code: string, language: string): string {
    if (!language || !hljs.getLanguage(language)) return "";
    const coloured = hljs.highlight(code, { language, ignoreIllegals: true }).value;
    return `<pre class="hljs"><code class="language-${escapeAttribute(language)}">${coloured}</code></pre>`;
  },
});

// Every link and picture is parsed as such; the renderer below decides what
// keeps its address.
md.validateLink = () => true;

md.renderer.rules.link_open = (tokens, index, options, _env, self) => {
  const token = tokens[index];
  const href = String(token.attrGet("href") ?? "");
  if (isExternalHref(href)) {
    token.attrSet("target", "_blank");
    token.attrSet("rel", "noopener noreferrer");
  } else {
    token.attrs = null;
  }
  return self.renderToken(tokens, index, options);
};

const renderImage = md.renderer.rules.image!;
md.renderer.rules.image = (tokens, index, options, env, self) =>
  isAllowedImage(String(tokens[index].attrGet("src") ?? "")) ? renderImage(tokens, index, options, env, self) : "";

const ALLOWED_TAGS = [
  "a", "blockquote", "br", "code", "em", "h1", "h2", "h3", "h4", "h5", "h6", "hr", "img", "li", "ol", "p",
  "pre", "span", "strong", "ul",
];
const ALLOWED_ATTR = ["alt", "class", "href", "rel", "src", "start", "target", "title"];

let purifier: Purifier | undefined;

// One sanitizer of our own, so that its hooks touch no other user.
function sanitizer(): Purifier {
  if (purifier) return purifier;
  const instance = DOMPurify(window);
  instance.addHook("afterSanitizeAttributes", (current) => {
    if (current.nodeType !== Node.ELEMENT_NODE) return;
    const node = current as Element;
    if (node.tagName === "A") {
      const href = node.getAttribute("href");
      if (href !== null && !isExternalHref(href)) node.removeAttribute("href");
      if (node.hasAttribute("href")) {
        node.setAttribute("target", "_blank");
        node.setAttribute("rel", "noopener noreferrer");
      } else {
        node.removeAttribute("target");
        node.removeAttribute("rel");
      }
    } else if (node.tagName === "IMG") {
      const src = node.getAttribute("src");
      if (src !== null && !isAllowedImage(src)) node.removeAttribute("src");
    }
  });
  purifier = instance;
  return instance;
}

// The document rendered as sanitized HTML.
export function renderMarkdown(text: string): string {
  return sanitizer().sanitize(md.render(text), {
    ALLOWED_TAGS,
    ALLOWED_ATTR,
    ALLOWED_URI_REGEXP: /^(?:https?:|mailto:|tarnix:)/i,
  });
}

// A code file coloured by the highlighter, as sanitized HTML, when its
// extension names a language the highlighter knows (plain text excepted);
// null otherwise.
export function highlightCodeFile(path: string, text: string): string | null {
  const extension = /\.([a-z0-9+-]+)$/i.exec(path)?.[1]?.toLowerCase();
  const language = extension ? hljs.getLanguage(extension) : undefined;
  if (!extension || !language || language.name === "Plain text") return null;
  const coloured = hljs.highlight(text, { language: extension, ignoreIllegals: true }).value;
  return sanitizer().sanitize(coloured, { ALLOWED_TAGS: ["span"], ALLOWED_ATTR: ["class"] });
}

// A long document is rendered piece by piece, one piece per task, so that
// the page keeps answering while it fills in.
export const MARKDOWN_CHUNK_SIZE = 16 * 1024;

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
// The underline of a heading, which belongs to the line before it.
const SETEXT = /^(?:=+|-+)\s*$/;

// `text` in pieces of about `size` characters, each cut outside a fenced
// code block, before a line that starts at the margin: after a blank line,
// so that every piece renders as it does within the whole, or, when a block
// runs on past twice the size (a list or paragraph of thousands of lines),
// at the next such line.
export function markdownChunks(text: string, size = MARKDOWN_CHUNK_SIZE): string[] {
  if (text.length <= size) return [text];
  const lines = text.split("\n");
  const chunks: string[] = [];
  let start = 0;
  let length = 0;
  let fence: string | null = null;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    length += line.length + 1;
    const marker = FENCE.exec(line)?.[1];
    if (marker && (fence === null || (marker[0] === fence[0] && marker.length >= fence.length))) {
      fence = fence === null ? marker : null;
    }
    const next = lines[i + 1];
    const boundary = line.trim() === "" || length >= 2 * size;
    if (fence === null && length >= size && boundary && next !== undefined && /^\S/.test(next) && !SETEXT.test(next)) {
      chunks.push(lines.slice(start, i + 1).join("\n"));
      start = i + 1;
      length = 0;
    }
  }
  chunks.push(lines.slice(start).join("\n"));
  return chunks;
}

const MarkdownChunk = memo(function MarkdownChunk({ text }: { text: string }) {
  const html = useMemo(() => renderMarkdown(text), [text]);
  return <div className="markdown-body__chunk" dangerouslySetInnerHTML={{ __html: html }} />;
});

export interface MarkdownViewProps {
  text: string;
  className?: string;
}

// A rendered document (class `markdown-body`). Links open in the user's
// browser; the window itself never follows one.
export function MarkdownView({ text, className }: MarkdownViewProps) {
  const chunks = useMemo(() => markdownChunks(text), [text]);
  const [shown, setShown] = useState({ chunks, count: 1 });
  const count = shown.chunks === chunks ? shown.count : 1;
  useEffect(() => {
    if (count >= chunks.length) return;
    const timer = setTimeout(() => setShown({ chunks, count: count + 1 }), 0);
    return () => clearTimeout(timer);
  }, [chunks, count]);
  const onClick = (event: MouseEvent<HTMLDivElement>) => {
    const anchor = event.target instanceof Element ? event.target.closest("a") : null;
    if (!anchor) return;
    event.preventDefault();
    const href = anchor.getAttribute("href");
    if (href !== null && isExternalHref(href)) void openExternalUrl(href);
  };
  const onAuxClick = (event: MouseEvent<HTMLDivElement>) => {
    if (event.target instanceof Element && event.target.closest("a")) event.preventDefault();
  };
  return (
    <div className={cx("markdown-body", className)} onClick={onClick} onAuxClick={onAuxClick}>
      {chunks.slice(0, count).map((chunk, index) => (
        <MarkdownChunk key={index} text={chunk} />
      ))}
    </div>
  );
}
