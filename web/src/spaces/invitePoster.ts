// The invitation poster: its texts, its QR Code and its drawing on a canvas.
// Everything that comes from the service (names, the code) is drawn as text;
// the link in the QR Code is built on the product's own web site.

import qrcode from "qrcode-generator";

import type { AuthUser, WorkspaceInvite, WorkspaceMember } from "../cloud/records";
import { PRODUCT_SITE_URL } from "../config/app";
import { accountDisplayName } from "../state/authStore";
import { invitationLink } from "./members";
import { textColor, workspaceInitial } from "../state/workspaces";

export const POSTER_WIDTH = 380;
export const POSTER_HEIGHT = 560;
export const POSTER_SCALE = 2;
export const QR_PIXELS = 280;

const TEXT = "#2e3034";
const LABEL = "#7a8399";
const HINT = "#50576b";
const FONT = "MiSans, sans-serif";

// The code as people read it: blanks, "-" and "_" left out, and six
// characters shown as three, "-", three; any other code as it came.
export function shownInviteCode(code: string): string {
  const bare = code.replace(/[\s_-]/g, "");
  return bare.length === 6 ? `${bare.slice(0, 3)}-${bare.slice(3)}` : code;
}

// The link as shown: without its "http://" or "https://".
export function shownInviteLink(link: string): string {
  return link.replace(/^https?:\/\//i, "");
}

// Who made the invitation: the listed member with its `createdBy` id, else
// the signed-in user.
export function invitePosterInviter(
  invite: Pick<WorkspaceInvite, "createdBy">,
  members: readonly WorkspaceMember[],
  self: AuthUser | null,
): AuthUser | null {
  const member = invite.createdBy ? members.find((m) => m.userId === invite.createdBy) : undefined;
  if (member) {
    return { id: member.userId, username: member.username, email: member.email, githubLogin: member.githubLogin, phone: null, avatarUrl: member.avatarUrl };
  }
  return self;
}

export function inviterDisplayName(inviter: AuthUser | null, fallback: string): string {
  return (inviter ? accountDisplayName(inviter) : "") || fallback;
}

// The saved file's name; a name cannot hold a path separator.
export function posterFileName(spaceName: string): string {
  return `${spaceName.replace(/[/\0]/g, "_")}-invitation.png`;
}

type Translate = (key: "teamSkills.inviteCodeShareText" | "teamSkills.inviteLinkShareText", values: Record<string, string>) => string;

export function inviteCodeShareText(t: Translate, inviter: string, spaceName: string, code: string): string {
  return t("teamSkills.inviteCodeShareText", { inviter, name: spaceName, code }) + PRODUCT_SITE_URL;
}

export function inviteLinkShareText(t: Translate, link: string, spaceName: string): string {
  return `${link}#${t("teamSkills.inviteLinkShareText", { name: spaceName })}`;
}

export interface PosterTexts {
  inviteLine: string;
  spaceName: string;
  scanHint: string;
  codeLabel: string;
  code: string;
  linkLabel: string;
  link: string;
  website: string;
  inviterInitial: string;
  badgeColor: string;
  spaceInitial: string;
  spaceColor: string;
}

type PosterKey =
  | "teamSkills.qrInvite"
  | "teamSkills.inviteScanHint"
  | "teamSkills.inviteCodeLabel"
  | "teamSkills.inviteLinkLabel"
  | "teamSkills.inviteWebsite";

// Everything the poster writes, from the invitation, the space and the
// inviter's name. `link` is empty when the code leaves nothing to link to.
export function posterTexts(
  t: (key: PosterKey, values?: Record<string, string>) => string,
  invite: Pick<WorkspaceInvite, "code" | "createdBy" | "url">,
  space: { id: string; name: string },
  inviterName: string,
): PosterTexts {
  const link = invitationLink(invite.code, invite.url);
  return {
    inviteLine: t("teamSkills.qrInvite", { name: inviterName }),
    spaceName: space.name,
    scanHint: t("teamSkills.inviteScanHint"),
    codeLabel: t("teamSkills.inviteCodeLabel"),
    code: shownInviteCode(invite.code ?? ""),
    linkLabel: t("teamSkills.inviteLinkLabel"),
    link: shownInviteLink(link),
    website: t("teamSkills.inviteWebsite") + PRODUCT_SITE_URL,
    inviterInitial: Array.from(inviterName.trim())[0] ?? "?",
    badgeColor: textColor(invite.createdBy || space.id),
    spaceInitial: workspaceInitial(space.name),
    spaceColor: textColor(space.id),
  };
}

// The modules of `text` as a QR Code at error correction level H: true for dark.
export function qrModules(text: string): boolean[][] {
  const code = qrcode(0, "H");
  // Byte mode takes one character per byte: the text's UTF-8 bytes.
  code.addData(String.fromCharCode(...new TextEncoder().encode(text)), "Byte");
  code.make();
  const count = code.getModuleCount();
  return Array.from({ length: count }, (_, row) => Array.from({ length: count }, (_, col) => code.isDark(row, col)));
}

// Paints `modules` edge to edge (no quiet zone) on a square of `size` pixels.
export function paintQr(ctx: CanvasRenderingContext2D, modules: boolean[][], size: number): void {
  const count = modules.length;
  const edge = (i: number) => Math.round((i * size) / count);
  ctx.fillStyle = "#ffffff";
  ctx.fillRect(0, 0, size, size);
  ctx.fillStyle = "#000000";
  for (let row = 0; row < count; row++) {
    for (let col = 0; col < count; col++) {
      if (!modules[row][col]) continue;
      ctx.fillRect(edge(col), edge(row), edge(col + 1) - edge(col), edge(row + 1) - edge(row));
    }
  }
}

// The decoration behind the top of the poster: a soft glow of rings.
export function paintDecoration(ctx: CanvasRenderingContext2D, size: number): void {
  const middle = size / 2;
  const glow = ctx.createRadialGradient(middle, middle, 0, middle, middle, middle);
  glow.addColorStop(0, "rgba(255, 255, 255, 0.75)");
  glow.addColorStop(0.55, "rgba(236, 240, 255, 0.35)");
  glow.addColorStop(1, "rgba(209, 217, 253, 0)");
  ctx.fillStyle = glow;
  ctx.fillRect(0, 0, size, size);
  for (let ring = 1; ring <= 4; ring++) {
    ctx.beginPath();
    ctx.arc(middle, middle, (middle * ring) / 4.4, 0, Math.PI * 2);
    ctx.strokeStyle = `rgba(255, 255, 255, ${0.6 - ring * 0.1})`;
    ctx.lineWidth = size / 200;
    ctx.stroke();
  }
}

function roundedRect(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number): void {
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}

function text(
  ctx: CanvasRenderingContext2D,
  value: string,
  font: string,
  color: string,
  align: CanvasTextAlign,
  x: number,
  y: number,
  maxWidth: number,
): void {
  ctx.font = `${font} ${FONT}`;
  ctx.fillStyle = color;
  ctx.textAlign = align;
  ctx.fillText(value, x, y, maxWidth);
}

export interface PosterPictures {
  qr: CanvasImageSource;
  decoration: CanvasImageSource | null;
  spaceAvatar: CanvasImageSource | null;
  inviterAvatar: CanvasImageSource | null;
}

// Draws the poster on `ctx`, already sized and scaled; logical units.
export function paintPoster(ctx: CanvasRenderingContext2D, texts: PosterTexts, pictures: PosterPictures): void {
  ctx.save();
  roundedRect(ctx, 0, 0, POSTER_WIDTH, POSTER_HEIGHT, 16);
  ctx.clip();
  const background = ctx.createLinearGradient(0, 0, 0, POSTER_HEIGHT);
  background.addColorStop(0, "#d1d9fd");
  background.addColorStop(0.3895, "#ffffff");
  background.addColorStop(1, "#ffffff");
  ctx.fillStyle = background;
  ctx.fillRect(0, 0, POSTER_WIDTH, POSTER_HEIGHT);
  if (pictures.decoration) ctx.drawImage(pictures.decoration, -12.5, -243, 407.25, 407.25);

  // The inviter's badge.
  ctx.save();
  ctx.beginPath();
  ctx.arc(190, 68, 28, 0, Math.PI * 2);
  ctx.clip();
  ctx.fillStyle = texts.badgeColor;
  ctx.fillRect(162, 40, 56, 56);
  if (pictures.inviterAvatar) {
    ctx.drawImage(pictures.inviterAvatar, 162, 40, 56, 56);
  } else {
    ctx.textBaseline = "middle";
    text(ctx, texts.inviterInitial, "600 24px", "#ffffff", "center", 190, 68, 56);
    ctx.textBaseline = "alphabetic";
  }
  ctx.restore();
  ctx.beginPath();
  ctx.arc(190, 68, 27, 0, Math.PI * 2);
  ctx.strokeStyle = "#ffffff";
  ctx.lineWidth = 2;
  ctx.stroke();

  text(ctx, texts.inviteLine, "400 14px", TEXT, "center", 190, 115, 300);
  text(ctx, texts.spaceName, "600 16px", TEXT, "center", 190, 139, 300);

  // The QR Code with the space's picture over its centre.
  ctx.drawImage(pictures.qr, 120, 183, 140, 140);
  roundedRect(ctx, 174, 237, 32, 32, 6);
  ctx.fillStyle = "#ffffff";
  ctx.fill();
  ctx.save();
  roundedRect(ctx, 177, 240, 26, 26, 4);
  ctx.clip();
  if (pictures.spaceAvatar) {
    ctx.drawImage(pictures.spaceAvatar, 177, 240, 26, 26);
  } else {
    ctx.fillStyle = texts.spaceColor;
    ctx.fillRect(177, 240, 26, 26);
    ctx.textBaseline = "middle";
    text(ctx, texts.spaceInitial, "600 14px", "#ffffff", "center", 190, 253, 26);
    ctx.textBaseline = "alphabetic";
  }
  ctx.restore();

  text(ctx, texts.scanHint, "400 12px", HINT, "center", 190, 341, 300);
  text(ctx, texts.codeLabel, "600 16px", LABEL, "left", 40, 415, 90);
  text(ctx, texts.linkLabel, "600 16px", LABEL, "left", 40, 455, 240);
  text(ctx, texts.code, "600 20px", TEXT, "left", 142, 415, 138);
  text(ctx, texts.link, "600 14px", TEXT, "left", 40, 478, 240);
  text(ctx, texts.website, "400 12px", LABEL, "center", 190, 534, 300);
  ctx.restore();
}

// Whether a drawing is still wanted; a later drawing or a close ends it.
export interface DrawRun {
  readonly cancelled: boolean;
}

export class PosterCancelled extends Error {
  constructor() {
    super("poster-cancelled");
    this.name = "PosterCancelled";
  }
}

export interface PosterSources {
  texts: PosterTexts;
  // The link in the QR Code.
  qrLink: string;
  // Each resolves to the picture, or null when there is none or it fails.
  spaceAvatar: () => Promise<CanvasImageSource | null>;
  inviterAvatar: () => Promise<CanvasImageSource | null>;
  // Waits for the page's fonts (document.fonts.ready where there is one).
  fontsReady: () => Promise<unknown>;
}

function context(canvas: HTMLCanvasElement): CanvasRenderingContext2D {
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("canvas-unavailable");
  return ctx;
}

// Draws the whole poster on `canvas` (760 x 1120 pixels). Rejects with
// PosterCancelled when `run` is cancelled on the way, and with the failure
// when a step fails; a picture that fails to load counts as none.
export async function drawInvitePoster(canvas: HTMLCanvasElement, sources: PosterSources, run: DrawRun): Promise<void> {
  const check = () => {
    if (run.cancelled) throw new PosterCancelled();
  };
  await sources.fontsReady();
  check();
  if (sources.qrLink === "") throw new Error("invite-link-missing");
  const qr = document.createElement("canvas");
  qr.width = QR_PIXELS;
  qr.height = QR_PIXELS;
  paintQr(context(qr), qrModules(sources.qrLink), QR_PIXELS);

  const none = () => null;
  const decoration = (async () => {
    const size = 815;
    const glow = document.createElement("canvas");
    glow.width = size;
    glow.height = size;
    paintDecoration(context(glow), size);
    return glow;
  })().catch(none);
  const [spaceAvatar, inviterAvatar, glow] = await Promise.all([
    sources.spaceAvatar().catch(none),
    sources.inviterAvatar().catch(none),
    decoration,
  ]);
  check();

  canvas.width = POSTER_WIDTH * POSTER_SCALE;
  canvas.height = POSTER_HEIGHT * POSTER_SCALE;
  const ctx = context(canvas);
  ctx.setTransform(POSTER_SCALE, 0, 0, POSTER_SCALE, 0, 0);
  paintPoster(ctx, sources.texts, { qr, decoration: glow, spaceAvatar, inviterAvatar });
}

// The drawn poster as PNG bytes.
export function posterPng(canvas: HTMLCanvasElement): Promise<Uint8Array<ArrayBuffer>> {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => {
      if (!blob) {
        reject(new Error("poster-export-failed"));
        return;
      }
      const reader = new FileReader();
      reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
      reader.onerror = () => reject(reader.error ?? new Error("poster-export-failed"));
      reader.readAsArrayBuffer(blob);
    }, "image/png");
  });
}

// Loads a picture from `url`; null when it does not load. Pictures from
// other origins are asked for without credentials, so that a refusal shows
// as a failed load rather than a canvas that can no longer be exported.
export function loadPicture(url: string): Promise<HTMLImageElement | null> {
  return new Promise((resolve) => {
    const image = new Image();
    if (/^https?:/i.test(url)) image.crossOrigin = "anonymous";
    image.onload = () => resolve(image);
    image.onerror = () => resolve(null);
    image.src = url;
  });
}
