// Runs one benchmark page in each browser: in WebKitGTK through a bench tool that prints the page's
// reports, and in headless Chromium through playwright. Each report line goes to `feed`, made by
// `makeFeed(rootPid)` for the browser's process tree; both answer what the last call of `feed`
// answered.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { pathToFileURL } from "node:url";
import { childBrowserPid } from "./process-cpu.mjs";

const finished = (line) => line === "done" || line.startsWith("error");

export async function runInWebKit(tool, page, makeFeed, timeoutMs) {
  const child = spawn(tool, [page], { stdio: ["ignore", "pipe", "ignore"], env: process.env });
  const feed = makeFeed(child.pid);
  let out = [];
  const lines = createInterface({ input: child.stdout });
  const timer = setTimeout(() => child.kill("SIGKILL"), timeoutMs);
  for await (const line of lines) {
    out = feed(line.trim());
    if (finished(line.trim())) break;
  }
  clearTimeout(timer);
  child.kill("SIGTERM");
  return out;
}

export async function runInChromium(chromium, page, makeFeed, timeoutMs, args = []) {
  const browser = await chromium.launch({
    executablePath: process.env.QV_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--no-first-run", ...args],
  });
  try {
    const context = await browser.newContext({ viewport: { width: 1200, height: 900 } });
    const tab = await context.newPage();
    const feed = makeFeed(childBrowserPid());
    let out = [];
    const done = new Promise((resolve) => {
      void tab.exposeFunction("qvReport", (m) => {
        out = feed(String(m));
        if (finished(String(m))) resolve();
      });
    });
    await tab.goto(pathToFileURL(page).href);
    await Promise.race([done, new Promise((r) => setTimeout(r, timeoutMs))]);
    return out;
  } finally {
    await browser.close();
  }
}
