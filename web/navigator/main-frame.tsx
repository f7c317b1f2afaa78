// The main window's frame around its screens: the header, the venue status banner, the screen.
import type { ReactNode } from "react";
import { useCoreOptional } from "../account/core-provider";
import { MainHeader } from "./main-header";
import { MainStatusBanner } from "./venue-status-banner";

export function MainFrame({ children }: { children?: ReactNode }) {
  const core = useCoreOptional();
  if (!core?.isLoggedIn) return <>{children}</>;
  return (
    <div className="flex h-full min-h-0 flex-col">
      <MainHeader />
      <MainStatusBanner />
      <div className="min-h-0 flex-1">{children}</div>
    </div>
  );
}
