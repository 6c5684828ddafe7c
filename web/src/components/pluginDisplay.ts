// Display rules of the cards, the progress block and the host list.
import type { HostInfo, InstallProgress, LocalizedDescription } from "../bridge/types";
import { translate } from "../i18n";
import type { CardStatus } from "./pluginStatus";

const KB = 1024;
const MB = 1024 * 1024;

// Always "." and no grouping, whatever the interface language.
export function formatBytes(bytes: number): string {
  if (bytes < KB) return `${bytes} B`;
  if (bytes < MB) return `${Math.round(bytes / KB)} KB`;
  // Math.round rounds halves up; toFixed alone would round some halves down.
  return `${(Math.round((bytes / MB) * 10) / 10).toFixed(1)} MB`;
}

export function pluginInitials(name: string): string {
  const words = name.split(/\s+/).filter((word) => word.length > 0);
  if (words.length === 0) return "?";
  return words
    .slice(0, 2)
    .map((word) => Array.from(word)[0])
    .join("")
    .toUpperCase();
}

function nonEmptyText(value: unknown): value is string {
  return typeof value === "string" && value.length > 0;
}

export function localizedDescription(
  description: LocalizedDescription | null | undefined,
  locale: string,
): string | null {
  if (description === null || description === undefined || description === "") return null;
  if (typeof description === "string") return description;
  const own = (code: string) =>
    Object.prototype.hasOwnProperty.call(description, code) ? description[code] : undefined;
  const current = own(locale);
  if (nonEmptyText(current)) return current;
  const english = own("en");
  if (nonEmptyText(english)) return english;
  return Object.values(description).find(nonEmptyText) ?? null;
}

// "Adobe Premiere Pro" reads "Premiere Pro"; any other name stays as it is.
export function stripAdobePrefix(displayName: string): string {
  return displayName.replace(/^Adobe\s+/, "");
}

// The host's name as a card shows it; the raw host value while the host list is empty.
export function cardHostName(host: HostInfo | null | undefined, hostApp: string): string {
  return host ? stripAdobePrefix(host.displayName) : hostApp;
}

export function phaseLabel(phase: InstallProgress["phase"]): string {
  switch (phase) {
    case "downloading":
      return translate("plugin.phaseDownloading");
    case "verifying":
      return translate("plugin.phaseVerifying");
    case "installing":
      return translate("plugin.phaseInstalling");
    case "done":
      return translate("plugin.phaseDone");
    default:
      return "";
  }
}

function hasTotal(progress: InstallProgress): progress is InstallProgress & { bytesTotal: number } {
  return progress.bytesTotal !== null && progress.bytesTotal !== undefined && progress.bytesTotal !== 0;
}

export function progressText(progress: InstallProgress): string {
  if (!hasTotal(progress)) return formatBytes(progress.bytesDone);
  return `${formatBytes(progress.bytesDone)} / ${formatBytes(progress.bytesTotal)}`;
}

// Without a known size the bar is full: the phases after the download carry no byte counts.
export function progressPercent(progress: InstallProgress): number {
  if (!hasTotal(progress)) return 100;
  return Math.min(100, (progress.bytesDone / progress.bytesTotal) * 100);
}

export function installedText(status: CardStatus): string {
  switch (status.kind) {
    case "notInstalled":
      return "—";
    case "upToDate":
    case "updateAvailable":
      return status.installedVersion;
    case "installing":
      return translate("plugin.inProgress");
  }
}
