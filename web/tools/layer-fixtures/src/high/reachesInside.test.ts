import { inner } from "../side/inner";

export const tested = inner;
