// The popup menu of the card headers and the tooltip, drawn in a layer on the document body.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { createPortal } from "react-dom";

export interface MenuPlacement {
  left: number;
  top: number;
  width: number;
}

// Centred under the trigger and kept 8 px inside the viewport; above the trigger when it does not
// fit below but fits above; else clamped into the viewport.
export function placeMenu({ trigger, menuWidth, menuHeight, viewport }: { trigger: { left: number; top: number; width: number; height: number }; menuWidth: number; menuHeight: number; viewport: { width: number; height: number } }): MenuPlacement {
  const width = Math.min(menuWidth, viewport.width - 16);
  const centred = trigger.left + trigger.width / 2 - width / 2;
  const left = Math.min(Math.max(8, centred), Math.max(8, viewport.width - 8 - width));
  const below = trigger.top + trigger.height + 4;
  const above = trigger.top - 4 - menuHeight;
  let top: number;
  if (below + menuHeight <= viewport.height - 8) top = below;
  else if (above >= 8) top = above;
  else top = Math.min(Math.max(8, below), Math.max(8, viewport.height - 8 - menuHeight));
  return { left, top, width };
}

export function PopupMenu({
  trigger,
  children,
  menuWidth = 220,
  menuClassName,
  contentClassName,
  triggerClassName,
  triggerStyle,
  isOpenControlled,
  onOpenChange,
}: {
  trigger: ReactNode | ((s: { isOpen: boolean }) => ReactNode);
  children: ReactNode | ((s: { close: () => void }) => ReactNode);
  menuWidth?: number;
  menuClassName?: string;
  contentClassName?: string;
  triggerClassName?: string;
  triggerStyle?: CSSProperties;
  isOpenControlled?: boolean;
  onOpenChange?: (open: boolean) => void;
}) {
  const [ownOpen, setOwnOpen] = useState(false);
  const open = isOpenControlled ?? ownOpen;
  const setOpen = useCallback(
    (next: boolean) => {
      if (isOpenControlled === undefined) setOwnOpen(next);
      onOpenChange?.(next);
    },
    [isOpenControlled, onOpenChange],
  );
  const triggerRef = useRef<HTMLSpanElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<MenuPlacement | null>(null);

  const measure = useCallback(() => {
    const t = triggerRef.current?.getBoundingClientRect();
    if (!t) return;
    const h = menuRef.current?.getBoundingClientRect().height || 200;
    setPlace(placeMenu({ trigger: t, menuWidth, menuHeight: h, viewport: { width: window.innerWidth, height: window.innerHeight } }));
  }, [menuWidth]);

  useLayoutEffect(() => {
    if (!open) return;
    measure();
    const frame = requestAnimationFrame(measure);
    const onPress = (e: Event) => {
      if ((e as PointerEvent).pointerType === "touch") return;
      const target = e.target as Node;
      if (triggerRef.current?.contains(target) || menuRef.current?.contains(target)) return;
      setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && setOpen(false);
    window.addEventListener("resize", measure);
    window.addEventListener("scroll", measure, true);
    document.addEventListener("pointerdown", onPress, true);
    document.addEventListener("mousedown", onPress, true);
    document.addEventListener("keydown", onKey);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener("resize", measure);
      window.removeEventListener("scroll", measure, true);
      document.removeEventListener("pointerdown", onPress, true);
      document.removeEventListener("mousedown", onPress, true);
      document.removeEventListener("keydown", onKey);
    };
  }, [open, measure, setOpen]);

  const close = () => setOpen(false);
  const style: CSSProperties = { position: "fixed", zIndex: 2147483000, maxHeight: "60vh", overflowY: "auto", left: place?.left ?? -9999, top: place?.top ?? -9999, width: place?.width ?? menuWidth };
  return (
    <>
      <span
        ref={triggerRef}
        className={triggerClassName}
        style={triggerStyle}
        onClick={(e) => {
          e.stopPropagation();
          setOpen(!open);
        }}
      >
        {typeof trigger === "function" ? trigger({ isOpen: open }) : trigger}
      </span>
      {open &&
        createPortal(
          <div ref={menuRef} role="menu" className={menuClassName ?? "qv-popup-menu"} style={style}>
            <div className={contentClassName}>{typeof children === "function" ? children({ close }) : children}</div>
          </div>,
          document.body,
        )}
    </>
  );
}

export function MenuItem({ children, onClick, active = false, className }: { children: ReactNode; onClick?: () => void; active?: boolean; className?: string }) {
  return (
    <button
      type="button"
      role="menuitem"
      aria-current={active ? "true" : undefined}
      className={`qv-menu-item${active ? " qv-menu-item-active" : ""}${className ? ` ${className}` : ""}`}
      style={{ display: "block", width: "100%", textAlign: "left" }}
      onClick={(e) => {
        e.stopPropagation();
        onClick?.();
      }}
    >
      {children}
    </button>
  );
}

export type TooltipDirection = "top" | "bottom" | "left" | "right";

export function tooltipPosition(rect: { left: number; top: number; width: number; height: number }, direction: TooltipDirection): { left: number; top: number; transform: string } {
  const cx = rect.left + rect.width / 2;
  const cy = rect.top + rect.height / 2;
  switch (direction) {
    case "bottom":
      return { left: cx, top: rect.top + rect.height + 4, transform: "translateX(-50%)" };
    case "left":
      return { left: rect.left - 4, top: cy, transform: "translate(-100%, -50%)" };
    case "right":
      return { left: rect.left + rect.width + 4, top: cy, transform: "translateY(-50%)" };
    default:
      return { left: cx, top: rect.top - 4, transform: "translate(-50%, -100%)" };
  }
}

export function Tooltip({ children, content, direction = "top", delay = 0, shouldShow = true }: { children: ReactNode; content: ReactNode; direction?: TooltipDirection; delay?: number; shouldShow?: boolean }) {
  const ref = useRef<HTMLSpanElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [at, setAt] = useState<ReturnType<typeof tooltipPosition> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  if (!shouldShow) return <>{children}</>;
  const hide = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    setAt(null);
  };
  return (
    <span
      ref={ref}
      onMouseEnter={() => {
        timer.current = setTimeout(() => {
          const r = ref.current?.getBoundingClientRect();
          if (r) setAt(tooltipPosition(r, direction));
        }, delay);
      }}
      onMouseLeave={hide}
    >
      {children}
      {at &&
        createPortal(
          <div
            className={`Tooltip-Tip ${direction}`}
            onMouseEnter={hide}
            style={{ position: "fixed", ...at, borderRadius: 4, padding: 6, color: "#fff", background: "#000", font: "14px sans-serif", lineHeight: 1, whiteSpace: "nowrap", zIndex: 2147483001, pointerEvents: "none" }}
          >
            {content}
          </div>,
          document.body,
        )}
    </span>
  );
}
