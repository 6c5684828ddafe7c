// Keyboard focus that stays where the user works: when a render replaces the focused control of a
// region (Install by Cancel, Cancel by the card's actions, a menu by its button), the focus moves
// to the control that takes its place instead of falling to the page's body.
import { useLayoutEffect, type RefObject } from "react";

// `region` is the element whose controls are replaced; `successor` finds the control to focus
// after a render that changed `shape`. Only a focus that was inside the region before that render
// is moved, and only when the render took it away.
export function useKeepFocus(region: RefObject<HTMLElement | null>, successor: () => HTMLElement | null, shape: unknown) {
  // Read while this render runs, before React replaces anything; the effect below runs after.
  const focusWasInside = region.current?.contains(document.activeElement) ?? false;
  // Only a change of shape can take the focus away; other renders leave it alone.
  useLayoutEffect(() => {
    const element = region.current;
    if (!focusWasInside || !element || element.contains(document.activeElement)) return;
    successor()?.focus();
  }, [shape]);
}
