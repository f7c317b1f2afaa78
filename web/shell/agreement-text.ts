// The user agreement shipped with this release. Its plain text (see agreement.ts) is what an
// acceptance's digest covers, so any change here needs a new version.
import type { Agreement } from "./agreement";

export const AGREEMENT: Agreement = Object.freeze({
  title: "Quorvellan Polymarket Terms of Use",
  version: "2.1",
  blocks: Object.freeze([
    { t: "p", text: "These terms govern your use of Quorvellan Polymarket, a desktop trading terminal published by Quorvellan (quorvellan.com) for markets listed on the Polymarket venue." },
    { t: "h2", text: "1. The software" },
    { t: "p", text: "The terminal shows market data and sends the orders you sign to the venue. It does not hold your funds, does not trade on your behalf and gives no investment advice." },
    { t: "h3", text: "Your keys" },
    { t: "p", text: "Your wallet key stays on your computer, in memory and in your system keychain. Anyone with access to your computer account may be able to use it; keep your computer secure." },
    { t: "h2", text: "2. Your responsibilities" },
    {
      t: "ul",
      items: [
        "You are allowed to use prediction markets where you live.",
        "You check every order before you place it; orders sent to the venue cannot be recalled by us.",
        "You keep the software up to date.",
      ],
    },
    { t: "h2", text: "3. Risks" },
    { t: "p", text: "Trading outcome shares can lose all the money you put in. Prices, scores and balances shown may be late or wrong. The venue, the networks and the data sources can fail at any time." },
    { t: "h4", text: "No warranty" },
    { t: "p", text: "The software is provided as it is, without warranty of any kind. To the extent the law allows, Quorvellan is not liable for losses from its use." },
    { t: "h2", text: "4. Records" },
    { t: "p", text: "When you accept these terms, the version accepted, a digest of this text, the time and the program version are sent to Quorvellan's account service." },
    { t: "h2", text: "5. Contact" },
    { t: "p", text: "Questions about these terms: support@quorvellan.com." },
  ]),
}) as Agreement;
