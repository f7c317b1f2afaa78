// What the account views use of the positions fee model: the listed fee of a fill, the taker
// rebate tier table and the description of a wallet's tier. The page hands the fee model in.
import { createContext, useContext } from "react";

export type Dict = Record<string, unknown>;
export type FillFeeRate = (fill: Dict, args: { shares: number; price: number }) => { rate: number | null; amount: number | null };

export interface TierRow {
  tier: number;
  name: string;
  threshold: number;
  rebate: number;
  bonus: number;
}

export interface TierInfo {
  tier: number;
  name: string;
  rebate: number;
  wv30d: number;
  progress: number;
  next: { tier?: number; name: string; threshold: number; rebate: number; remaining: number; reached: boolean } | null;
}

export interface FeeModel {
  fillFeeRate: FillFeeRate;
  REBATE_TIERS: readonly TierRow[];
  describeTierProgress: (record: Dict) => TierInfo;
}

export const FeeModelContext = createContext<FeeModel | null>(null);
export const useFeeModel = (): FeeModel | null => useContext(FeeModelContext);
