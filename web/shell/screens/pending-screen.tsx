// The screen of a route whose own screen is not part of this build yet: the product mark and the
// route's name, so a window always shows where it is.
import { useLocation } from "react-router";
import { SettingsButton } from "../../ladder/open-settings";
import { APP_LOGO_URL } from "../window-identity";

export default function PendingScreen() {
  const { pathname } = useLocation();
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3" data-route={pathname}>
      <img src={APP_LOGO_URL} alt="logo" className="h-16 w-16 object-contain" />
      <p className="font-brand text-lg font-bold text-[var(--qv-t1)]">Quorvellan Polymarket</p>
      <p className="text-xs text-[color:var(--qv-t3)]">{pathname}</p>
      {pathname === "/" && <SettingsButton />}
    </div>
  );
}
