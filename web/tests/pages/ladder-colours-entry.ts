// The ladder's cell colours under the stored look, for checks that read painted pixels in a page
// that does not carry the painter's module itself.
import { ladderThemeColours } from "../../ladder/painter";

type Dict = Record<string, unknown>;

export function cellColours(): { backCell: string; layCell: string; backBar: string; layBar: string } {
  const mg = (JSON.parse(localStorage.getItem("settings") ?? "{}") as { marketGlobal?: Dict }).marketGlobal ?? {};
  const theme = ladderThemeColours({ look: mg.ladderLook, invert: mg.invertedColorsInLadder === true, highlightBorder: mg.oldLadderNoBorder !== true }, mg.ladderSkin);
  return { backCell: theme.backCell, layCell: theme.layCell, backBar: theme.backBar, layBar: theme.layBar };
}
