// A small renderer for component tests: mounts into a fresh element and flushes effects with act.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../platform/fake-shell";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Rendered {
  container: HTMLElement;
  rerender(node: ReactNode): void;
  unmount(): void;
}

const mounted: Array<{ root: Root; container: HTMLElement }> = [];

export function render(node: ReactNode): Rendered {
  const container = document.createElement("div");
  document.body.appendChild(container);
  const root = createRoot(container);
  act(() => root.render(node));
  mounted.push({ root, container });
  return {
    container,
    rerender: (next) => act(() => root.render(next)),
    unmount: () => act(() => root.unmount()),
  };
}

export function cleanup(): void {
  for (const { root, container } of mounted.splice(0)) {
    act(() => root.unmount());
    container.remove();
  }
}

export { act };

// Each test of the file starts with empty local storage and a fresh stand-in shell, and ends with
// every mounted tree removed and every mock restored.
export function withFakeShell(label = "main"): { readonly shell: FakeShell } {
  const box = {} as { shell: FakeShell };
  beforeEach(() => {
    window.localStorage.clear();
    box.shell = installFakeShell(label);
  });
  afterEach(() => {
    cleanup();
    box.shell.remove();
    vi.restoreAllMocks();
  });
  return box;
}
