// The main window's market-data worker (a module worker): every request is answered by exactly
// one result, in the order the requests came.
import { foldFactories } from "./fold-factories";
import { createWorkerCore, type WorkerRequest } from "./worker-core";
import { buildMarketFold } from "./worker-modules";

const core = createWorkerCore(buildMarketFold(foldFactories));

const scope = globalThis as unknown as {
  onmessage: ((e: MessageEvent<WorkerRequest>) => void) | null;
  postMessage(message: unknown): void;
};
// Each message's data is the worker's own copy, so the fold may rewrite it in place.
scope.onmessage = (e) => scope.postMessage(core.handle(e.data, { owned: true }));
