// A comment that mentions import "../high/page" is no import.
export const text = "../high/page";
