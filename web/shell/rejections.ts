// Rejections the web view raises for resources it has already released ("resource id 12 is
// invalid") carry no meaning for the user and are kept out of the error reports.
const INVALID_RESOURCE_ID = /resource id \d+ is invalid/i;

export function isInvalidResourceIdRejection(reason: unknown): boolean {
  let text: string;
  try {
    const message = reason !== null && typeof reason === "object" ? (reason as { message?: unknown }).message : undefined;
    text = message ? String(message) : String(reason);
  } catch {
    return false;
  }
  return INVALID_RESOURCE_ID.test(text);
}

let installed = false;

export function installRejectionFilter(target: Window = window): void {
  if (installed) return;
  installed = true;
  target.addEventListener("unhandledrejection", (e: PromiseRejectionEvent) => {
    if (isInvalidResourceIdRejection(e.reason)) e.preventDefault();
  });
}
