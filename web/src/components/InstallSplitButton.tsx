// Install for the current user, or pick the scope from the caret's menu.
import { useEffect, useRef, useState } from "react";
import type { InstallScope } from "../bridge/types";
import { translate } from "../i18n";
import { useKeepFocus } from "./keepFocus";

interface InstallSplitButtonProps {
  hostPresent: boolean;
  hostName: string;
  onInstall: (scope: InstallScope) => void;
}

export default function InstallSplitButton({ hostPresent, hostName, onInstall }: InstallSplitButtonProps) {
  const [menuOpen, setMenuOpen] = useState(false);
  const frame = useRef<HTMLDivElement>(null);
  const caret = useRef<HTMLButtonElement>(null);
  // A menu that closes under the focus hands it back to its ▾.
  useKeepFocus(frame, () => caret.current, menuOpen);

  // A press anywhere outside the split button closes the menu; listened to only while it is open.
  useEffect(() => {
    if (!menuOpen) return;
    const closeOnOutsidePress = (event: MouseEvent) => {
      if (!(event.target instanceof Node) || !frame.current?.contains(event.target)) setMenuOpen(false);
    };
    document.addEventListener("mousedown", closeOnOutsidePress);
    return () => document.removeEventListener("mousedown", closeOnOutsidePress);
  }, [menuOpen]);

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
