// A stand-in for the native shell in unit tests: records calls, answers them from a table and
// delivers emitted events to every listener, as the native side does for all windows.
import { forgetNativeShellForTests, type ShellEvent } from "./shell";

type Answer = (args: unknown) => unknown;

export interface FakeShell {
  calls: Array<{ kind: string; name: string; args: unknown }>;
  answers: Map<string, Answer>;
  deliver(event: string, payload: unknown): void;
  remove(): void;
}

export function installFakeShell(label = "main"): FakeShell {
  const listeners = new Map<string, Map<number, (e: ShellEvent<unknown>) => void>>();
  let nextId = 1;
  const fake: FakeShell = {
    calls: [],
    answers: new Map(),
    deliver(event, payload) {
      for (const fn of [...(listeners.get(event)?.values() ?? [])]) fn({ event, payload });
    },
    remove() {
      delete (window as { __QV_SHELL__?: unknown }).__QV_SHELL__;
      forgetNativeShellForTests();
    },
  };
  forgetNativeShellForTests();
  window.__QV_SHELL__ = {
    label,
    async call(kind, name, args) {
      fake.calls.push({ kind, name, args });
      if (kind === "svc" && name === "event.emit") {
        const { event, payload } = args as { event: string; payload: unknown };
        fake.deliver(event, payload);
        return null;
      }
      const answer = fake.answers.get(name);
      if (!answer) throw `no answer for ${name}`;
      return answer(args);
    },
    listen(event, handler) {
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event)!.set(id, handler);
      return id;
    },
    unlisten(event, id) {
      listeners.get(event)?.delete(id);
    },
  };
  return fake;
}
