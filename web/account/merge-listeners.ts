// Listeners that can take over a refusal the merge screens know how to answer: an order refused
// because the wallet has not approved the venue's second-protocol exchange is offered to them, so
// the approval flow can ask the user instead of a plain error toast.
export interface ApprovalMissingOffer {
  code: "PROTOCOL_V2_APPROVAL_MISSING";
  message: string;
  error: unknown;
}

// A listener answers true when it took the offer (the user is being asked).
export type ApprovalMissingListener = (offer: ApprovalMissingOffer) => boolean | void;

const listeners = new Set<ApprovalMissingListener>();

export function addApprovalMissingListener(listener: ApprovalMissingListener): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

// Answers whether a listener took it; a listener that throws counts as declining.
export function offerApprovalMissing(offer: Omit<ApprovalMissingOffer, "code">): boolean {
  let taken = false;
  for (const listener of [...listeners]) {
    try {
      if (listener({ code: "PROTOCOL_V2_APPROVAL_MISSING", ...offer }) === true) taken = true;
    } catch (e) {
      console.error("[merge] approval listener threw:", e instanceof Error ? e.message : String(e));
    }
  }
  return taken;
}

export const approvalMissingListenerCount = (): number => listeners.size;
