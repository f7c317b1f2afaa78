export { offerFastTapeFrame } from "../web/live/fast-tape";
export { createSweepWatcher } from "../web/live/sweep-watcher";
