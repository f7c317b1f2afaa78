// The one modal dialog of a window: opening a modal replaces whatever it showed before.
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type ComponentType,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
} from "react";

type AnyProps = Record<string, any>;

export interface ModalState {
  isOpen: boolean;
  Component: ComponentType<AnyProps>;
  componentProps: AnyProps;
  blurBackground: boolean;
}

export interface OpenModalOptions<P extends AnyProps = AnyProps> {
  Component: ComponentType<P>;
  componentProps?: P;
  blurBackground?: boolean;
}

export interface ModalValue extends ModalState {
  openModal: <P extends AnyProps>(options: OpenModalOptions<P>) => void;
  closeModal: () => void;
}

const EmptyComponent: ComponentType<AnyProps> = () => null;

export const ModalContext = createContext<ModalValue | null>(null);

export function ModalProvider({ children }: { children?: ReactNode }) {
  const [state, setState] = useState<ModalState>({
    isOpen: false,
    Component: EmptyComponent,
    componentProps: {},
    blurBackground: true,
  });
  const openModal = useCallback(<P extends AnyProps>(options: OpenModalOptions<P>) => {
    setState({
      isOpen: true,
      Component: options.Component as ComponentType<AnyProps>,
      componentProps: options.componentProps ?? {},
      blurBackground: options.blurBackground ?? true,
    });
  }, []);
  const closeModal = useCallback(() => {
    setState((s) => ({ ...s, isOpen: false, Component: EmptyComponent, componentProps: {} }));
  }, []);
  const value = useMemo(() => ({ ...state, openModal, closeModal }), [state, openModal, closeModal]);
  return <ModalContext.Provider value={value}>{children}</ModalContext.Provider>;
}

export function useModal(): ModalValue {
  const value = useContext(ModalContext);
  if (!value) throw new Error("useModal must be used within a ModalProvider");
  return value;
}

interface Drag {
  pointerId: number;
  startX: number;
  startY: number;
  baseX: number;
  baseY: number;
}

// The dialog is drawn in the page's own stacking order rather than the browser's top layer, so the
// loader (levels 100 and 101) can cover it and the title bar (9999) stays above and usable.
export function ModalHost() {
  const { isOpen, Component, componentProps, blurBackground, closeModal } = useModal();
  const panelRef = useRef<HTMLDivElement>(null);
  const pressedOutside = useRef(false);
  const drag = useRef<Drag | null>(null);
  const [offset, setOffset] = useState({ x: 0, y: 0 });

  // A newly opened component starts centred again.
  useEffect(() => setOffset({ x: 0, y: 0 }), [Component]);

  useEffect(() => {
    if (!isOpen) return undefined;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        closeModal();
      }
    };
    document.addEventListener("keydown", onKey);
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const panel = panelRef.current;
    if (panel && !panel.contains(document.activeElement)) {
      const first = panel.querySelector<HTMLElement>("[autofocus], input, select, textarea, button, [href]");
      (first ?? panel).focus({ preventScroll: true });
    }
    return () => {
      document.removeEventListener("keydown", onKey);
      if (before?.isConnected) before.focus({ preventScroll: true });
    };
  }, [isOpen, closeModal]);

  if (!isOpen) return null;

  const outside = (target: EventTarget | null) =>
    !(target instanceof Node && panelRef.current?.contains(target));

  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    const target = e.target as Element;
    if (e.button !== 0 || !target.closest?.(".handle")) return;
    drag.current = { pointerId: e.pointerId, startX: e.clientX, startY: e.clientY, baseX: offset.x, baseY: offset.y };
    e.currentTarget.setPointerCapture?.(e.pointerId);
    e.preventDefault();
  };
  const onPointerMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return;
    setOffset({ x: d.baseX + e.clientX - d.startX, y: d.baseY + e.clientY - d.startY });
  };
  const endDrag = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (drag.current?.pointerId === e.pointerId) drag.current = null;
  };

  return (
    <div className="relative z-[60]" data-testid="modal-root">
      {blurBackground && (
        <div className="qv-fade-in pointer-events-none fixed inset-0 z-50 bg-black/40" aria-hidden="true" />
      )}
      <div
        className="fixed inset-x-0 top-12 bottom-0 z-[100] w-full overflow-y-auto"
        onMouseDown={(e) => {
          pressedOutside.current = outside(e.target);
        }}
        onClick={(e) => {
          // Only a press that both starts and ends outside the panel closes it, so selecting text
          // inside the panel and releasing outside does not.
          if (pressedOutside.current && outside(e.target)) closeModal();
          pressedOutside.current = false;
        }}
      >
        <div className="flex min-h-full items-center justify-center p-4 sm:p-0">
          <div
            ref={panelRef}
            role="dialog"
            aria-modal="true"
            tabIndex={-1}
            className="qv-rise-in text-left text-[var(--qv-t1)] shadow-xl outline-none"
            style={offset.x || offset.y ? { transform: `translate(${offset.x}px, ${offset.y}px)` } : undefined}
            onPointerDown={onPointerDown}
            onPointerMove={onPointerMove}
            onPointerUp={endDrag}
            onPointerCancel={endDrag}
          >
            <Component {...componentProps} />
          </div>
        </div>
      </div>
    </div>
  );
}
