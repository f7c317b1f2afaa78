// The pages' client of the native shell: program commands, events and the shell's own services.
//
// The native side offers each window's top frame, before any page script runs, a capability that
// can be taken exactly once (the getter `window.__QV_SHELL__`): this client takes it the first
// time it is needed, which the boot does while the entry script is evaluated, before the page
// creates any frame. It is kept here and nowhere else, so frames and later scripts cannot reach
// the commands through the window.

export interface ShellEvent<T> {
  event: string;
  payload: T;
}

type Kind = "cmd" | "svc";

export interface NativeShell {
  readonly label: string;
  // True when the window's own timers keep their pace while it is hidden (the native side has
  // switched the web view's timer throttling off).
  readonly timersOnPace?: boolean;
  call(kind: Kind, name: string, args: unknown): Promise<unknown>;
  listen(event: string, handler: (e: ShellEvent<unknown>) => void): number;
  unlisten(event: string, id: number): void;
}

declare global {
  interface Window {
    __QV_SHELL__?: NativeShell;
  }
}

let taken: NativeShell | undefined;

function takeNative(): NativeShell | undefined {
  if (!taken && typeof window !== "undefined") taken = window.__QV_SHELL__;
  return taken;
}

// Unit tests install and remove a stand-in between cases.
export function forgetNativeShellForTests(): void {
  taken = undefined;
}

// A test harness bundled beside the page's own client (which has taken the window's bridge) is
// handed the end-to-end driver's end of it.
export function provideNativeShellForTests(shell: NativeShell): void {
  taken = shell;
}

function native(): NativeShell {
  const shell = takeNative();
  if (!shell) throw new Error("no_native_runtime");
  return shell;
}

export function hasNativeBridge(): boolean {
  return takeNative() !== undefined;
}

