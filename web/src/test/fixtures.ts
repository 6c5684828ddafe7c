// Small records as the native side sends them, for the page's tests.
import type { HostInfo, InstallProgress, InstalledPlugin, Manifest, RemotePlugin } from "../bridge/types";

export function plugin(overrides: Partial<RemotePlugin> = {}): RemotePlugin {
  return {
    id: "com.maker.sample",
    name: "Sample Panel",
    icon: null,
    description: null,
    hostApp: "premiere",
    minHostVersion: null,
    latestVersion: "1.0.0",
    zxpUrl: "https://downloads.example/sample.zxp",
    sha256: null,
    changelogUrl: null,
    ...overrides,
  };
}

export function installed(bundleId: string, version: string | null): InstalledPlugin {
  return { bundleId, version, installPath: `/home/editor/Library/Application Support/Adobe/CEP/extensions/${bundleId}` };
}

export function progress(
  bundleId: string,
  phase: InstallProgress["phase"],
  bytesDone = 0,
  bytesTotal: number | null = null,
): InstallProgress {
  return { bundleId, phase, bytesDone, bytesTotal };
}

const DISPLAY_NAMES = {
  premiere: "Adobe Premiere Pro",
  afterEffects: "Adobe After Effects",
  photoshop: "Adobe Photoshop",
} as const;

export function host(id: HostInfo["id"], isInstalled = true): HostInfo {
  return {
    id,
    displayName: DISPLAY_NAMES[id],
    installed: isInstalled,
    version: null,
    installPath: isInstalled ? `/Applications/${DISPLAY_NAMES[id]} 2025` : null,
  };
}

export function manifest(...plugins: RemotePlugin[]): Manifest {
  return { schemaVersion: 1, plugins };
}
