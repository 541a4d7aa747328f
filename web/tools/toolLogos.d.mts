export const LOGOS_DIR: string;
export const LOGO_SIZE: number;
export const LOGO_SOURCES: Record<string, string>;
export interface Picture {
  width: number;
  height: number;
  rgba: Buffer;
}
export function decodePng(bytes: Buffer): Picture;
export function encodePng(picture: Picture): Buffer;
export function scaleByArea(picture: Picture, size: number): Picture;
export function buildToolLogos(): number;
