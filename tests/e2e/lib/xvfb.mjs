// An X display of a test's own, with RandR monitors the test defines.
import { spawn, execFileSync } from "node:child_process";
import { existsSync } from "node:fs";

function freeDisplay() {
  for (let n = 140 + Math.floor(Math.random() * 200); n < 1000; n++) {
    if (!existsSync(`/tmp/.X11-unix/X${n}`) && !existsSync(`/tmp/.X${n}-lock`)) return n;
  }
  throw new Error("no free X display number");
}

// Starts Xvfb (3000 x 1200), then `setup({ xrandr, xprop })` defines its monitors and work area.
export async function startXvfb(setup) {
  const n = freeDisplay();
  const proc = spawn("Xvfb", [`:${n}`, "-screen", "0", "3000x1200x24", "-nolisten", "tcp", "-noreset"], { stdio: "ignore" });
  const display = `:${n}`;
  const end = Date.now() + 10_000;
  while (!existsSync(`/tmp/.X11-unix/X${n}`)) {
    if (Date.now() > end) throw new Error("Xvfb did not start");
    await new Promise((r) => setTimeout(r, 50));
  }
  // Without -noreset the server forgets the monitors when xrandr disconnects.
  const env = { ...process.env, DISPLAY: display };
  const xrandr = (...args) => execFileSync("xrandr", args, { env });
  const xprop = (...args) => execFileSync("xprop", args, { env });
  setup({ xrandr, xprop });
  return { display, xrandr, stop: () => proc.kill("SIGTERM") };
}
