// English texts. English is the fallback of every other table, so each key a screen asks for
// has its text here.
export const en = {
  login: {
    loginButton: "Enter",
    storedWalletNeedsAddress: "Trading address not remembered",
  },
  runner: {
    cancelOrder: "Cancel order",
    cancelOrders: "Cancel {{count}} orders",
  },
  settings: {
    languageText: "Language",
    hotMarket: "Hot market threshold",
  },
  titlebar: {
    matchStats: "Match statistics",
    topHolders: "Top holders",
    pin: "Keep on top",
    unpin: "Stop keeping on top",
    showInfoBar: "Show info bar",
    hideInfoBar: "Hide info bar",
    collapseWindow: "Collapse window",
    expandWindow: "Expand window",
    minimize: "Minimize",
    maximize: "Maximize",
    restore: "Restore",
    close: "Close",
  },
  sonar: {
    flowTitle:
      "{{back}} = {{back}} buys + {{lay}} sells. {{lay}} = {{lay}} buys + {{back}} sells. A sell counts at the other side's price.",
  },
  shared: {
    lay: "Lay",
    back: "Back",
    cancel: "Cancel",
    confirm: "Confirm",
    close: "Close",
    loading: "Loading...",
    loadingSeconds: "This may take a few seconds, please don't close this page.",
  },
  celebration: {
    paymentsOne: "1 payment",
    paymentsMany: "{{count}} payments",
  },
  pmStatus: {
    more: "+{{count}} more",
  },
  loadingMessages: [
    "Placing a bet on how long this will take…",
    "Asking the referee for a quick decision…",
    "Racing the greyhounds around the server…",
    "Warming up on the touchline…",
    "Checking the photo finish…",
    "Waiting for the market to settle…",
    "Counting the ticks, one by one…",
    "Taking a number in the queue… it's a big number.",
    "Laying the odds that it's nearly done…",
    "Backing a quick load at evens…",
    "Polishing the ladder rungs…",
    "Reviewing the VAR footage…",
    "Sending the horses to the starting gate…",
    "Stretching before extra time…",
    "Queueing behind a very slow punter…",
    "Reading the form guide…",
    "Shuffling the order book…",
    "Calling the tennis umpire for a challenge…",
    "Waiting for the jockeys to weigh in…",
    "Tying the bootlaces…",
    "Hedging our bets on the loading bar…",
    "Looking for the last penalty taker…",
    "Drawing the lines on the pitch…",
    "Refreshing the scoreboard…",
    "Almost there — the final whistle is close…",
  ],
};

export type TranslationTree = typeof en;
