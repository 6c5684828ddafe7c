// The bottom line: product and version, when the catalogue was last fetched, and Refresh.
import { getLocale, translate } from "../i18n";
import { activateOnKey } from "./activation";

interface StatusBarProps {
  appVersion: string;
  lastChecked: Date | null;
  onRefresh: () => void;
}

export default function StatusBar({ appVersion, lastChecked, onRefresh }: StatusBarProps) {
  return (
    <footer className="status-bar">
      <span>
        {translate("brand.name")} v{appVersion}
      </span>
      <span>·</span>
      <span>
        {lastChecked
          ? translate("status.lastChecked", { time: lastChecked.toLocaleTimeString(getLocale()) })
          : translate("status.neverChecked")}
      </span>
      <span className="spacer" />
      <span role="button" tabIndex={0} onClick={onRefresh} onKeyDown={activateOnKey(onRefresh)}>
        {translate("status.refresh")}
      </span>
    </footer>
  );
}
