// Account views fixture: mounts the bets page or the analytics page over an account whose
// statement the fake venue serves inside the page, with the browser's own indexed database.
import { I18nextProvider } from "react-i18next";
import { MemoryRouter } from "react-router";
import { createRoot, type Root } from "react-dom/client";
import { i18n } from "../../shell/translations";
import { setHttpTransportsForTest } from "../../account/venue-http";
import { fakeAccountReads } from "../../testing/statement-reads";
import { AccountStatementBetsProvider, AccountViewsSourceContext, RewardsLedgerProvider, type AccountViewsSource } from "../../positions/account-providers";
import Analytics from "../../positions/analytics";
import MyBets from "../../positions/my-bets";
// @ts-expect-error plain JavaScript module shared with the Node test peers
import { createVenue } from "../../../tests/fakes/venue/rest/venue.mjs";

const venue = createVenue();
setHttpTransportsForTest({
  shell: async (url, init) => {
    const r = await venue.handle({ method: init.method ?? "GET", url, headers: init.headers });
    return new Response(r.body, { status: r.status, headers: r.headers });
  },
});

let root: Root | null = null;

export function mount(view: "my-bets" | "analytics", wallet: string, rows: unknown[], tab?: string): void {
  venue.state.statement = { [wallet]: rows };
  const host = document.createElement("div");
  host.style.cssText = "position:absolute;inset:0";
  document.body.appendChild(host);
  root = createRoot(host);
  const source: AccountViewsSource = { wallet, vendorClientId: wallet, service: fakeAccountReads(wallet), isMainWindow: true };
  root.render(
    <I18nextProvider i18n={i18n}>
      <MemoryRouter initialEntries={[{ pathname: `/${view}`, state: tab ? { tab } : null }]}>
        <AccountViewsSourceContext.Provider value={source}>
          <RewardsLedgerProvider source={source}>
            <AccountStatementBetsProvider source={source}>{view === "my-bets" ? <MyBets /> : <Analytics />}</AccountStatementBetsProvider>
          </RewardsLedgerProvider>
        </AccountViewsSourceContext.Provider>
      </MemoryRouter>
    </I18nextProvider>,
  );
}

export function unmount(): void {
  root?.unmount();
  root = null;
  document.body.replaceChildren();
}

export const activityReads = () => venue.requestsTo("/v2/activity").filter((r: { query: Record<string, string> }) => !r.query.type).length;
