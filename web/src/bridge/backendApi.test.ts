import { describe, expect, it, vi } from "vitest";
import { backendApi } from "./backendApi";
import { useFakeNative } from "./fakeNative";
import type { InstallProgress } from "./types";

const fake = useFakeNative();

describe("backendApi", () => {
  it("sends each command with its exact argument object", async () => {
    const cases: [() => Promise<unknown>, string, string][] = [
      [() => backendApi.detectAdobeHosts(), "detect_adobe_hosts", "{}"],
      [() => backendApi.listInstalledPlugins(), "list_installed_plugins", "{}"],
      [() => backendApi.fetchManifest(), "fetch_manifest", "{}"],
      [() => backendApi.fetchManifest(""), "fetch_manifest", "{}"],
      [() => backendApi.fetchManifest(null), "fetch_manifest", "{}"],
      [() => backendApi.fetchManifest("http://127.0.0.1/m.json"), "fetch_manifest", '{"url":"http://127.0.0.1/m.json"}'],
      [() => backendApi.recommendedInstallDir(), "recommended_install_dir", "{}"],
      [() => backendApi.recommendedInstallDir(null), "recommended_install_dir", "{}"],
      [() => backendApi.recommendedInstallDir("system"), "recommended_install_dir", '{"scope":"system"}'],
      [
        () => backendApi.installPlugin({ bundleId: "com.a", zxpUrl: "http://x/a.zxp", expectedSha256: undefined, scope: "user" }),
        "install_plugin",
        '{"bundleId":"com.a","zxpUrl":"http://x/a.zxp","scope":"user"}',
      ],
      [
        () => backendApi.installPlugin({ bundleId: "com.a", zxpUrl: "u", expectedSha256: "", scope: null }),
        "install_plugin",
        '{"bundleId":"com.a","zxpUrl":"u","expectedSha256":"","scope":null}',
      ],
      [() => backendApi.cancelInstall("com.a"), "cancel_install", '{"bundleId":"com.a"}'],
      [() => backendApi.uninstallPlugin("com.a"), "uninstall_plugin", '{"bundleId":"com.a"}'],
      [() => backendApi.launchHostApp("afterEffects"), "launch_host_app", '{"host":"afterEffects"}'],
    ];
    for (const [call, cmd, wire] of cases) {
      fake().sent = [];
      await call();
      expect(fake().sent).toEqual([{ cmd, wire }]);
    }
  });

  it("hands answers and rejections back unchanged", async () => {
    fake().answer = async (cmd) => {
      if (cmd === "cancel_install") return false;
      throw "invalid args `bundleId` for command `uninstall_plugin`: command uninstall_plugin missing required key bundleId";
    };
    await expect(backendApi.cancelInstall("com.none")).resolves.toBe(false);
    await expect(backendApi.uninstallPlugin("")).rejects.toBe(
      "invalid args `bundleId` for command `uninstall_plugin`: command uninstall_plugin missing required key bundleId",
    );
  });
});

describe("onInstallProgress", () => {
  const progress: InstallProgress = { bundleId: "com.a", phase: "downloading", bytesDone: 5, bytesTotal: null };

  it("subscribes to every target and hands the callback the payload alone", async () => {
    fake().answer = async (cmd) => (cmd === "plugin:event|listen" ? 41 : null);
    const received: InstallProgress[] = [];
    const unsubscribe = await backendApi.onInstallProgress((p) => received.push(p));

    expect(fake().sent).toHaveLength(1);
    const listen = JSON.parse(fake().sent[0].wire as string);
    expect(fake().sent[0].cmd).toBe("plugin:event|listen");
    expect(listen).toEqual({ event: "plugin:install-progress", target: { kind: "Any" }, handler: listen.handler });
    expect(fake().callbacks.has(listen.handler)).toBe(true);

    fake().dispatch(listen.handler, { event: "plugin:install-progress", id: 41, payload: progress });
    expect(received).toEqual([progress]);

    // The unlisten command's own answer, not undefined.
    await expect(unsubscribe()).resolves.toBeNull();
    expect(fake().sent[1]).toEqual({ cmd: "plugin:event|unlisten", wire: '{"event":"plugin:install-progress","eventId":41}' });
    fake().dispatch(listen.handler, { event: "plugin:install-progress", id: 41, payload: progress });
    expect(received).toEqual([progress]);
  });

  it("rejects when the subscription fails and never calls the callback", async () => {
    fake().answer = async () => {
      throw "Command plugin:event|listen not allowed by ACL";
    };
    const callback = vi.fn();
    await expect(backendApi.onInstallProgress(callback)).rejects.toBe("Command plugin:event|listen not allowed by ACL");
    const handler = JSON.parse(fake().sent[0].wire as string).handler;
    fake().dispatch(handler, { event: "plugin:install-progress", id: 1, payload: progress });
    expect(callback).not.toHaveBeenCalled();
    expect(fake().callbacks.size).toBe(0);
  });

  it("removes the page-side listener even when unlisten fails", async () => {
    fake().answer = async (cmd) => {
      if (cmd === "plugin:event|listen") return 7;
      throw "the window is gone";
    };
    const callback = vi.fn();
    const unsubscribe = await backendApi.onInstallProgress(callback);
    const handler = JSON.parse(fake().sent[0].wire as string).handler;
    await expect(unsubscribe()).rejects.toBe("the window is gone");
    expect(fake().callbacks.has(handler)).toBe(false);
    fake().dispatch(handler, { event: "plugin:install-progress", id: 7, payload: progress });
    expect(callback).not.toHaveBeenCalled();
  });
});
