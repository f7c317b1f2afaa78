import { expect, it } from "vitest";
import "../shell/translations";
import { render, withFakeShell } from "../shell/test-render";
import { withFakeVenue } from "../testing/fake-venue";
import { CoreProvider } from "../account/core-provider";
import { ModalProvider } from "../shell/modal";
import { UserSettingsProvider } from "../shell/user-settings";
import { BalanceLine } from "./main-header";

withFakeShell("main");
withFakeVenue();

const WALLET = "0x00000000000000000000000000000000000000aa";
const mount = (exchangeName?: string) =>
  render(
    <CoreProvider>
      <UserSettingsProvider>
        <ModalProvider>
          <BalanceLine walletAddress={WALLET} width={1200} exchangeName={exchangeName} />
        </ModalProvider>
      </UserSettingsProvider>
    </CoreProvider>,
  );

it.each([
  ["the venue", undefined, ["Portfolio", "Cash"], ["Exposure"]],
  ["another exchange", "betfair", ["Balance", "Exposure"], ["Portfolio", "Cash"]],
])("the balance line for %s", (_name, exchange, shown, absent) => {
  const { container } = mount(exchange);
  const text = container.querySelector('[data-testid="balance-line"]')!.textContent!;
  for (const word of shown) expect(text).toContain(word);
  for (const word of absent) expect(text).not.toContain(word);
  expect(container.querySelector('[data-testid="log-out"]')).not.toBeNull();
});
