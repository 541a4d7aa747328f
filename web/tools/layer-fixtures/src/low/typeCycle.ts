// Type-only and deferred imports load nothing when the module runs, so
// they close no cycle.
import type { Later } from "./typeCycle";
import { type Base } from "./typeCycle";
export type { Later as Again } from "./typeCycle";

export type Base = number;
export type Later = Base;
export const later = (): Promise<unknown> => import("./typeCycle");
export const value: Later | Base = 1;
