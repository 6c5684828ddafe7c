// The left column: brand, the four views and the host applications found on this machine.
import type { HostInfo } from "../bridge/types";
import { translate, useLocale } from "../i18n";
import { activateOnKey } from "./activation";
import BrandLogo from "./BrandLogo";
import { stripAdobePrefix } from "./pluginDisplay";
import { VIEW_IDS, type ViewId } from "./views";

interface SidebarProps {
  active: ViewId;
  onSelect: (view: ViewId) => void;
  hosts: readonly HostInfo[];
  appVersion: string;
}

export default function Sidebar({ active, onSelect, hosts, appVersion }: SidebarProps) {
  useLocale();
  return (
    <aside className="sidebar">
      <div className="sidebar-brand">
        <div className="sidebar-brand-logo" aria-hidden="true">
          <BrandLogo />
        </div>
        <div className="sidebar-brand-text">
          <div className="sidebar-brand-title">{translate("brand.name")}</div>
          <div className="sidebar-brand-sub">v{appVersion}</div>
        </div>
      </div>
      <nav>
        {VIEW_IDS.map((view) => (
          <div
            key={view}
            className={view === active ? "sidebar-nav-item active" : "sidebar-nav-item"}
            role="button"
            tabIndex={0}
            onClick={() => onSelect(view)}
            onKeyDown={activateOnKey(() => onSelect(view))}
          >
            {translate(`nav.${view}`)}
          </div>
        ))}
      </nav>
      <div className="sidebar-section-label">{translate("sidebar.hostApps")}</div>
      <div className="sidebar-host-list">
        {hosts.length === 0 ? (
          <div className="host-row">
            <span className="host-dot" />
            <span>{translate("sidebar.detecting")}</span>
          </div>
        ) : (
          hosts.map((host, index) => (
            <div className="host-row" key={`${host.id}-${index}`}>
              <span className={host.installed ? "host-dot installed" : "host-dot"} />
              <span className="host-name">{stripAdobePrefix(host.displayName)}</span>
            </div>
          ))
        )}
      </div>
    </aside>
  );
}
