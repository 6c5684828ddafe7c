// The page root: holds every piece of shared state, loads hosts, installed extensions and
// the catalogue, and runs the cards' actions against the native side.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { backendApi } from "../bridge/backendApi";
import { getVersion } from "../bridge/shell";
import type {
  HostInfo,
  InstallProgress,
  InstallPluginArgs,
  InstallScope,
  InstalledPlugin,
  Manifest,
  RemotePlugin,
} from "../bridge/types";
import { translate, useLocale } from "../i18n";
import EmptyState from "./EmptyState";
import { useKeepFocus, viewHeading } from "./keepFocus";
import LaunchErrorToast from "./LaunchErrorToast";
import PluginCard, { firstCardAction } from "./PluginCard";
import { cardHostName } from "./pluginDisplay";
import { pluginStatus, withoutProgress, type ProgressByBundle } from "./pluginStatus";
import SettingsPanel from "./SettingsPanel";
import Sidebar from "./Sidebar";
import StatusBar from "./StatusBar";
import UpdateBanner from "./UpdateBanner";
import type { ViewId } from "./views";

export const LAUNCH_ERROR_MS = 5_000;
const INITIAL_VERSION = "0.1.0";

function lastById<T>(records: readonly T[], id: (record: T) => string): Map<string, T> {
  return new Map(records.map((record) => [id(record), record]));
}

function visibleFor(
  manifest: Manifest | null,
  view: ViewId,
  installedById: ReadonlyMap<string, InstalledPlugin>,
): RemotePlugin[] {
  if (!manifest) return [];
  const plugins = manifest.plugins;
  switch (view) {
    case "myPlugins":
      return plugins.filter((plugin) => installedById.has(plugin.id));
    case "apps":
      return plugins;
    case "updates":
      return plugins.filter((plugin) => {
        const version = installedById.get(plugin.id)?.version;
        return typeof version === "string" && version !== "" && version !== plugin.latestVersion;
      });
    case "settings":
      return [];
  }
}

// Entries may share an id (one bundle listed once per host): the id and its occurrence among
// equal ids tell their cards apart, and a card keeps its state while entries around it change.
function cardKeys(plugins: readonly RemotePlugin[]): string[] {
  const seen = new Map<string, number>();
  return plugins.map((plugin) => {
    const occurrence = seen.get(plugin.id) ?? 0;
    seen.set(plugin.id, occurrence + 1);
    return `${plugin.id}#${occurrence}`;
  });
}

const EMPTY_TEXTS: Record<Exclude<ViewId, "settings">, [title: string, hint: string]> = {
  myPlugins: ["emptyState.myPluginsTitle", "emptyState.myPluginsHint"],
  apps: ["emptyState.appsTitle", "emptyState.appsHint"],
  updates: ["emptyState.updatesTitle", "emptyState.updatesHint"],
};

