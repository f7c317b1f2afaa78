// What other subsystems use of the positions model.
export * from "./bet-projection";
export * from "./close-planning";
export * from "./display-intents";
export * from "./fees";
export * from "./inventory";
export * from "./ledger";
export * from "./market-reducer";
export * from "./order-lifecycle";
export * from "./pnl";
export * from "./positions-link";
export * from "./runner-ladder-state";
export * from "./shadow-fills";
export * from "./token-evidence";
export { applyOwnFill, judgeRestAgainstHistory, applyOptimisticFills, reconcileOverlay, applyPositionUpdate } from "./overlay";
export { setWalletAddress, setLatestPositions, positionsContext, memoryStorage, type KeyValueStorage } from "./context";
export type { RunnerPosition, LedgerEntry, DisplayIntent } from "./types";
