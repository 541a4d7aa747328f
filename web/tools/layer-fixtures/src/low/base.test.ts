import { helper } from "../test/helper";
import { base } from "./base";

export const fine = [helper, base];
