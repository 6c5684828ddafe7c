// One catalogue entry: what it is, which version is installed, and what can be done with it.
import { useEffect, useRef, useState } from "react";
import type { HostInfo, InstallScope, RemotePlugin } from "../bridge/types";
import { translate, useLocale } from "../i18n";
import InstallProgressBlock from "./InstallProgressBlock";
import InstallSplitButton, { type InstallSplitButtonProps } from "./InstallSplitButton";
import { useKeepFocus } from "./keepFocus";
import { cardHostName, installedText, localizedDescription, pluginInitials } from "./pluginDisplay";
import type { CardStatus } from "./pluginStatus";

export interface PluginCardProps {
  plugin: RemotePlugin;
  status: CardStatus;
  host: HostInfo | null;
  onInstall: (scope: InstallScope) => void;
  onUpdate: (scope: InstallScope) => void;
  onUninstall: () => void;
  onCancel: () => void;
  onLaunch: () => void;
}

function hasText(value: string | null | undefined): value is string {
  return typeof value === "string" && value.length > 0;
}

// The first action a card offers that can be pressed, or none: where the keyboard's focus lands
// on a card.
export function firstCardAction(card: Element | null | undefined): HTMLElement | null {
  return card?.querySelector<HTMLElement>(".plugin-actions button:not(:disabled)") ?? null;
}

export default function PluginCard(props: PluginCardProps) {
  const { plugin, status, host } = props;
  const [locale] = useLocale();
  const hostPresent = host?.installed ?? false;
  const hostName = cardHostName(host, plugin.hostApp);
  const description = localizedDescription(plugin.description, locale);
  const card = useRef<HTMLElement>(null);
  // The scope menu lives as long as the card: an install that replaces the split button and is
  // cancelled brings it back as it was.
  const [menuOpen, setMenuOpen] = useState(false);
  const splitFrame = useRef<HTMLDivElement>(null);
  // A press anywhere outside the split button closes the menu, also while an install has taken
  // the split button's place; listened to only while the menu is open.
  useEffect(() => {
    if (!menuOpen) return;
    const closeOnOutsidePress = (event: MouseEvent) => {
      if (!(event.target instanceof Node) || !splitFrame.current?.contains(event.target)) setMenuOpen(false);
    };
    document.addEventListener("mousedown", closeOnOutsidePress);
    return () => document.removeEventListener("mousedown", closeOnOutsidePress);
  }, [menuOpen]);
  // Cancel while an install runs, else the first action the card offers.
  useKeepFocus(card, () => firstCardAction(card.current), status.kind);

  return (
    <article className="plugin-card" ref={card}>
      <header className="plugin-card-head">
        <div className="plugin-icon">
          {hasText(plugin.icon) ? <img src={plugin.icon} width={44} height={44} alt="" /> : pluginInitials(plugin.name)}
        </div>
        <div>
          <div className="plugin-name">{plugin.name}</div>
          <div className="plugin-host">
            {hasText(plugin.minHostVersion) ? `${hostName} · ${plugin.minHostVersion}+` : hostName}
          </div>
        </div>
      </header>
      {hasText(description) && <p className="plugin-description">{description}</p>}
      <div className="plugin-version-row">
        <span>
          <span className="plugin-version-label">{translate("plugin.installedLabel")}</span>
          {installedText(status)}
        </span>
        <span>
          <span className="plugin-version-label">{translate("plugin.latestLabel")}</span>
          {plugin.latestVersion}
        </span>
      </div>
      {status.kind === "installing" && <InstallProgressBlock progress={status.progress} />}
      {/* Keyed by status: each status's buttons are new controls, never the last status's
          buttons relabelled under the keyboard's focus (Cancel turning into Remove). */}
      <div className="plugin-actions" key={status.kind}>
        {cardActions(props, hostPresent, hostName, { menuOpen, setMenuOpen, frame: splitFrame })}
      </div>
    </article>
  );
}

// The buttons that fit the card's status.
function cardActions(
  { status, onInstall, onUpdate, onUninstall, onCancel, onLaunch }: PluginCardProps,
  hostPresent: boolean,
  hostName: string,
  scopeMenu: Pick<InstallSplitButtonProps, "menuOpen" | "setMenuOpen" | "frame">,
) {
  const removeButton = (
    <button type="button" className="btn btn-danger-ghost" onClick={onUninstall}>
      {translate("plugin.remove")}
    </button>
  );
  switch (status.kind) {
    case "notInstalled":
      return <InstallSplitButton hostPresent={hostPresent} hostName={hostName} onInstall={onInstall} {...scopeMenu} />;
    case "upToDate":
      return (
        <>
          <button
            type="button"
            className="btn btn-ghost"
            disabled={!hostPresent}
            title={hostPresent ? undefined : translate("plugin.hostRequired", { host: hostName })}
            onClick={onLaunch}
          >
            {translate("plugin.open", { host: hostName })}
          </button>
          {removeButton}
        </>
      );
    case "updateAvailable":
      // An update always goes to the current user's folder, the only one listed afterwards.
      return (
        <>
          <button type="button" className="btn btn-primary" onClick={() => onUpdate("user")}>
            {translate("plugin.update")}
          </button>
          {removeButton}
        </>
      );
    case "installing":
      return (
        <>
          <button type="button" className="btn btn-primary" disabled>
            {translate("plugin.inProgress")}
          </button>
          <button type="button" className="btn btn-danger-ghost" onClick={onCancel}>
            {translate("plugin.cancel")}
          </button>
        </>
      );
  }
}
