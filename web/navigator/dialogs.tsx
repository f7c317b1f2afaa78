// The dialog pieces the navigator screens share: a full-window overlay, a framed panel and the
// yes-or-no confirmation.
import { memo, useCallback, useRef, useState, type CSSProperties, type ElementType, type PointerEvent as ReactPointerEvent, type ReactNode, type RefObject } from "react";
import { createPortal } from "react-dom";
import { APP_LOGO_URL } from "../shell/window-identity";

export function Overlay({ onDismiss, className = "", children }: { onDismiss?: () => void; className?: string; children?: ReactNode }) {
  return createPortal(
    <div data-testid="overlay" className={`fixed inset-0 z-[1000] flex items-center justify-center ${className}`}>
      <div data-testid="overlay-backdrop" className="absolute inset-0 bg-black/60 backdrop-blur-sm" onClick={onDismiss} />
      <div className="relative">{children}</div>
    </div>,
    document.body,
  );
}

export interface PanelProps {
  title: ReactNode;
  titleAs?: ElementType;
  icon?: ReactNode;
  onClose?: () => void;
  closeLabel?: string;
  closeTestId?: string;
  headerAside?: ReactNode;
  footer?: ReactNode;
  bodyClassName?: string;
  // Pressing the header moves the dialog (see `useDraggable`).
  onHeaderPointerDown?: (e: ReactPointerEvent<HTMLElement>) => void;
  children?: ReactNode;
}

export function Panel({ title, titleAs: Title = "h2", icon, onClose, closeLabel = "Close", closeTestId, headerAside, footer, bodyClassName = "", onHeaderPointerDown, children }: PanelProps) {
  return (
    <div className="flex max-h-[80vh] flex-col overflow-hidden rounded-md border border-white/10 bg-[var(--qv-s1)] text-[var(--qv-t1)] shadow-xl">
      <div
        data-testid="panel-header"
        onPointerDown={onHeaderPointerDown}
        className={`flex h-[38px] shrink-0 items-center gap-2 border-b border-white/10 px-3 ${onHeaderPointerDown ? "cursor-move select-none" : ""}`}
      >
        {icon}
        <Title className="flex-1 truncate text-sm font-semibold">{title}</Title>
        {headerAside}
        {onClose ? (
          <button type="button" aria-label={closeLabel} title={closeLabel} data-testid={closeTestId} className="qv-btn qv-btn--ghost qv-btn--icon" onClick={onClose}>
            ×
          </button>
        ) : null}
      </div>
      <div className={`min-h-0 flex-1 overflow-auto ${bodyClassName}`}>{children}</div>
      {footer ? <div className="flex shrink-0 justify-end gap-2 border-t border-white/10 px-3 py-2">{footer}</div> : null}
    </div>
  );
}

export interface ConfirmModalProps {
  onClose: () => void;
  title: ReactNode;
  description?: ReactNode;
  confirmText: string;
  confirmCallback: () => void;
  cancelText: string;
  cancelCallback?: () => void;
}

export const ConfirmModal = memo(function ConfirmModal({ onClose, title, description, confirmText, confirmCallback, cancelText, cancelCallback }: ConfirmModalProps) {
  return (
    <Overlay onDismiss={onClose}>
      <div role="dialog" aria-modal="true" data-testid="confirm-modal" className="flex w-[min(400px,calc(100vw-2rem))] flex-col items-center gap-3 rounded-md border border-white/10 bg-[var(--qv-s1)] p-5 text-center text-[var(--qv-t1)]">
        <img src={APP_LOGO_URL} alt="" className="h-10 w-10 object-contain" />
        <h2 className="text-base font-bold">{title}</h2>
        {description ? <p className="text-sm text-[var(--qv-t2)]">{description}</p> : null}
        <div className="flex w-full gap-2">
          <button
            type="button"
            data-testid="confirm-cancel"
            className="qv-btn qv-btn--lg flex-1"
            onClick={() => {
              cancelCallback?.();
              onClose();
            }}
          >
            {cancelText}
          </button>
          <button
            type="button"
            data-testid="confirm-ok"
            className="qv-btn qv-btn--lg qv-btn--danger flex-1"
            onClick={() => {
              confirmCallback();
              onClose();
            }}
          >
            {confirmText}
          </button>
        </div>
      </div>
    </Overlay>
  );
});

// ---- moving a dialog by its header -------------------------------------------------------------------------

export interface Offset {
  x: number;
  y: number;
}
export const DRAG_KEEP_PX = 40;

// The wanted offset, held so that the dialog's header stays reachable: its top inside the window
// and at least 40 px of it across.
export function clampOffset(want: Offset, base: { left: number; top: number; width: number }, view: { width: number; height: number }): Offset {
  const left = Math.min(Math.max(base.left + want.x, DRAG_KEEP_PX - base.width), view.width - DRAG_KEEP_PX);
  const top = Math.min(Math.max(base.top + want.y, 0), view.height - DRAG_KEEP_PX);
  return { x: left - base.left, y: top - base.top };
}

export function useDraggable(): { ref: RefObject<HTMLDivElement | null>; style: CSSProperties; onPointerDown: (e: ReactPointerEvent<HTMLElement>) => void } {
  const ref = useRef<HTMLDivElement | null>(null);
  const [offset, setOffset] = useState<Offset>({ x: 0, y: 0 });
  const current = useRef(offset);
  current.current = offset;
  const onPointerDown = useCallback((e: ReactPointerEvent<HTMLElement>) => {
    const el = ref.current;
    if (e.button !== 0 || !el || (e.target as Element).closest("button, a, input, select, [role='button']")) return;
    e.preventDefault();
    // The offset when the press began, and where the dialog would sit without any offset.
    const from = { ...current.current };
    const r = el.getBoundingClientRect();
    const start = { left: r.left - from.x, top: r.top - from.y, width: r.width };
    const view = el.ownerDocument.defaultView ?? window;
    const move = (ev: PointerEvent) =>
      setOffset(clampOffset({ x: from.x + ev.clientX - e.clientX, y: from.y + ev.clientY - e.clientY }, start, { width: view.innerWidth, height: view.innerHeight }));
    const up = () => {
      view.removeEventListener("pointermove", move);
      view.removeEventListener("pointerup", up);
      view.removeEventListener("pointercancel", up);
    };
    view.addEventListener("pointermove", move);
    view.addEventListener("pointerup", up);
    view.addEventListener("pointercancel", up);
  }, []);
  return { ref, style: { transform: `translate(${offset.x}px, ${offset.y}px)` }, onPointerDown };
}
