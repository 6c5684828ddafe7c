// What a plugin card shows: a running install, the installed version, or nothing installed.
import type { InstallProgress, InstalledPlugin, RemotePlugin } from "../bridge/types";

export type CardStatus =
  | { kind: "installing"; progress: InstallProgress }
  | { kind: "upToDate"; installedVersion: string }
  | { kind: "updateAvailable"; installedVersion: string; latestVersion: string }
  | { kind: "notInstalled" };

export type ProgressByBundle = Readonly<Record<string, InstallProgress>>;

// Own members only: a bundle identifier such as "constructor" must not find Object's own.
export function progressFor(progressByBundle: ProgressByBundle, bundleId: string): InstallProgress | undefined {
  return Object.prototype.hasOwnProperty.call(progressByBundle, bundleId) ? progressByBundle[bundleId] : undefined;
}

export function withoutProgress(progressByBundle: ProgressByBundle, bundleId: string): ProgressByBundle {
  if (!Object.prototype.hasOwnProperty.call(progressByBundle, bundleId)) return progressByBundle;
  const rest = { ...progressByBundle };
  delete rest[bundleId];
  return rest;
}

export function pluginStatus(
  plugin: RemotePlugin,
  progressByBundle: ProgressByBundle,
  installedById: ReadonlyMap<string, InstalledPlugin>,
): CardStatus {
  const progress = progressFor(progressByBundle, plugin.id);
  // A "done" payload stays stored but no longer counts: the installed list speaks from then on.
  if (progress && progress.phase !== "done") return { kind: "installing", progress };
  const installed = installedById.get(plugin.id);
  if (!installed) return { kind: "notInstalled" };
  const version = installed.version;
  // Versions are compared as plain text: a newer local build also counts as different.
  if (version === null || version === "" || version === plugin.latestVersion) {
    return { kind: "upToDate", installedVersion: version ?? "?" };
  }
  return { kind: "updateAvailable", installedVersion: version, latestVersion: plugin.latestVersion };
}
