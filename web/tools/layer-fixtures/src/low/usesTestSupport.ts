import { helper } from "../test/helper";

export const used = helper;
