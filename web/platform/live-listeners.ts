// The number of live event listeners made by the window-event hooks, read by the health
// breadcrumbs. A hook takes a ticket when it attaches a listener and returns it when it removes it.
let live = 0;

export const liveEventListenerCount = (): number => live;

export function trackLiveListener(): () => void {
  live++;
  let returned = false;
  return () => {
    if (returned) return;
    returned = true;
    live--;
  };
}
