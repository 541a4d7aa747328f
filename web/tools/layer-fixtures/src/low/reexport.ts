export { page } from "../high/page";
