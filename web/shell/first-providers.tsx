// The providers that the first screen of a window needs (its title bar, the agreement and
// update barriers, the loader and the toasts), with the stack helpers. This module travels with
// the entry script; the other providers come with the application tree, loaded right behind the
// first frame.
import type { ComponentType, ReactNode } from "react";
import { LoadingProvider } from "./loading";
import { MainWindowProvider } from "./main-window";
import { ModalProvider } from "./modal";
import { UserSettingsProvider } from "./user-settings";
import { TitleBarProvider } from "./title-bar";
import { AppPropertiesProvider } from "./agreement-gate";
import { UpdaterProvider } from "./updater";
import { CoreProvider } from "../account/core-provider";

export type Provider = ComponentType<{ children?: ReactNode }>;

export interface ProviderSlot {
  readonly name: string;
  readonly Provider: Provider | null;
}

export const slot = (name: string, Provider: Provider | null = null): ProviderSlot => Object.freeze({ name, Provider });

export const MAIN_WINDOW_SLOT = slot("MainWindowProvider", MainWindowProvider);
export const UPDATER_SLOT = slot("UpdaterProvider", UpdaterProvider as Provider);
export const MODAL_SLOT = slot("ModalProvider", ModalProvider);
export const APP_PROPERTIES_SLOT = slot("AppPropertiesProvider", AppPropertiesProvider);
export const LOADING_SLOT = slot("LoadingProvider", LoadingProvider);
export const CORE_SLOT = slot("CoreProvider", CoreProvider);
export const USER_SETTINGS_SLOT = slot("UserSettingsProvider", UserSettingsProvider);
export const TITLE_BAR_SLOT = slot("TitleBarProvider", TitleBarProvider);

// Outermost first. The title bar's provider is the innermost of the whole stack by its hooks'
// reach; it uses none of the providers between, so it can close the first screen's stack and
// still wrap every later one.
export const FIRST_SCREEN_STACK: readonly ProviderSlot[] = Object.freeze([
  MAIN_WINDOW_SLOT,
  UPDATER_SLOT,
  MODAL_SLOT,
  APP_PROPERTIES_SLOT,
  LOADING_SLOT,
  CORE_SLOT,
  USER_SETTINGS_SLOT,
  TITLE_BAR_SLOT,
]);

export function mountedProviders(stack: readonly ProviderSlot[]): ProviderSlot[] {
  return stack.filter((s) => s.Provider !== null);
}

export function ProviderStack({ children, stack }: { children?: ReactNode; stack: readonly ProviderSlot[] }) {
  return mountedProviders(stack).reduceRight<ReactNode>((inner, { name, Provider }) => {
    const P = Provider as Provider;
    return <P key={name}>{inner}</P>;
  }, children);
}
