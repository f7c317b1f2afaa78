// The window's translations, set up while the entry script is evaluated: imported first by the
// entry module and by nothing else in the build, so the tables' texts stay inside the entry
// script. Tests import it for the window's instance with its tables.
import { i18n, installTableTexts } from "./i18n";
import { TABLE_TEXTS } from "./i18n/table-texts";

installTableTexts(i18n, TABLE_TEXTS);
performance.mark("boot-translations-ready");

export { i18n };
export { t } from "./i18n";