// Whether this window's page timers run on time while the window is hidden; false without a
// shell, where a hidden page's timers may be throttled.
export function shellTimersKeepPace(): boolean {
  return takeNative()?.timersOnPace === true;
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

// The address under which a page reaches one of the program's own URL schemes. WebKitGTK addresses
// a custom scheme as "<scheme>://localhost/", followed by the path.
export function customSchemeBase(scheme: string, path = ""): string {
  return `${scheme}://localhost/${path.replace(/^\/+/, "")}`;
}

// Calls a program command. Resolves with its JSON result; rejects with its error text (a string).
export function invoke<T = unknown>(
  command: string,
  args?: Record<string, unknown> | Uint8Array,
): Promise<T> {
  // Without a bridge the call fails as a rejected promise, like every other failure of a call, so
  // callers' `.catch` handlers see it.
  try {
    return native().call("cmd", command, args ?? {}) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

// Calls one of the shell's own services.
export function callService<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return native().call("svc", name, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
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

// ---------------------------------------------------------------------------------------------
// Windows and monitors. Positions and sizes come back in physical pixels; the setters take either
// unit. A command names its target window by label; the grant is that of the calling window.

export interface PhysicalPosition {
  x: number;
  y: number;
}
export interface PhysicalSize {
  width: number;
  height: number;
}
export type Position = { type: "Logical" | "Physical"; x: number; y: number };
export type Size = { type: "Logical" | "Physical"; width: number; height: number };
export const logicalPosition = (x: number, y: number): Position => ({ type: "Logical", x, y });
export const physicalPosition = (x: number, y: number): Position => ({ type: "Physical", x, y });
export const logicalSize = (width: number, height: number): Size => ({ type: "Logical", width, height });
export const physicalSize = (width: number, height: number): Size => ({ type: "Physical", width, height });

export interface Monitor {
  name: string | null;
  position: PhysicalPosition;
  size: PhysicalSize;
  workArea: { position: PhysicalPosition; size: PhysicalSize };
  scaleFactor: number;
}

export interface WindowOptions {
  url?: string;
  title?: string;
  width?: number;
  height?: number;
  x?: number;
  y?: number;
  minWidth?: number;
  minHeight?: number;
  maxWidth?: number;
  maxHeight?: number;
  center?: boolean;
  visible?: boolean;
  focus?: boolean;
  decorations?: boolean;
  alwaysOnTop?: boolean;
  skipTaskbar?: boolean;
  resizable?: boolean;
  maximized?: boolean;
  fullscreen?: boolean;
  closable?: boolean;
  transparent?: boolean;
  titleBarStyle?: "Visible" | "Transparent" | "Overlay";
  hiddenTitle?: boolean;
  preventOverflow?: boolean;
}

export interface WindowHandle {
  readonly label: string;
  close(): Promise<void>;
  destroy(): Promise<void>;
  show(): Promise<void>;
  hide(): Promise<void>;
  setFocus(): Promise<void>;
  minimize(): Promise<void>;
  unminimize(): Promise<void>;
  maximize(): Promise<void>;
  unmaximize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  isMaximized(): Promise<boolean>;
  isMinimized(): Promise<boolean>;
  isVisible(): Promise<boolean>;
  isFocused(): Promise<boolean>;
  isDecorated(): Promise<boolean>;
  setDecorations(decorations: boolean): Promise<void>;
  setAlwaysOnTop(alwaysOnTop: boolean): Promise<void>;
  setResizable(resizable: boolean): Promise<void>;
  setTitle(title: string): Promise<void>;
  title(): Promise<string>;
  setPosition(position: Position): Promise<void>;
  setSize(size: Size): Promise<void>;
  setMinSize(size: Size | null): Promise<void>;
  setMaxSize(size: Size | null): Promise<void>;
  innerPosition(): Promise<PhysicalPosition>;
  outerPosition(): Promise<PhysicalPosition>;
  innerSize(): Promise<PhysicalSize>;
  outerSize(): Promise<PhysicalSize>;
  scaleFactor(): Promise<number>;
  currentMonitor(): Promise<Monitor | null>;
  startDragging(): Promise<void>;
}

export function windowHandle(label: string): WindowHandle {
  const op = <T = void>(name: string, args: Record<string, unknown> = {}) =>
    callService<T>(`window.${name}`, { label, ...args });
  return {
    label,
    close: () => op("close"),
    destroy: () => op("destroy"),
    show: () => op("show"),
    hide: () => op("hide"),
    setFocus: () => op("set_focus"),
    minimize: () => op("minimize"),
    unminimize: () => op("unminimize"),
    maximize: () => op("maximize"),
    unmaximize: () => op("unmaximize"),
    toggleMaximize: () => op("toggle_maximize"),
    isMaximized: () => op<boolean>("is_maximized"),
    isMinimized: () => op<boolean>("is_minimized"),
    isVisible: () => op<boolean>("is_visible"),
    isFocused: () => op<boolean>("is_focused"),
    isDecorated: () => op<boolean>("is_decorated"),
    setDecorations: (decorations) => op("set_decorations", { value: decorations }),
    setAlwaysOnTop: (alwaysOnTop) => op("set_always_on_top", { value: alwaysOnTop }),
    setResizable: (resizable) => op("set_resizable", { value: resizable }),
    setTitle: (title) => op("set_title", { title }),
    title: () => op<string>("title"),
    setPosition: (position) => op("set_position", { value: position }),
    setSize: (size) => op("set_size", { value: size }),
    setMinSize: (size) => op("set_min_size", { value: size }),
    setMaxSize: (size) => op("set_max_size", { value: size }),
    innerPosition: () => op<PhysicalPosition>("inner_position"),
    outerPosition: () => op<PhysicalPosition>("outer_position"),
    innerSize: () => op<PhysicalSize>("inner_size"),
    outerSize: () => op<PhysicalSize>("outer_size"),
    scaleFactor: () => op<number>("scale_factor"),
    currentMonitor: () => op<Monitor | null>("current_monitor"),
    startDragging: () => op("start_dragging"),
  };
}

// Every window that exists now, in creation order.
export async function getAllWindows(): Promise<WindowHandle[]> {
  const labels = await callService<string[]>("window.get_all_windows");
  return labels.map(windowHandle);
}

export async function getWindow(label: string): Promise<WindowHandle | null> {
  const labels = await callService<string[]>("window.get_all_windows");
  return labels.includes(label) ? windowHandle(label) : null;
}

// Creates a window showing one of the app's own pages. Resolves once it exists; rejects with the
// shell's reason (a taken label, a foreign address, bad options). The calling window also hears
// "shell:window-created" {label} or "shell:window-error" {label, error}.
export async function createWindow(label: string, options: WindowOptions = {}): Promise<WindowHandle> {
  await callService("window.create", { options: { ...options, label } });
  return windowHandle(label);
}

export const availableMonitors = () => callService<Monitor[]>("window.available_monitors");
export const primaryMonitor = () => callService<Monitor | null>("window.primary_monitor");
export const currentMonitor = () =>
  callService<Monitor | null>("window.current_monitor", { label: currentLabel() });
export const monitorFromPoint = (x: number, y: number) =>
  callService<Monitor | null>("window.monitor_from_point", { x, y });
export const cursorPosition = () => callService<PhysicalPosition>("window.cursor_position");

// The close request of this window: handlers run in order; one that calls preventDefault keeps
// the window open. A window without handlers closes at once.
export interface CloseRequestedEvent {
  preventDefault(): void;
  readonly defaultPrevented: boolean;
}

export interface CurrentWindow extends WindowHandle {
  onCloseRequested(handler: (e: CloseRequestedEvent) => void | Promise<void>): Promise<() => void>;
  // Resize and move notifications of this window, in physical pixels.
  onResized(handler: (size: PhysicalSize) => void): Promise<() => void>;
  onMoved(handler: (position: PhysicalPosition) => void): Promise<() => void>;
}

export function currentWindow(): CurrentWindow {
  const label = currentLabel();
  const base = windowHandle(label);
  const op = <T = void>(name: string, args: Record<string, unknown> = {}) =>
    callService<T>(`window.${name}`, { label, ...args });
  return {
    ...base,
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
    onResized: (handler) => listen<PhysicalSize>("shell:resized", (e) => handler(e.payload)),
    onMoved: (handler) => listen<PhysicalPosition>("shell:moved", (e) => handler(e.payload)),
  };
}

// ---------------------------------------------------------------------------------------------
// Application, paths, OS information, process and external links.

export const getName = () => callService<string>("app.name");
export const getVersion = () => callService<string>("app.version");
export const getIdentifier = () => callService<string>("app.identifier");

// The application's local-data folder: the same folder as the native side's app_data_dir.
export const appLocalDataDir = () => callService<string>("path.resolve_directory", { directory: "AppLocalData" });
export const joinPath = (...paths: string[]) => callService<string>("path.join", { paths });

export const osType = () => callService<string>("os.os_type");
export const osPlatform = () => callService<string>("os.platform");
export const osFamily = () => callService<string>("os.family");
export const osArch = () => callService<string>("os.arch");
export const osLocale = () => callService<string | null>("os.locale");
export const osVersion = () => callService<string>("os.version");

export const exitProcess = (code = 0) => callService("process.exit", { code });
export const relaunch = () => callService("process.restart");

// Opens an http, https, mailto or tel address with the system; anything else is refused.
export const openExternal = (address: string) => callService("shell.open", { path: address });

// ---------------------------------------------------------------------------------------------
// File system, bounded to the application's local-data folder. Paths are absolute, or relative
// to that folder with { baseDir: "AppLocalData" }.

export interface FsOptions {
  baseDir?: "AppLocalData";
}
export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

const fsCall = <T = void>(name: string, path: string, options: object = {}, extra: object = {}) =>
  callService<T>(`fs.${name}`, { path, options, ...extra });

export const exists = (path: string, options?: FsOptions) => fsCall<boolean>("exists", path, options);
export const mkdir = (path: string, options?: FsOptions & { recursive?: boolean }) => fsCall("mkdir", path, options);
export const readDir = (path: string, options?: FsOptions) => fsCall<DirEntry[]>("read_dir", path, options);
export const remove = (path: string, options?: FsOptions & { recursive?: boolean }) => fsCall("remove", path, options);
export const readTextFile = (path: string, options?: FsOptions) => fsCall<string>("read_text_file", path, options);
// The bytes arrive as one ArrayBuffer (base64 on the wire, decoded by the bridge).
export async function readFile(path: string, options?: FsOptions): Promise<Uint8Array> {
  const bytes = await fsCall<ArrayBuffer | number[]>("read_file", path, options);
  return bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : Uint8Array.from(bytes);
}
export const writeTextFile = (path: string, data: string, options?: FsOptions & { append?: boolean; create?: boolean }) =>
  fsCall("write_text_file", path, options, { data });
export const writeFile = (path: string, data: Uint8Array, options?: FsOptions & { append?: boolean; create?: boolean }) =>
  fsCall("write_file", path, options, { data: Array.from(data) });
export async function* readTextFileLines(path: string, options?: FsOptions): AsyncGenerator<string> {
  const rid = await fsCall<number>("read_text_file_lines", path, options);
  try {
    for (;;) {
      const { line } = await callService<{ line: string | null }>("fs.read_text_file_lines_next", { rid });
      if (line === null) return;
      yield line;
    }
  } finally {
    await callService("resources.close", { rid }).catch(() => undefined);
  }
}

// ---------------------------------------------------------------------------------------------
// HTTP through the native side: the address (and every redirect) must be on the allow-list of
// the window's grant; the system's trust store checks the servers.

function fromBase64(text: string): Uint8Array<ArrayBuffer> {
  const bin = atob(text);
  const out = new Uint8Array(new ArrayBuffer(bin.length));
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export async function shellFetch(
  url: string,
  init: { method?: string; headers?: Record<string, string>; body?: string | Uint8Array; connectTimeout?: number; maxRedirections?: number } = {},
): Promise<Response> {
  const clientConfig = {
    method: init.method ?? "GET",
    url,
    headers: Object.entries(init.headers ?? {}),
    data: init.body === undefined ? null : typeof init.body === "string" ? init.body : Array.from(init.body),
    connectTimeout: init.connectTimeout,
    maxRedirections: init.maxRedirections,
  };
  const rid = await callService<number>("http.fetch", { clientConfig });
  const head = await callService<{ status: number; statusText: string; url: string; headers: [string, string][]; rid: number }>(
    "http.fetch_send",
    { rid },
  );
  const { base64 } = await callService<{ base64: string }>("http.fetch_read_body", { rid: head.rid });
  const nullBody = head.status === 204 || head.status === 304 || (head.status >= 100 && head.status < 200);
  const bytes = fromBase64(base64);
  const response = new Response(nullBody ? null : bytes, {
    status: head.status,
    statusText: head.statusText,
    headers: head.headers,
  });
  Object.defineProperty(response, "url", { value: head.url });
  return response;
}

// ---------------------------------------------------------------------------------------------
// Updates. check() answers the offered release or null; the handle downloads with progress,
// installs, and must be closed when it is dropped.

export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data: Record<string, never> };

export interface Update {
  readonly rid: number;
  readonly version: string;
  readonly currentVersion: string;
  readonly date: string | null;
  readonly body: string | null;
  readonly rawJson: Record<string, unknown>;
  download(onEvent?: (e: DownloadEvent) => void): Promise<void>;
  install(): Promise<void>;
  downloadAndInstall(onEvent?: (e: DownloadEvent) => void): Promise<void>;
  close(): Promise<void>;
}

export async function checkForUpdate(): Promise<Update | null> {
  const found = await callService<Omit<Update, "download" | "install" | "downloadAndInstall" | "close"> | null>(
    "updater.check",
  );
  if (!found) return null;
  const rid = found.rid;
  const withProgress = async (command: string, onEvent?: (e: DownloadEvent) => void) => {
    const stop = await listen<DownloadEvent & { rid: number }>("shell:updater-download", (e) => {
      if (e.payload.rid === rid) onEvent?.({ event: e.payload.event, data: e.payload.data } as DownloadEvent);
    });
    try {
      await callService(command, { rid });
    } finally {
      stop();
    }
  };
  return {
    ...found,
    download: (onEvent) => withProgress("updater.download", onEvent),
    install: () => callService("updater.install", { rid }),
    downloadAndInstall: (onEvent) => withProgress("updater.download_and_install", onEvent),
    close: () => callService("resources.close", { rid }),
  };
}
