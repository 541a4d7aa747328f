import { page } from "./high/page";
import { base } from "./low/base";

export const entry = [page, base];
