import { inner } from "./inner";

export const open = inner;
