import { dialog } from "../side/dialog";
import { inner } from "../side/inner";
import { open } from "../side/open";

export const reached = [dialog, inner, open, import("../side/inner.ts")];
