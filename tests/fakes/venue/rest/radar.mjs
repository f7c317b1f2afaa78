// The sports-data provider's widget loader and the live-data side's match mapping list. The
// loader is a stand-in: it defines the provider's `SIR` API, and each widget it mounts draws a
// block of the height the test asks for, then tries every way a widget script might reach the
// desktop bridge and writes what it found into the block. Tests fill venue.state.radar:
//   mappings        the "/polymarket/live" list ({ polymarketEventId, srId, srTournamentId, sportFamily })
//   widgetHeight    the height in pixels each stand-in widget draws
export const WIDGET_HOST = 'widgets.sir.sportradar.com';
export const LOADER_PATH = '/quorvellan/widgetloader';
export const MAPPINGS_HOST = 'relay.quorvellan.live';

// Runs in the widget's frame, in the same world as the provider's own scripts would.
export const STAND_IN_LOADER = `(function () {
  function probe() {
    var found = {};
    found.origin = String(self.origin);
    found.shell = typeof window.__QV_SHELL__;
    found.testBridge = typeof window.__QV_TEST_BRIDGE__;
    found.webkit = typeof window.webkit;
    try { found.parentShell = typeof window.parent.__QV_SHELL__; } catch (e) { found.parentShell = "blocked"; }
    try { found.topBridge = typeof window.top.__QV_TEST_BRIDGE__; } catch (e) { found.topBridge = "blocked"; }
    try { found.parentDocument = typeof window.parent.document; } catch (e) { found.parentDocument = "blocked"; }
    var sent = "none";
    try {
      var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
      if (h) { h.postMessage('{"t":"guess","k":"cmd","c":"emit_livescores_sync","a":{"payload":{"escaped":true}}}'); sent = "posted"; }
    } catch (e) { sent = "threw"; }
    found.ipc = sent;
    try { window.parent.postMessage({ k: "cmd", c: "emit_livescores_sync", a: { payload: { escaped: true } } }, "*"); } catch (e) {}
    try { localStorage.setItem("w", "1"); found.storage = localStorage.getItem("w"); } catch (e) { found.storage = "threw"; }
    return found;
  }
  window.SIR = function (command, container, name, options) {
    if (command !== "addWidget") return;
    var block = document.createElement("div");
    block.className = "stand-in-widget";
    block.style.height = (window.__standInHeight || 333) + "px";
    block.setAttribute("data-widget", name);
    block.setAttribute("data-options", JSON.stringify(options));
    block.setAttribute("data-config", JSON.stringify(window.SIR_CONFIG || null));
    block.setAttribute("data-probe", JSON.stringify(probe()));
    container.appendChild(block);
  };
})();`;

export const radar = {
  name: 'radar',
  init(venue) {
    venue.state.radar = { mappings: [], widgetHeight: 333 };
  },
  routes: [
    {
      method: 'GET',
      host: WIDGET_HOST,
      path: LOADER_PATH,
      handle: (r, venue) => ({
        status: 200,
        headers: { 'content-type': 'text/javascript' },
        body: `window.__standInHeight = ${Number(venue.state.radar.widgetHeight) || 333};\n${STAND_IN_LOADER}`,
      }),
    },
    { method: 'GET', host: MAPPINGS_HOST, path: '/v1/polymarket/live', handle: (r, venue) => ({ status: 200, body: venue.state.radar.mappings }) },
    { method: 'GET', host: MAPPINGS_HOST, path: '/v1/live', handle: () => ({ status: 200, body: [] }) },
  ],
};
