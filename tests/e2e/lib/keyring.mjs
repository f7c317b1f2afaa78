// A private Secret Service for one test file: its own D-Bus session bus and an unlocked
// gnome-keyring with only the secrets component, in a temporary folder removed at stop. The
// program gets the bus address through `env`; `lookup` reads an item back as another program
// would, with secret-tool on the same bus.
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { removeTree } from "./driver.mjs";

export async function startKeyring() {
  const dir = mkdtempSync(join(tmpdir(), "qv-e2e-keyring-"));
  const data = join(dir, "data");
  const runtime = join(dir, "runtime");
  mkdirSync(data, { mode: 0o700 });
  mkdirSync(runtime, { mode: 0o700 });
  const base = { ...process.env, XDG_DATA_HOME: data, XDG_RUNTIME_DIR: runtime };
  delete base.DBUS_SESSION_BUS_ADDRESS;
  delete base.GNOME_KEYRING_CONTROL;
  const bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { env: base, stdio: ["ignore", "pipe", "ignore"] });
  const address = await new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error("dbus-daemon did not start")), 10_000);
    bus.stdout.on("data", (chunk) => {
      text += chunk;
      const line = text.split("\n")[0];
      if (text.includes("\n") && line) {
        clearTimeout(timer);
        resolve(line.trim());
      }
    });
    bus.once("exit", () => reject(new Error("dbus-daemon exited")));
  });
  const env = { ...base, DBUS_SESSION_BUS_ADDRESS: address };
  // A throwaway password: this keyring lives only in the temporary folder.
  const unlocked = spawnSync("gnome-keyring-daemon", ["--unlock", "--components=secrets"], { env, input: "qv-test-keyring", timeout: 10_000 });
  if (unlocked.status !== 0) {
    bus.kill("SIGKILL");
    removeTree(dir);
    throw new Error(`gnome-keyring-daemon failed: ${unlocked.stderr}`);
  }
  return {
    // What the program needs to reach this keyring.
    env: { DBUS_SESSION_BUS_ADDRESS: address },
    lookup(service, account) {
      const r = spawnSync("secret-tool", ["lookup", "service", service, "account", account], { env, encoding: "utf8", timeout: 10_000 });
      return r.status === 0 ? r.stdout : "";
    },
    stop() {
      // The keyring daemon leaves with its bus.
      bus.kill("SIGTERM");
      removeTree(dir);
    },
  };
}
