// A request body as the bytes the backend sends, and the content type the
// web view's fetch would give it: text as UTF-8 ("text/plain;charset=UTF-8"),
// URL parameters as a form ("application/x-www-form-urlencoded;charset=UTF-8"),
// bytes as they are, a Blob's bytes with its type, and a FormData as
// multipart/form-data, encoded here part by part with a boundary of its own
// (this web view cannot read a form back out of a Request).

export interface EncodedBody {
  bytes: Uint8Array;
  // The content type the body implies, null when it implies none.
  contentType: string | null;
}

const encoder = new TextEncoder();

// A Blob's bytes, read the way this web view supports.
function blobBytes(blob: Blob): Promise<Uint8Array> {
  if (typeof blob.arrayBuffer === "function") return blob.arrayBuffer().then((buffer) => new Uint8Array(buffer));
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error ?? new Error("the body cannot be read"));
    reader.readAsArrayBuffer(blob);
  });
}

// A form's boundary: long and random, so that no part's bytes hold it by
// chance.
function newBoundary(): string {
  const random = new Uint8Array(16);
  crypto.getRandomValues(random);
  return `----BrevandorFormBoundary${Array.from(random, (b) => b.toString(16).padStart(2, "0")).join("")}`;
}

// A field or file name inside a quoted header parameter, escaped as browsers
// escape it.
function quotedName(name: string): string {
  return name.replace(/\r/g, "%0D").replace(/\n/g, "%0A").replace(/"/g, "%22");
}

// Line breaks of a text field as CRLF.
function crlf(text: string): string {
  return text.replace(/\r\n|\r|\n/g, "\r\n");
}

function joined(pieces: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(pieces.reduce((size, piece) => size + piece.byteLength, 0));
  let at = 0;
  for (const piece of pieces) {
    out.set(piece, at);
    at += piece.byteLength;
  }
  return out;
}

// `form` as multipart/form-data with `boundary`.
export async function encodeMultipart(form: FormData, boundary: string): Promise<Uint8Array> {
  const pieces: Uint8Array[] = [];
  for (const [name, value] of form.entries()) {
    let head = `--${boundary}\r\nContent-Disposition: form-data; name="${quotedName(crlf(name))}"`;
    if (typeof value === "string") {
      pieces.push(encoder.encode(`${head}\r\n\r\n${crlf(value)}\r\n`));
      continue;
    }
    const file = value as Blob & { name?: string };
    head += `; filename="${quotedName(file.name ?? "blob")}"\r\nContent-Type: ${file.type || "application/octet-stream"}\r\n\r\n`;
    pieces.push(encoder.encode(head), await blobBytes(file), encoder.encode("\r\n"));
  }
  pieces.push(encoder.encode(`--${boundary}--\r\n`));
  return joined(pieces);
}

// The bytes and implied type of each body kind a page request may carry.
export async function encodeBody(body: BodyInit): Promise<EncodedBody> {
  if (typeof body === "string") return { bytes: encoder.encode(body), contentType: "text/plain;charset=UTF-8" };
  if (body instanceof URLSearchParams) {
    return { bytes: encoder.encode(body.toString()), contentType: "application/x-www-form-urlencoded;charset=UTF-8" };
  }
  if (body instanceof ArrayBuffer) return { bytes: new Uint8Array(body.slice(0)), contentType: null };
  if (ArrayBuffer.isView(body)) {
    return { bytes: new Uint8Array(body.buffer, body.byteOffset, body.byteLength).slice(), contentType: null };
  }
  if (typeof FormData !== "undefined" && body instanceof FormData) {
    const boundary = newBoundary();
    return { bytes: await encodeMultipart(body, boundary), contentType: `multipart/form-data; boundary=${boundary}` };
  }
  if (typeof Blob !== "undefined" && body instanceof Blob) return { bytes: await blobBytes(body), contentType: body.type || null };
  throw new TypeError("a request body of this kind cannot be sent");
}
