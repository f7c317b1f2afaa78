// Whether the page is online: the browser's flag at mount, then its "online" and "offline" events.
import { useEffect, useState } from "react";

export function useOnlineStatus(): { isOnline: boolean } {
  const [isOnline, setOnline] = useState(() => (typeof navigator === "undefined" ? true : navigator.onLine !== false));
  useEffect(() => {
    const on = () => setOnline(true);
    const off = () => setOnline(false);
    window.addEventListener("online", on);
    window.addEventListener("offline", off);
    return () => {
      window.removeEventListener("online", on);
      window.removeEventListener("offline", off);
    };
  }, []);
  return { isOnline };
}
