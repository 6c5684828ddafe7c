// Keyboard focus that stays where the user works: when a render replaces the focused control of a
// region (Install by Cancel, Cancel by the card's actions, a menu by its button) or takes the whole
// region away (a card leaving its view, the empty box, the update banner), the focus moves to what
// carries the work on instead of falling to the page's body.
import { useLayoutEffect, type RefObject } from "react";

// `region` is the element whose controls are replaced; `successor` finds the control to focus
// after a render that changed `shape`. `locate` tells where in the region the focus was, read
// while the render runs and the old controls still stand, and hands that to `successor`. Only a
// focus that was inside the region before that render is moved, and only when the render dropped
// it: a region that went away counts as dropping it, a focus elsewhere is never taken.
export function useKeepFocus<Place = undefined>(
  region: RefObject<HTMLElement | null>,
  successor: (place: Place) => HTMLElement | null,
  shape: unknown,
  locate?: (focused: Element) => Place,
) {
  // Read while this render runs, before React replaces anything; the effect below runs after.
  const focused = document.activeElement;
  const focusWasInside = focused !== null && (region.current?.contains(focused) ?? false);
  const place = focusWasInside && locate ? locate(focused) : (undefined as Place);
  // Only a change of shape can take the focus away; other renders leave it alone.
  useLayoutEffect(() => {
    const active = document.activeElement;
    if (!focusWasInside || (active !== null && active !== document.body && active.isConnected)) return;
    successor(place)?.focus();
  }, [shape]);
}

// The heading of the view on screen: where the focus goes when nothing nearer is left to take it.
// Focusable by script only, so it adds nothing to the Tab order.
export function viewHeading(): HTMLElement | null {
  return document.querySelector<HTMLElement>("main h1");
}
