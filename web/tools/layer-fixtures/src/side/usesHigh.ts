import { page } from "../high/page";

export const back = page;
