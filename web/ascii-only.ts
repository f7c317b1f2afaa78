// Every character outside ASCII of a built script as a \u escape of its UTF-16 unit (see the
// ascii-scripts step of the build).
export function asciiOnly(code: string): string {
  return code.replace(/[^\x00-\x7f]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, "0")}`);
}
