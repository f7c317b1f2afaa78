// The four tables merged with this build's overrides, each as one JSON text. The page reads a
// JSON text many times faster than the same table written as script, and parses only the
// languages a window uses (installTableTexts). The build writes the texts into this module from
// the tables' sources (vite.config.ts, translationTexts), so nothing of the sources themselves
// ships; the definition below is what the module means and what type checks read.
import { i18nResources } from "./tables";

export const TABLE_TEXTS: Readonly<Record<string, string>> = Object.fromEntries(
  Object.entries(i18nResources).map(([code, entry]) => [code, JSON.stringify(entry.translation)]),
);
