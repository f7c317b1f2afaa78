// Settings-store fixture for the two-window tests: mounts hook instances of the settings store into
// a page and reports what each instance saw. Bundled on its own and run inside a page (Chromium
// with a stand-in shell, or the real program's windows with the real one).
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { provideNativeShellForTests, type NativeShell } from "../../platform/shell";
import { UserSettingsProvider, useUserSettings, type UserSettingsValue } from "../../shell/user-settings";

interface Probe {
  changes: number;
  last: unknown;
  api?: UserSettingsValue;
}
const probes: Probe[] = [];

function ProbeOf({ at }: { at: number }) {
  const value = useUserSettings();
  const probe = (probes[at] ??= { changes: 0, last: null });
  if (probe.last !== value.storedSettings) {
    probe.changes++;
    probe.last = value.storedSettings;
  }
  probe.api = value;
  return null;
}

// In the real program the page's own client holds the window's bridge: the harness uses the
// driver's end of it.
export function attachShell(shell: NativeShell): void {
  provideNativeShellForTests(shell);
}

export function mount(count: number): number {
  const host = document.createElement("div");
  document.body.appendChild(host);
  const root = createRoot(host);
  flushSync(() =>
    root.render(
      <>
        {Array.from({ length: count }, (_, i) => (
          <UserSettingsProvider key={i}>
            <ProbeOf at={i} />
          </UserSettingsProvider>
        ))}
      </>,
    ),
  );
  return probes.length;
}

// Starts counting afresh; each instance's count is the number of new values it took since.
export function resetCounts(): void {
  for (const p of probes) p.changes = 0;
}

export function read(path: string): { changes: number; value: unknown }[] {
  return probes.map((p) => ({
    changes: p.changes,
    value: path.split(".").reduce<unknown>((o, k) => (o as Record<string, unknown> | undefined)?.[k], p.last),
  }));
}

export function toggle(at: number, path: string): void {
  probes[at]?.api?.updateSettings(path, null, true);
}
