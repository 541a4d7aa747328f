import * as self from "./self";

export const me = () => self;
