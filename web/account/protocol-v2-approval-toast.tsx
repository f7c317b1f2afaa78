// Every window's answer to an order refused for a missing second-protocol approval: one lasting
// error toast with the refusal, and a button that enables second-protocol trading for the wallet
// when the merge service can do it here.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { toast as toastLibrary, type Id, type ToastOptions } from "react-toastify";
import { useServices } from "../ladder/services-hub";
import { registerMergeListener } from "./merge-approvals";
import { clearAllowanceCooldowns } from "./order-requests";

export const APPROVAL_TOAST_ID = "protocol-v2-approval";

type Enable = () => Promise<{ ok: boolean } | null | undefined>;

export interface ApprovalToastLike {
  error(content: unknown, options: ToastOptions): Id;
  update(id: Id, options: ToastOptions & { render?: unknown }): void;
  isActive(id: Id): boolean;
  dismiss(id?: Id): void;
}

export function ApprovalToastBody({ message, enable, onDone }: { message: string; enable: Enable | null; onDone: () => void }) {
  const { t } = useTranslation();
  const [running, setRunning] = useState(false);
  return (
    <div className="flex flex-col gap-2" data-testid="protocol-v2-approval">
      <span>{message}</span>
      {enable ? (
        <button
          type="button"
          disabled={running}
          className="self-start rounded px-2 py-1 text-xs font-semibold underline"
          onClick={async () => {
            setRunning(true);
            const answer = await enable().catch(() => null);
            setRunning(false);
            if (answer?.ok) {
              clearAllowanceCooldowns();
              onDone();
            }
          }}
        >
          {running ? t("protocolV2.enabling", "Enabling…") : t("protocolV2.enable", "Enable V2 trading")}
        </button>
      ) : (
        <span>{t("protocolV2.approveOnPolymarket", "Approve V2 trading once on Polymarket's website, then try again.")}</span>
      )}
    </div>
  );
}

// Shows the refusal, or updates the toast already on screen.
export function showApprovalToast(toast: ApprovalToastLike, message: string, enable: Enable | null): void {
  const body = <ApprovalToastBody message={message} enable={enable} onDone={() => toast.dismiss(APPROVAL_TOAST_ID)} />;
  const options: ToastOptions = { toastId: APPROVAL_TOAST_ID, autoClose: false, closeOnClick: false };
  if (toast.isActive(APPROVAL_TOAST_ID)) toast.update(APPROVAL_TOAST_ID, { ...options, render: body });
  else toast.error(body, options);
}

export function ProtocolV2ApprovalToast({ toast = toastLibrary as unknown as ApprovalToastLike }: { toast?: ApprovalToastLike }) {
  const { mergeService } = useServices();
  const service = mergeService as { enableProtocolV2Trading?: Enable } | null;
  useEffect(
    () =>
      registerMergeListener(({ message }) =>
        showApprovalToast(toast, message, typeof service?.enableProtocolV2Trading === "function" ? () => service.enableProtocolV2Trading!() : null),
      ),
    [service, toast],
  );
  return null;
}
