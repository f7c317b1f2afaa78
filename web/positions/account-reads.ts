// What the account views read of the account service: the same names and shapes as its methods,
// so the page hands its service in as it is.
export type MarkedList = Record<string, unknown>[] & { readonly nextCursor?: string | null; readonly errored?: boolean };

export interface AccountReads {
  getRewardActivity(args: { start?: number; cursor?: string }): Promise<MarkedList>;
  getAccountStatement(args: { cursor?: string; limit?: number }): Promise<MarkedList>;
  getMarketActivity?(args: { conditionIds: string[]; cursor?: string; signal?: AbortSignal }): Promise<MarkedList>;
  getPositions?(): Promise<MarkedList>;
  getTakerTier?(): Promise<Record<string, unknown> | null>;
}

export const isErrored = (list: unknown): boolean => !Array.isArray(list) || (list as MarkedList).errored === true;
