// A desktop of monitors and windows behind the fake shell: answers the shell's window and monitor
// services the way the native shell does (physical pixels, a window's scale is that of the monitor
// it mostly lies on), so window-arranging code runs against it without real windows.
import type { Monitor } from "../platform/shell";
import { installFakeShell, type FakeShell } from "../platform/fake-shell";

export interface FakeWindow {
  label: string;
  x: number;
  y: number;
  width: number;
  height: number;
  visible: boolean;
  minimized: boolean;
  maximized: boolean;
  focused: boolean;
  interceptClose: boolean;
  decorations: boolean;
  // A fixed scale; otherwise the scale of the monitor the window is on.
  scale?: number;
  // Calls that never settle, to test deadlines.
  hang?: Set<string>;
}

export interface FakeMonitorSpec {
  name: string | null;
  x: number;
  y: number;
  width: number;
  height: number;
  scale?: number;
  work?: { x: number; y: number; width: number; height: number };
}

export interface FakeDesktop {
  shell: FakeShell;
  windows: Map<string, FakeWindow>;
  monitors: FakeMonitorSpec[];
  ops: Array<{ name: string; label?: string; args: unknown }>;
  addWindow(w: Partial<FakeWindow> & { label: string }): FakeWindow;
  monitorOf(w: FakeWindow): FakeMonitorSpec | null;
  remove(): void;
}

function toMonitor(m: FakeMonitorSpec): Monitor {
  const w = m.work ?? { x: m.x, y: m.y, width: m.width, height: m.height };
  return {
    name: m.name,
    position: { x: m.x, y: m.y },
    size: { width: m.width, height: m.height },
    workArea: { position: { x: w.x, y: w.y }, size: { width: w.width, height: w.height } },
    scaleFactor: m.scale ?? 1,
  };
}

const overlap = (w: FakeWindow, m: FakeMonitorSpec) =>
  Math.max(0, Math.min(w.x + w.width, m.x + m.width) - Math.max(w.x, m.x)) *
  Math.max(0, Math.min(w.y + w.height, m.y + m.height) - Math.max(w.y, m.y));

export function installFakeDesktop({
  label = "main",
  monitors,
  windows = [],
}: {
  label?: string;
  monitors: FakeMonitorSpec[];
  windows?: Array<Partial<FakeWindow> & { label: string }>;
}): FakeDesktop {
  const shell = installFakeShell(label);
  const desk: FakeDesktop = {
    shell,
    windows: new Map(),
    monitors,
    ops: [],
    addWindow(spec) {
      const w: FakeWindow = {
        x: 0,
        y: 0,
        width: 400,
        height: 300,
        visible: true,
        minimized: false,
        maximized: false,
        focused: false,
        interceptClose: false,
        decorations: true,
        ...spec,
      };
      desk.windows.set(w.label, w);
      return w;
    },
    monitorOf(w) {
      let best: FakeMonitorSpec | null = null;
      let area = 0;
      for (const m of desk.monitors) {
        const a = overlap(w, m);
        if (a > area) [best, area] = [m, a];
      }
      return best ?? desk.monitors[0] ?? null;
    },
    remove: () => shell.remove(),
  };
  for (const w of windows) desk.addWindow(w);
  if (!desk.windows.has(label)) desk.addWindow({ label });
  const scaleOf = (w: FakeWindow) => w.scale ?? desk.monitorOf(w)?.scale ?? 1;

  const never = new Promise<never>(() => {});
  const on = (name: string, fn: (w: FakeWindow, args: Record<string, unknown>) => unknown) =>
    shell.answers.set(`window.${name}`, (raw) => {
      const args = (raw ?? {}) as Record<string, unknown>;
      const l = String(args.label ?? label);
      desk.ops.push({ name, label: l, args });
      const w = desk.windows.get(l);
      if (!w) throw "window not found";
      if (w.hang?.has(name)) return never;
      return fn(w, args);
    });
  const units = (w: FakeWindow, v: { type: string; x?: number; y?: number; width?: number; height?: number }) => {
    const k = v.type === "Logical" ? scaleOf(w) : 1;
    return { x: Math.round((v.x ?? 0) * k), y: Math.round((v.y ?? 0) * k), width: Math.round((v.width ?? 0) * k), height: Math.round((v.height ?? 0) * k) };
  };
  shell.answers.set("window.get_all_windows", () => [...desk.windows.keys()]);
  shell.answers.set("window.available_monitors", () => desk.monitors.map(toMonitor));
  on("current_monitor", (w) => {
    const m = desk.monitorOf(w);
    return m ? toMonitor(m) : null;
  });
  on("inner_position", (w) => ({ x: w.x, y: w.y }));
  on("outer_position", (w) => ({ x: w.x, y: w.y }));
  on("inner_size", (w) => ({ width: w.width, height: w.height }));
  on("outer_size", (w) => ({ width: w.width, height: w.height }));
  on("scale_factor", (w) => scaleOf(w));
  on("is_minimized", (w) => w.minimized);
  on("is_visible", (w) => w.visible);
  on("is_maximized", (w) => w.maximized);
  on("is_focused", (w) => w.focused);
  on("show", (w) => void (w.visible = true));
  on("hide", (w) => void (w.visible = false));
  on("minimize", (w) => void (w.minimized = true));
  on("maximize", (w) => void (w.maximized = true));
  on("unmaximize", (w) => void (w.maximized = false));
  on("toggle_maximize", (w) => void (w.maximized = !w.maximized));
  on("set_focus", (w) => {
    for (const o of desk.windows.values()) o.focused = o === w;
  });
  on("set_decorations", (w, a) => void (w.decorations = !!a.value));
  on("start_dragging", () => undefined);
  on("intercept_close", (w, a) => void (w.interceptClose = !!a.enabled));
  on("set_position", (w, a) => {
    const p = units(w, a.value as never);
    w.x = p.x;
    w.y = p.y;
  });
  on("set_size", (w, a) => {
    const p = units(w, a.value as never);
    w.width = p.width;
    w.height = p.height;
  });
  on("destroy", (w) => void desk.windows.delete(w.label));
  on("close", (w) => {
    if (w.interceptClose && w.label === label) shell.deliver("shell:close-requested", null);
    else desk.windows.delete(w.label);
  });
  shell.answers.set("window.create", (raw) => {
    const o = ((raw as { options?: Record<string, unknown> })?.options ?? {}) as Record<string, unknown>;
    desk.ops.push({ name: "create", label: String(o.label), args: o });
    if (desk.windows.has(String(o.label))) throw `a window with label \`${String(o.label)}\` already exists`;
    desk.addWindow({
      label: String(o.label),
      x: Number(o.x ?? 0),
      y: Number(o.y ?? 0),
      width: Number(o.width ?? 800),
      height: Number(o.height ?? 600),
      visible: o.visible !== false,
    });
    return { label: o.label };
  });
  return desk;
}
