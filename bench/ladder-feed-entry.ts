// Ten real ladders over the window's store, fed at the venue's busy rate: 500 runner updates a
// second spread over ten markets. Each round reports its ladder paints (counted on the header
// canvases, whose context every paint asks for once, whether or not the header changed) and the
// gaps between one ladder's paints.
import { mount, publish, runnerRecord } from "../web/tests/pages/ladder-view-entry";

const LADDERS = 10;
const RATE = 500;
const BATCH_MS = 16;

export async function runFeedRounds(rounds: number, seconds: number, report: (message: string) => void): Promise<void> {
  const ids = Array.from({ length: LADDERS }, (_, i) => `m${i}`);
  for (const id of ids) publish(id, { marketId: id, status: "OPEN", runners: [runnerRecord("7", { back: 0.5, lay: 0.52 })] });
  await mount({ markets: ids.map((marketId) => ({ marketId, selectionId: "7" })), width: 150, height: 440, settings: { marketGlobal: { ladderRowHeight: 20 } } });
  const host = document.querySelector(".qv-ladder-host")?.parentElement as HTMLElement | null;
  if (host) host.style.flexWrap = "wrap";
  const headers = [...document.querySelectorAll<HTMLCanvasElement>(".pm-ladder-header")];
  const paints: number[][] = headers.map(() => []);
  const getContext = HTMLCanvasElement.prototype.getContext as (this: HTMLCanvasElement, ...args: unknown[]) => RenderingContext | null;
  HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement, ...args: unknown[]) {
    const at = headers.indexOf(this);
    if (at >= 0) paints[at]!.push(performance.now());
    return getContext.apply(this, args);
  } as typeof HTMLCanvasElement.prototype.getContext;
  let seq = 0;
  const feedFor = (ms: number) =>
    new Promise<number>((resolve) => {
      const start = performance.now();
      let sent = 0;
      const timer = setInterval(() => {
        const due = Math.floor(((performance.now() - start) * RATE) / 1000);
        for (; sent < due; sent++) {
          const k = seq++;
          const id = ids[k % LADDERS]!;
          const back = 0.5 + ((k >> 4) % 3) / 100;
          publish(id, { marketId: id, status: "OPEN", runners: [runnerRecord("7", { back, lay: back + 0.02, size: 100 + (k % 400) })] });
        }
        if (performance.now() - start >= ms) {
          clearInterval(timer);
          resolve(sent);
        }
      }, BATCH_MS);
    });
  await feedFor(1000);
  for (let r = 0; r < rounds; r++) {
    await new Promise((res) => setTimeout(res, 300));
    paints.forEach((p) => (p.length = 0));
    report(`start ${r}`);
    const t0 = performance.now();
    const sent = await feedFor(seconds * 1000);
    const wall = performance.now() - t0;
    const gaps = paints.flatMap((p) => p.slice(1).map((t, i) => t - p[i]!)).sort((a, b) => a - b);
    const q = (f: number) => (gaps.length ? gaps[Math.min(gaps.length - 1, Math.floor(f * (gaps.length - 1)))]! : NaN);
    const total = paints.reduce((s, p) => s + p.length, 0);
    report(`end ${r} ${total} ${wall.toFixed(1)} ${sent} ${q(0.5).toFixed(1)} ${q(0.95).toFixed(1)}`);
  }
  report("done");
}
