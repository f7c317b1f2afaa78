import { afterEach, describe, expect, it } from "vitest";
import { callService, forgetNativeShellForTests, hasNativeBridge, invoke, readFile, type NativeShell } from "./shell";

// The native side's one-shot getter: the first read takes the capability, later reads find nothing.
function offerOnce(shell: NativeShell): () => number {
  let reads = 0;
  let taken = false;
  Object.defineProperty(window, "__QV_SHELL__", {
    configurable: true,
    get() {
      reads++;
      if (taken) return undefined;
      taken = true;
      return shell;
    },
  });
  return () => reads;
}

function stubShell(answer: (kind: string, name: string, args: unknown) => unknown): NativeShell {
  return {
    label: "main",
    call: async (kind, name, args) => answer(kind, name, args),
    listen: () => 1,
    unlisten: () => {},
  };
}

afterEach(() => {
  delete (window as { __QV_SHELL__?: unknown }).__QV_SHELL__;
  forgetNativeShellForTests();
});

describe("shell client", () => {
  it("takes the capability once and keeps using it", async () => {
    const calls: string[] = [];
    const reads = offerOnce(stubShell((_, name) => (calls.push(name), name)));
    expect(hasNativeBridge()).toBe(true);
    expect(await invoke("one")).toBe("one");
    expect(await invoke("two")).toBe("two");
    expect(calls).toEqual(["one", "two"]);
    expect(reads()).toBe(1);
    // Whoever asks the window afterwards finds nothing.
    expect(window.__QV_SHELL__).toBeUndefined();
  });

  it("turns a file's bytes into a Uint8Array", async () => {
    const bytes = new Uint8Array([0, 1, 254, 255]);
    offerOnce(stubShell((_, name) => (name === "fs.read_file" ? bytes.buffer.slice(0) : null)));
    const got = await readFile("a.bin", { baseDir: "AppLocalData" });
    expect(got).toBeInstanceOf(Uint8Array);
    expect(Array.from(got)).toEqual([0, 1, 254, 255]);
  });

  it("fails a call without a bridge as a rejected promise, not a throw", async () => {
    const calls = [() => invoke("stop_all_streams"), () => callService("process.exit", { code: 0 })];
    for (const call of calls) {
      let p: Promise<unknown> | undefined;
      expect(() => (p = call())).not.toThrow();
      await expect(p).rejects.toThrow("no_native_runtime");
    }
  });
});
