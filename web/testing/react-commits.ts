// Counts React commits and the components each one rendered, through the hook React offers its
// developer tools. Import it before anything that loads react-dom: React looks for the hook once,
// when it loads.

interface Fiber {
  tag: number;
  type: unknown;
  flags: number;
  child: Fiber | null;
  sibling: Fiber | null;
  alternate: Fiber | null;
}

// Function, class, forwardRef and simple memo components; a memo wrapper's inner component is its child.
const COMPONENT_TAGS = new Set([0, 1, 11, 15]);
const PERFORMED_WORK = 1;

const nameOf = (f: Fiber): string => {
  const t = f.type as { displayName?: string; name?: string; render?: { name?: string } } | null;
  return (t && (t.displayName || t.name || t.render?.name)) || "Anonymous";
};

export interface CommitLog {
  commits: number;
  // Renders per component name, over all commits since the last reset.
  renders: Map<string, number>;
  reset(): void;
  rendered(): string[];
}

function countRendered(root: Fiber, renders: Map<string, number>) {
  // A fiber whose children are still its previous version's children was not visited this commit.
  const walk = (fiber: Fiber) => {
    if (fiber.alternate && fiber.child === fiber.alternate.child) return;
    for (let c = fiber.child; c; c = c.sibling) {
      if (COMPONENT_TAGS.has(c.tag) && (!c.alternate || (c.flags & PERFORMED_WORK) !== 0)) renders.set(nameOf(c), (renders.get(nameOf(c)) ?? 0) + 1);
      walk(c);
    }
  };
  walk(root);
}

export const commitLog: CommitLog = {
  commits: 0,
  renders: new Map(),
  reset() {
    this.commits = 0;
    this.renders.clear();
  },
  rendered() {
    return [...this.renders.keys()].sort();
  },
};

const g = globalThis as Record<string, unknown>;
if (!g.__REACT_DEVTOOLS_GLOBAL_HOOK__) {
  g.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    isDisabled: false,
    supportsFiber: true,
    renderers: new Map(),
    inject: () => 1,
    checkDCE: () => {},
    onScheduleFiberRoot: () => {},
    onCommitFiberRoot: (_id: number, root: { current: Fiber }) => {
      commitLog.commits += 1;
      countRendered(root.current, commitLog.renders);
    },
    onPostCommitFiberRoot: () => {},
    onCommitFiberUnmount: () => {},
  };
}
