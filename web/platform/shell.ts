// The pages' client of the native shell: program commands, events and the shell's own services.
//
// The native side injects `window.__QV_SHELL__` into the top frame of every window before any page
// script runs. It holds the window's label and a call function that carries the window's bridge
// token inside a closure, so frames and other scripts cannot reach the commands on their own.

export interface ShellEvent<T> {
  event: string;
  payload: T;
}

type Kind = "cmd" | "svc";

interface NativeShell {
  readonly label: string;
  call(kind: Kind, name: string, args: unknown): Promise<unknown>;
  listen(event: string, handler: (e: ShellEvent<unknown>) => void): number;
  unlisten(event: string, id: number): void;
}

declare global {
  interface Window {
    __QV_SHELL__?: NativeShell;
  }
}

function native(): NativeShell {
  const shell = typeof window === "undefined" ? undefined : window.__QV_SHELL__;
  if (!shell) throw new Error("no_native_runtime");
  return shell;
}

export function hasNativeBridge(): boolean {
  return typeof window !== "undefined" && window.__QV_SHELL__ !== undefined;
}

// The label of the window this page runs in.
export function currentLabel(): string {
  return native().label;
}

// Same rule as the native side: letters, digits, "-", "/", ":" and "_".
export function isValidEventName(name: string): boolean {
  return /^[A-Za-z0-9\-/:_]+$/.test(name);
}

function checkEventName(name: string): void {
  if (!isValidEventName(name)) throw new Error(`invalid event name: ${name}`);
}

// Calls a program command. Resolves with its JSON result; rejects with its error text (a string).
export function invoke<T = unknown>(
  command: string,
  args?: Record<string, unknown> | Uint8Array,
): Promise<T> {
  return native().call("cmd", command, args ?? {}) as Promise<T>;
}

// Calls one of the shell's own services.
export function callService<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return native().call("svc", name, args) as Promise<T>;
}

// Listens to an event delivered to this window; resolves with the function that stops listening.
export async function listen<T = unknown>(
  event: string,
  handler: (e: ShellEvent<T>) => void,
): Promise<() => void> {
  checkEventName(event);
  const shell = native();
  const id = shell.listen(event, handler as (e: ShellEvent<unknown>) => void);
  return () => shell.unlisten(event, id);
}

// Listens once, then stops.
export async function once<T = unknown>(
  event: string,
  handler: (e: ShellEvent<T>) => void,
): Promise<() => void> {
  let stop: (() => void) | undefined;
  let fired = false;
  stop = await listen<T>(event, (e) => {
    if (fired) return;
    fired = true;
    stop?.();
    handler(e);
  });
  return stop;
}

// Sends an event to every window under its plain name.
export async function emit(event: string, payload?: unknown): Promise<void> {
  checkEventName(event);
  await callService("event.emit", { event, payload: payload ?? null });
}

// Sends an event to one window under its plain name.
export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  checkEventName(event);
  await callService("event.emit_to", { label, event, payload: payload ?? null });
}

// The close request of this window: handlers run in order; one that calls preventDefault keeps
// the window open. A window without handlers closes at once.
export interface CloseRequestedEvent {
  preventDefault(): void;
  readonly defaultPrevented: boolean;
}

export interface CurrentWindow {
  readonly label: string;
  onCloseRequested(handler: (e: CloseRequestedEvent) => void | Promise<void>): Promise<() => void>;
  close(): Promise<void>;
  destroy(): Promise<void>;
  show(): Promise<void>;
  hide(): Promise<void>;
  isVisible(): Promise<boolean>;
  setTitle(title: string): Promise<void>;
}

export function currentWindow(): CurrentWindow {
  const label = currentLabel();
  const op = <T = void>(name: string, args: Record<string, unknown> = {}) =>
    callService<T>(`window.${name}`, { label, ...args });
  return {
    label,
    async onCloseRequested(handler) {
      const stop = await listen("shell:close-requested", async () => {
        let prevented = false;
        const ev: CloseRequestedEvent = {
          preventDefault: () => {
            prevented = true;
          },
          get defaultPrevented() {
            return prevented;
          },
        };
        await handler(ev);
        if (!prevented) await op("destroy");
      });
      await op("intercept_close", { enabled: true });
      return () => {
        stop();
        void op("intercept_close", { enabled: false });
      };
    },
    close: () => op("close"),
    destroy: () => op("destroy"),
    show: () => op("show"),
    hide: () => op("hide"),
    isVisible: () => op<boolean>("is_visible"),
    setTitle: (title: string) => op("set_title", { title }),
  };
}
