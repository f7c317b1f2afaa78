// A bet service for fixtures of views that trade: it places and cancels nothing, and notes each
// placement and cancellation it is asked for, its arguments copied as they were at the call.
export interface RecordedCall {
  name: string;
  args: unknown[];
}

export function recordingBetService(calls: RecordedCall[]) {
  const record =
    (name: string) =>
    async (...args: unknown[]) =>
      void calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
  return {
    isReadOnly: false,
    placeBet: record("placeBet"),
    cancelBet: record("cancelBet"),
    replaceBet: async () => null,
    updateBet: async () => null,
    placeHedge: async () => null,
    cancelPendingBetsStream: () => [],
    updatePendingBetsStream: () => [],
    placeMarketSuspendedBet: () => null,
    warmOrderPlacement: async () => {},
  };
}
