export const FONTS_DIR: string;
export const MISANS_FACES: readonly (readonly [number, string])[];
export function buildFonts(): Promise<{ glyphs: number; faces: number }>;
