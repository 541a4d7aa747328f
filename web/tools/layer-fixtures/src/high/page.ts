import { base } from "../low/base";

export const page = base;
