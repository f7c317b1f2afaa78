// The maker's names and addresses that the tables show inside texts. They are settings of this
// build: change them here and every language follows.
export const MAKER_SUPPORT_URL = "https://quorvellan.com/support";

// The analytics service that supplies the holder figures of the market insight view.
export const HOLDERS_PARTNER_NAME = "Sonar Analytics";
