// The window's translations, set up while the entry script is evaluated: imported first by the
// entry module and by nothing else in the build, so the tables stay inside the entry script.
// Tests import it for the window's instance with its tables.
import { i18n, installTables } from "./i18n";
import { i18nResources } from "./i18n/tables";

installTables(i18n, i18nResources);

export { i18n, i18nResources };
export { t } from "./i18n";
