import { page } from "../high/page";

export const helper = page;
