import { describe, expect, it, vi } from "vitest";
import {
  FavouriteMarketTypesProvider,
  toggledMarketTypes,
  useFavouriteMarketTypes,
  type FavouriteMarketTypesValue,
} from "./favourite-market-types";
import { act, render, withFakeShell } from "./test-render";

const fake = withFakeShell("main");

const flush = () => act(async () => {});

describe("favourite market types", () => {
  it.each([
    [[], "MATCH_ODDS", ["MATCH_ODDS"]],
    [["MATCH_ODDS"], "MATCH_ODDS", []],
    [[1, "2"], 2, [1]],
    [["A", "B"], "C", ["A", "B", "C"]],
  ])("toggling %j with %j gives %j", (list, type, result) => {
    expect(toggledMarketTypes(list, type)).toEqual(result);
  });

  it("throws outside its provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    function Probe() {
      useFavouriteMarketTypes();
      return null;
    }
    expect(() => render(<Probe />)).toThrow(
      "FavouriteMarketTypesContext must be used within the FavouriteMarketTypesProvider",
    );
  });

  it("stores the list, tells the other windows and takes their changes", async () => {
    const seen: Record<string, FavouriteMarketTypesValue> = {};
    function Probe({ name }: { name: string }) {
      seen[name] = useFavouriteMarketTypes();
      return null;
    }
    // Two providers stand for two windows sharing one storage and one event bus.
    render(
      <>
        <FavouriteMarketTypesProvider>
          <Probe name="a" />
        </FavouriteMarketTypesProvider>
        <FavouriteMarketTypesProvider>
          <Probe name="b" />
        </FavouriteMarketTypesProvider>
      </>,
    );
    await flush();
    act(() => seen.a!.toggleFavouriteMarketType("MATCH_ODDS"));
    await flush();
    expect(window.localStorage.getItem("favouriteMarketTypes")).toBe('["MATCH_ODDS"]');
    expect(seen.b!.favouriteMarketTypes).toEqual(["MATCH_ODDS"]);
    const sent = fake.shell.calls.find((c) => c.name === "event.emit");
    expect(sent?.args).toMatchObject({
      event: "local-storage-update",
      payload: { key: "favouriteMarketTypes", value: ["MATCH_ODDS"], origin: expect.stringMatching(/^main#\d+$/) },
    });

    act(() => seen.b!.toggleFavouriteMarketType("MATCH_ODDS"));
    await flush();
    expect(seen.a!.favouriteMarketTypes).toEqual([]);
  });

  it("starts from the stored list and ignores unreadable JSON", async () => {
    window.localStorage.setItem("favouriteMarketTypes", '["X"]');
    let value!: FavouriteMarketTypesValue;
    function Probe() {
      value = useFavouriteMarketTypes();
      return null;
    }
    const first = render(
      <FavouriteMarketTypesProvider>
        <Probe />
      </FavouriteMarketTypesProvider>,
    );
    expect(value.favouriteMarketTypes).toEqual(["X"]);
    first.unmount();
    window.localStorage.setItem("favouriteMarketTypes", "{broken");
    render(
      <FavouriteMarketTypesProvider>
        <Probe />
      </FavouriteMarketTypesProvider>,
    );
    expect(value.favouriteMarketTypes).toEqual([]);
  });
});
