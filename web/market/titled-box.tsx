// A box with a small caption above its content, used by the market page and the bets views.
import type { ReactNode } from "react";

export function TitledBox({ title, children }: { title?: ReactNode; children?: ReactNode }) {
  return (
    <section className="rounded border border-[var(--qv-line,#27272a)] bg-[var(--qv-s1,#111)]">
      {title ? <h3 className="px-2 pt-1 text-[10px] font-semibold tracking-wide text-[var(--qv-t2,#a1a1aa)] uppercase">{title}</h3> : null}
      <div className="p-2">{children}</div>
    </section>
  );
}
