import { expect, test } from "vitest";
import { MemoryRouter, useLocation } from "react-router";
import { act, render, withFakeShell } from "../shell/test-render";
import { NavigatorFiltersProvider, useNavigatorAddressSync, useNavigatorFilters, type NavigatorFiltersValue } from "./navigator-state";

withFakeShell();

function Probe({ out }: { out: { f?: NavigatorFiltersValue; search?: string } }) {
  useNavigatorAddressSync();
  out.f = useNavigatorFilters();
  out.search = useLocation().search;
  return null;
}

test("the route's tag and related slug reach the filters, and the filters' slugs replace the route", () => {
  const out: { f?: NavigatorFiltersValue; search?: string } = {};
  render(
    <MemoryRouter initialEntries={["/?tag=sports&related=epl"]}>
      <NavigatorFiltersProvider>
        <Probe out={out} />
      </NavigatorFiltersProvider>
    </MemoryRouter>,
  );
  expect(out.f!.filters).toMatchObject({ selectedTagSlug: "sports", selectedRelatedTagSlug: "epl" });
  act(() => out.f!.setTagSlug("politics"));
  expect(out.search).toBe("?tag=politics");
  act(() => out.f!.setTagSlug(""));
  expect(out.search).toBe("");
});
