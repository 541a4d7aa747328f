import { c } from "./cycleC";

export const a = () => c;
