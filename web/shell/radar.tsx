// Entry script of the match-statistics page. It carries no translation tables: the window that
// opens it passes the language in the page address.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { installShortcutBlocker } from "../platform/build-settings";
import { installRejectionFilter } from "./rejections";

document.addEventListener("contextmenu", (e) => e.preventDefault());
installShortcutBlocker();
installRejectionFilter();

function RadarPage() {
  return (
    <div className="flex h-full items-center justify-center text-[var(--qv-t2)]" data-page="radar">
      Match statistics
    </div>
  );
}

const element = document.getElementById("radar-root");
if (element) createRoot(element).render(<StrictMode><RadarPage /></StrictMode>);
