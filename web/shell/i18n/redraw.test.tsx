import { act } from "react";
import { I18nextProvider, useTranslation } from "react-i18next";
import { afterEach, expect, it } from "vitest";
import { cleanup, render } from "../test-render";
import { createTranslations, installTableTexts } from "./index";
import { TABLE_TEXTS } from "./table-texts";
import { i18nResources } from "./tables";

afterEach(() => {
  cleanup();
  window.localStorage.clear();
});

function Labels() {
  const { t } = useTranslation();
  return <p>{[t("titlebar.close"), t("settings.hotMarket"), t("pmStatus.more", { count: 2 })].join(" | ")}</p>;
}

// With every table in memory, or with the tables as texts, each parsed on the switch to it.
const makers: Array<[string, () => ReturnType<typeof createTranslations>]> = [
  ["tables", () => createTranslations(i18nResources)],
  [
    "texts",
    () => {
      const instance = createTranslations();
      installTableTexts(instance, TABLE_TEXTS);
      return instance;
    },
  ],
];

it.each(makers)("a screen on the hook shows the new language as soon as the switch returns (%s)", async (_, make) => {
  const i18n = make();
  await i18n.changeLanguage("en");
  const { container } = render(
    <I18nextProvider i18n={i18n}>
      <Labels />
    </I18nextProvider>,
  );
  expect(container.textContent).toBe("Close | Hot market threshold | +2 more");
  for (const [code, text] of [
    ["es", "Cerrar | Hot market threshold | +2 más"],
    ["pt", "Fechar | Limiar de mercado quente | +2 mais"],
    ["it", "Chiudi | Soglia mercato caldo | +2 altri"],
  ] as const) {
    await act(() => i18n.changeLanguage(code));
    expect(container.textContent, code).toBe(text);
  }
});
