// The records the native side answers with, and the one object the page calls it through.

export type HostApp = "premiere" | "afterEffects" | "photoshop";
export type InstallScope = "user" | "system";

export interface HostInfo {
  id: HostApp;
  displayName: string;
  installed: boolean;
  version: string | null;
  installPath: string | null;
}

export type LocalizedDescription = string | Record<string, string>;

export interface RemotePlugin {
  id: string;
  name: string;
  icon: string | null;
  description: LocalizedDescription | null;
  hostApp: HostApp;
  minHostVersion: string | null;
  latestVersion: string;
  zxpUrl: string;
  sha256: string | null;
  changelogUrl: string | null;
}

export interface Manifest {
  schemaVersion: number;
  plugins: RemotePlugin[];
}

export interface InstalledPlugin {
  bundleId: string;
  version: string | null;
  installPath: string;
}

export type InstallPhase = "downloading" | "verifying" | "installing" | "done" | "cancelled";

export interface InstallProgress {
  bundleId: string;
  phase: InstallPhase;
  bytesDone: number;
  bytesTotal: number | null;
}

export interface InstallPluginArgs {
  bundleId: string;
  zxpUrl: string;
  expectedSha256?: string | null;
  scope?: InstallScope | null;
}

export interface BackendApi {
  detectAdobeHosts(): Promise<HostInfo[]>;
  listInstalledPlugins(): Promise<InstalledPlugin[]>;
  fetchManifest(url?: string | null): Promise<Manifest>;
  installPlugin(args: InstallPluginArgs): Promise<InstalledPlugin>;
  cancelInstall(bundleId: string): Promise<boolean>;
  recommendedInstallDir(scope?: InstallScope | null): Promise<string>;
  uninstallPlugin(bundleId: string): Promise<null>;
  launchHostApp(host: HostApp): Promise<null>;
  onInstallProgress(callback: (progress: InstallProgress) => void): Promise<() => Promise<null>>;
}