export default function App() {
  const [locale] = useLocale();
  const [view, setView] = useState<ViewId>("myPlugins");
  const [hosts, setHosts] = useState<HostInfo[]>([]);
  const [installed, setInstalled] = useState<InstalledPlugin[]>([]);
  const [manifest, setManifest] = useState<Manifest | null>(null);
  const [progressByBundle, setProgressByBundle] = useState<ProgressByBundle>({});
  const [appVersion, setAppVersion] = useState(INITIAL_VERSION);
  const [lastChecked, setLastChecked] = useState<Date | null>(null);
  const [manifestError, setManifestError] = useState<string | null>(null);
  const [launchError, setLaunchError] = useState<string | null>(null);

  const hostById = useMemo(() => lastById(hosts, (host) => host.id), [hosts]);
  const installedById = useMemo(() => lastById(installed, (record) => record.bundleId), [installed]);
  const visiblePlugins = useMemo(() => visibleFor(manifest, view, installedById), [manifest, view, installedById]);
  const visibleKeys = useMemo(() => cardKeys(visiblePlugins), [visiblePlugins]);

  // A card that leaves its view, or the empty box under Browse Apps, takes the keyboard's focus
  // with it: the card that takes its place gets it, else the one before it, else what the view
  // offers or its heading. The empty box stands where the view's first card comes.
  const mainPanel = useRef<HTMLElement>(null);
  const grid = useRef<HTMLDivElement>(null);
  const errorShown = manifestError !== null;
  const panelShape = useMemo(() => ({ visibleKeys, errorShown }), [visibleKeys, errorShown]);
  const focusPlace = (focused: Element): number | null => {
    const card = focused.closest(".plugin-card");
    if (card !== null && grid.current !== null && card.parentElement === grid.current) return [...grid.current.children].indexOf(card);
    return focused.closest(".empty-state") !== null ? 0 : null;
  };
  const focusSuccessor = (place: number | null) => {
    const cards = grid.current?.children;
    if (place !== null && cards) {
      for (const card of [cards[place], cards[place - 1]]) {
        const action = firstCardAction(card);
        if (action) return action;
      }
    }
    return mainPanel.current?.querySelector<HTMLElement>(".empty-state-cta") ?? viewHeading();
  };
  useKeepFocus(mainPanel, focusSuccessor, panelShape, focusPlace);

  // No busy state: overlapping refreshes each apply their answers as they arrive.
  const refresh = useCallback(async () => {
    try {
      const [foundHosts, foundInstalled] = await Promise.all([
        backendApi.detectAdobeHosts(),
        backendApi.listInstalledPlugins(),
      ]);
      setHosts(foundHosts);
      setInstalled(foundInstalled);
    } catch (error) {
      console.error("refresh failed", error);
    }
    try {
      const fetched = await backendApi.fetchManifest();
      setManifest(fetched);
      setManifestError(null);
      setLastChecked(new Date());
    } catch (error) {
      setManifestError(String(error));
    }
  }, []);

  useEffect(() => {
    let mounted = true;
    let unsubscribe: (() => Promise<null>) | null = null;
    const end = (stop: () => Promise<null>) => void stop().catch(() => {});

    getVersion().then(setAppVersion, () => {});
    void refresh();
    backendApi
      .onInstallProgress((progress: InstallProgress) => {
        if (progress.phase === "cancelled") {
          setProgressByBundle((current) => withoutProgress(current, progress.bundleId));
          return;
        }
        setProgressByBundle((current) => ({ ...current, [progress.bundleId]: progress }));
        if (progress.phase === "done") backendApi.listInstalledPlugins().then(setInstalled, () => {});
      })
      .then(
        (stop) => {
          // A subscription that lands after the page root is gone is ended at once.
          if (mounted) unsubscribe = stop;
          else end(stop);
        },
        () => {},
      );
    return () => {
      mounted = false;
      if (unsubscribe) end(unsubscribe);
    };
  }, [refresh]);

  const install = useCallback(async (plugin: RemotePlugin, scope: InstallScope = "user") => {
    const args: InstallPluginArgs = {
      bundleId: plugin.id,
      zxpUrl: plugin.zxpUrl,
      // Without a digest in the catalogue the key is not sent at all.
      ...(plugin.sha256 !== null && plugin.sha256 !== undefined ? { expectedSha256: plugin.sha256 } : {}),
      scope,
    };
    try {
      await backendApi.installPlugin(args);
    } catch (error) {
      setProgressByBundle((current) => withoutProgress(current, plugin.id));
      if (!String(error).includes("cancelled")) console.error("install failed", error);
    }
  }, []);

  const cancel = useCallback((plugin: RemotePlugin) => {
    backendApi.cancelInstall(plugin.id).catch((error) => console.error("cancel failed", error));
  }, []);

  const uninstall = useCallback(async (plugin: RemotePlugin) => {
    try {
      await backendApi.uninstallPlugin(plugin.id);
      setInstalled(await backendApi.listInstalledPlugins());
    } catch (error) {
      console.error("uninstall failed", error);
    }
  }, []);

  const launch = useCallback(
    async (plugin: RemotePlugin) => {
      const host = cardHostName(hostById.get(plugin.hostApp), plugin.hostApp);
      setLaunchError(null);
      try {
        await backendApi.launchHostApp(plugin.hostApp);
      } catch (error) {
        setLaunchError(translate("plugin.openLaunchFailed", { host, message: String(error) }));
        // Never cancelled: an earlier failure's timer may clear a later message.
        setTimeout(() => setLaunchError(null), LAUNCH_ERROR_MS);
      }
    },
    [hostById],
  );

  return (
    <div className="app-shell" lang={locale}>
      <Sidebar active={view} onSelect={setView} hosts={hosts} appVersion={appVersion} />
      <main className="main-panel" ref={mainPanel}>
        <UpdateBanner />
        <LaunchErrorToast message={launchError} />
        <header className="main-header">
          <h1 className="main-title" tabIndex={-1}>
            {translate(`nav.${view}`)}
          </h1>
          <span className="main-subtitle">
            {view === "settings" ? "" : translate("panel.countSuffix", { n: visiblePlugins.length })}
          </span>
        </header>
        {view === "settings" ? (
          <SettingsPanel appVersion={appVersion} />
        ) : (
          <>
            {errorShown ? (
              <EmptyState title={translate("emptyState.manifestErrorTitle")} hint={manifestError} />
            ) : visiblePlugins.length === 0 ? (
              <EmptyState title={translate(EMPTY_TEXTS[view][0])} hint={translate(EMPTY_TEXTS[view][1])}>
                {view === "myPlugins" && (
                  <button type="button" className="empty-state-cta" onClick={() => setView("apps")}>
                    {translate("emptyState.browseApps")}
                  </button>
                )}
              </EmptyState>
            ) : null}
            <div className="plugin-grid" ref={grid}>
              {visiblePlugins.map((plugin, index) => (
                <PluginCard
                  key={visibleKeys[index]}
                  plugin={plugin}
                  status={pluginStatus(plugin, progressByBundle, installedById)}
                  host={hostById.get(plugin.hostApp) ?? null}
                  onInstall={(scope) => void install(plugin, scope)}
                  onUpdate={(scope) => void install(plugin, scope)}
                  onUninstall={() => void uninstall(plugin)}
                  onCancel={() => cancel(plugin)}
                  onLaunch={() => void launch(plugin)}
                />
              ))}
            </div>
          </>
        )}
      </main>
      <StatusBar appVersion={appVersion} lastChecked={lastChecked} onRefresh={() => void refresh()} />
    </div>
  );
}
