import { describe, expect, it } from "vitest";
import { act, render, withFakeShell } from "../shell/test-render";
import { liveEventListenerCount } from "../platform/live-listeners";
import { useWindowEvent } from "./core-provider";

function Listener({ name, seen }: { name: string; seen: unknown[] }) {
  useWindowEvent<unknown>(name, (e) => seen.push(e.payload));
  return null;
}

describe("window events", () => {
  const fake = withFakeShell();

  it("count each attached listener for the health records until it is removed", async () => {
    const before = liveEventListenerCount();
    const seen: unknown[] = [];
    const view = render(
      <>
        <Listener name="a" seen={seen} />
        <Listener name="b" seen={seen} />
      </>,
    );
    await act(async () => {});
    expect(liveEventListenerCount()).toBe(before + 2);
    fake.shell.deliver("a", 1);
    expect(seen).toEqual([1]);
    view.unmount();
    expect(liveEventListenerCount()).toBe(before);
    fake.shell.deliver("a", 2);
    expect(seen).toEqual([1]);
  });
});
