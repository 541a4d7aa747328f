import { a as b } from "./cycleB";

export const a = () => b;
