// The page's one wrapper around the launcher's commands and its progress event.
import { invoke, listen } from "./core";
import type { BackendApi, HostApp, InstallProgress, InstallPluginArgs, InstallScope } from "./types";

function hasText(value: string | null | undefined): value is string {
  return typeof value === "string" && value.length > 0;
}

export const backendApi: BackendApi = {
  detectAdobeHosts: () => invoke("detect_adobe_hosts"),
  listInstalledPlugins: () => invoke("list_installed_plugins"),
  fetchManifest: (url?: string | null) => invoke("fetch_manifest", hasText(url) ? { url } : {}),
  installPlugin: (args: InstallPluginArgs) => invoke("install_plugin", { ...args }),
  cancelInstall: (bundleId: string) => invoke("cancel_install", { bundleId }),
  recommendedInstallDir: (scope?: InstallScope | null) =>
    invoke("recommended_install_dir", hasText(scope) ? { scope } : {}),
  uninstallPlugin: (bundleId: string) => invoke("uninstall_plugin", { bundleId }),
  launchHostApp: (host: HostApp) => invoke("launch_host_app", { host }),
  onInstallProgress: (callback: (progress: InstallProgress) => void) =>
    listen<InstallProgress>("plugin:install-progress", (event) => callback(event.payload)),
};
