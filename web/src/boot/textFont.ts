// The text font's faces: several hundred @font-face rules, one per weight
// and character range. They load once the first frame is out of the way,
// since parsing them would hold the first frame back by tens of
// milliseconds, while text shows in the system font until the face it
// needs has arrived either way (font-display: swap).
let requested: Promise<unknown> | null = null;

export function loadTextFont(): Promise<unknown> {
  requested ??= import("@fonts/misans.css");
  return requested;
}
