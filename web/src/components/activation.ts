// Elements with the role "button" act on Enter and the space bar like a click, without
// the page scrolling on the space bar.
import type { KeyboardEvent } from "react";

export function activateOnKey(action: () => void) {
  return (event: KeyboardEvent) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      action();
    }
  };
}
