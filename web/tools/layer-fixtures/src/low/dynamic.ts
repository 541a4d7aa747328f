export async function later() {
  return import("../high/page");
}
