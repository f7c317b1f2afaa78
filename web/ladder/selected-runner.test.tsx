import { expect, test, vi } from "vitest";
import { act, render } from "../shell/test-render";
import { getSelectedRunner, onSelectedRunnerChange, setSelectedRunner } from "./runner-card-model";
import { useSelectedRunner } from "./selected-runner";

test("the selected runner ignores empty and unchanged ids, skips a throwing listener and stops telling after unsubscribing", () => {
  setSelectedRunner("s-1");
  const seen = vi.fn();
  const stopBad = onSelectedRunnerChange(() => {
    throw new Error("listener failed");
  });
  const stop = onSelectedRunnerChange(seen);
  for (const id of ["", null, undefined, "s-1", 42, 42, "42", "s-2"]) setSelectedRunner(id);
  expect(seen.mock.calls.map(([id]) => id)).toEqual(["42", "s-2"]);
  stop();
  stopBad();
  setSelectedRunner("s-3");
  expect(seen).toHaveBeenCalledTimes(2);
  expect(getSelectedRunner()).toBe("s-3");
});

test("a view follows the window's selected runner", () => {
  function Shown() {
    return <output>{useSelectedRunner() ?? "none"}</output>;
  }
  setSelectedRunner("s-4");
  const { container } = render(<Shown />);
  expect(container.textContent).toBe("s-4");
  act(() => setSelectedRunner("s-5"));
  expect(container.textContent).toBe("s-5");
});
