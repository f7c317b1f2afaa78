// The application page's first script: bundled at build time into an inline script at the top of
// the page (see headScript in vite.config.ts), so the sans stack is fitted while the page's
// scripts and stylesheets are still being fetched and parsed rather than once they have all run,
// and always before the first layout.
import { fitSansStack } from "./font-stack";

fitSansStack();
// The start-up trace's page mark, beside the entry script's.
performance.mark("boot-fonts-fitted");
