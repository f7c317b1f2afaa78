// The maker's addresses that the tables show as texts. They are settings of this build: change
// them here and every language follows.
export const MAKER_SUPPORT_URL = "https://quorvellan.com/support";
