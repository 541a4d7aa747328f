import { b } from "./cycleB";
import { a } from "./cycleA";

export const c = () => [a, b];
