// Every locale's table, loaded before each test file: components under test
// render in whichever locale they are given from their first frame.
import { LOCALES, loadLocale } from "../i18n/translate";

await Promise.all(LOCALES.map(({ value }) => loadLocale(value)));
