// @vitest-environment node
// The market-data worker has no window and no storage: the modules it loads (followed from its
// entry through every import that survives compilation) never touch them except behind a
// `typeof` check, and the page's set-up of the positions model stays out of it.
import { readFileSync, statSync } from "node:fs";
import { dirname, relative, resolve } from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";

const WEB = resolve(import.meta.dirname, "..");
const PAGE_GLOBALS = new Set(["window", "document", "localStorage", "sessionStorage", "indexedDB"]);

function resolveModule(from: string, spec: string): string | null {
  if (!spec.startsWith(".")) return null;
  const base = resolve(dirname(from), spec);
  for (const file of [base, `${base}.ts`, `${base}.tsx`, resolve(base, "index.ts")]) {
    try {
      if (statSync(file).isFile()) return file;
    } catch {
      // not this candidate
    }
  }
  throw new Error(`${relative(WEB, from)} imports ${spec}, which does not resolve`);
}

// The imports a module makes at run time (type-only imports are erased), and the page globals it
// names outside a `typeof` operand.
function readModule(file: string): { imports: string[]; pageGlobals: string[]; typeofChecked: Set<string> } {
  const source = ts.createSourceFile(file, readFileSync(file, "utf8"), ts.ScriptTarget.ES2022, true);
  const imports: string[] = [];
  const pageGlobals: string[] = [];
  const typeofChecked = new Set<string>();
  const visit = (node: ts.Node): void => {
    if (ts.isImportDeclaration(node)) {
      const clause = node.importClause;
      const named = clause?.namedBindings && ts.isNamedImports(clause.namedBindings) ? clause.namedBindings.elements : null;
      const typeOnly = !!clause && (clause.isTypeOnly || (!clause.name && !!named && named.length > 0 && named.every((e) => e.isTypeOnly)));
      if (!typeOnly) imports.push((node.moduleSpecifier as ts.StringLiteral).text);
      return;
    }
    if (ts.isExportDeclaration(node)) {
      if (node.moduleSpecifier && !node.isTypeOnly) imports.push((node.moduleSpecifier as ts.StringLiteral).text);
      return;
    }
    if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword && ts.isStringLiteral(node.arguments[0]!)) imports.push(node.arguments[0].text);
    if (ts.isTypeOfExpression(node) && ts.isIdentifier(node.expression) && PAGE_GLOBALS.has(node.expression.text)) {
      typeofChecked.add(node.expression.text);
      return;
    }
    if (ts.isIdentifier(node) && PAGE_GLOBALS.has(node.text) && !(ts.isPropertyAccessExpression(node.parent) && node.parent.name === node)) pageGlobals.push(node.text);
    ts.forEachChild(node, visit);
  };
  visit(source);
  return { imports, pageGlobals, typeofChecked };
}

function workerGraph(entry: string): Map<string, ReturnType<typeof readModule>> {
  const graph = new Map<string, ReturnType<typeof readModule>>();
  const todo = [resolve(WEB, entry)];
  while (todo.length) {
    const file = todo.pop()!;
    if (graph.has(file)) continue;
    const module = readModule(file);
    graph.set(file, module);
    for (const spec of module.imports) {
      const next = resolveModule(file, spec);
      if (next) todo.push(next);
    }
  }
  return graph;
}

describe("the market-data worker's modules", () => {
  const graph = workerGraph("live/market-worker.ts");
  const names = [...graph.keys()].map((f) => relative(WEB, f));

  it("include the positions model but none of the page's set-up of it", () => {
    expect(names).toEqual(expect.arrayContaining(["positions/market-reducer.ts", "positions/ledger.ts", "positions/display-intents.ts"]));
    for (const page of ["positions/page-storage.ts", "positions/live-positions.ts", "live/ledger-persistence.ts", "shell/app-tree.tsx"]) expect(names).not.toContain(page);
  });

  it("touch no window or storage except behind a typeof check", () => {
    const unguarded = [...graph].flatMap(([file, m]) => m.pageGlobals.filter((g) => !m.typeofChecked.has(g)).map((g) => `${relative(WEB, file)}: ${g}`));
    expect(unguarded).toEqual([]);
  });
});
