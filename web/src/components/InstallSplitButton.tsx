// Install for the current user, or pick the scope from the caret's menu. Whether the menu is open
// is the card's, so that it outlives the split button, which an install replaces.
import { useRef, type Dispatch, type RefObject, type SetStateAction } from "react";
import type { InstallScope } from "../bridge/types";
import { translate } from "../i18n";
import { useKeepFocus } from "./keepFocus";

export interface InstallSplitButtonProps {
  hostPresent: boolean;
  hostName: string;
  onInstall: (scope: InstallScope) => void;
  menuOpen: boolean;
  setMenuOpen: Dispatch<SetStateAction<boolean>>;
  // The frame of both halves and the menu: a press outside it closes the menu.
  frame: RefObject<HTMLDivElement | null>;
}

export default function InstallSplitButton({ hostPresent, hostName, onInstall, menuOpen, setMenuOpen, frame }: InstallSplitButtonProps) {
  const caret = useRef<HTMLButtonElement>(null);
  // A menu that closes under the focus hands it back to its ▾.
  useKeepFocus(frame, () => caret.current, menuOpen);

  const choose = (scope: InstallScope) => {
    setMenuOpen(false);
    onInstall(scope);
  };

  return (
    <div className="install-split" ref={frame}>
      <button
        type="button"
        className="btn btn-primary install-split-main"
        disabled={!hostPresent}
        onClick={() => onInstall("user")}
      >
        {hostPresent ? translate("plugin.install") : translate("plugin.hostRequired", { host: hostName })}
      </button>
      {hostPresent && (
        <button
          type="button"
          className="btn btn-primary install-split-caret"
          ref={caret}
          aria-label={translate("plugin.installOptions")}
          aria-expanded={menuOpen}
          onClick={() => setMenuOpen((open) => !open)}
        >
          ▾
        </button>
      )}
      {hostPresent && menuOpen && (
        <div className="install-scope-menu" role="menu">
          <button type="button" className="install-scope-item" role="menuitem" onClick={() => choose("user")}>
            <span className="install-scope-label">{translate("plugin.installForMe")}</span>
            <span className="install-scope-hint">{translate("plugin.installForMeHint")}</span>
          </button>
          <button type="button" className="install-scope-item" role="menuitem" onClick={() => choose("system")}>
            <span className="install-scope-label">{translate("plugin.installForAll")}</span>
            <span className="install-scope-hint">{translate("plugin.installForAllHint")}</span>
          </button>
        </div>
      )}
    </div>
  );
}
