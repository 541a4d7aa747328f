import { page } from "../high/page";

export const up = page;
