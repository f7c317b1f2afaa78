// This window's enrichment caches: the profile cache over local storage, synced on storage events
// for its key and flushed when the page is hidden for good.
import { makeEnrichCaches, PROFILE_STORAGE_KEY, type EnrichCaches } from "../enrichment";

let caches: EnrichCaches | undefined;

function localStore(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function getEnrichCaches(): EnrichCaches {
  if (caches) return caches;
  const made = makeEnrichCaches({ storage: localStore() });
  caches = made;
  window.addEventListener("storage", (e) => {
    if (e.key === null || e.key === PROFILE_STORAGE_KEY) made.indep.sync();
  });
  window.addEventListener("pagehide", (e) => {
    if (!e.persisted) made.indep.flush();
  });
  return made;
}
