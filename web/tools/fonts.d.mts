export const FONTS_DIR: string;
export function buildFonts(): Promise<{ glyphs: number; faces: number }>;
