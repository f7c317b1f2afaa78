// The main window's start route shows the sign-in screen while nobody is signed in. The screen and
// the chain reads it makes load on first use.
import { lazy, Suspense, type ReactNode } from "react";
import { useCore } from "./core-provider";

const SignInScreen = lazy(() => import("./sign-in-screen"));

export function SignedInGate({ children }: { children: ReactNode }) {
  const core = useCore();
  if (core.isLoggedIn) return <>{children}</>;
  return (
    <Suspense fallback={null}>
      <SignInScreen />
    </Suspense>
  );
}
