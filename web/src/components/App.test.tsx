import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLocale } from "../i18n";
import { settle } from "../test/settle";
import { deferred, fakeBackend, type FakeBackend } from "../test/fakeBridge";
import { host, installed, manifest, plugin, progress } from "../test/fixtures";
import App from "./App";

const bridge = vi.hoisted(() => ({ backend: null as FakeBackend | null }));

vi.mock("../bridge/backendApi", () => ({
  backendApi: new Proxy({}, { get: (_, name: string) => (bridge.backend!.api as Record<string, unknown>)[name] }),
}));
vi.mock("../bridge/shell", () => ({
  getVersion: vi.fn(() => Promise.resolve("0.3.13")),
  // The update banner's check: no update offered.
  checkForUpdate: vi.fn(() => Promise.resolve(null)),
}));

import { getVersion } from "../bridge/shell";

let backend: FakeBackend;
let consoleError: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  backend = fakeBackend();
  bridge.backend = backend;
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  consoleError.mockRestore();
  setLocale("en");
});


const SAMPLE = plugin({ id: "com.maker.sample", name: "Sample Panel", latestVersion: "1.0.0" });
const NEWER = plugin({ id: "com.maker.newer", name: "Newer Panel", latestVersion: "1.0.0" });
const NULL_VERSION = plugin({ id: "com.maker.unread", name: "Unread Panel", latestVersion: "1.0.0" });
const FRESH = plugin({ id: "com.maker.fresh", name: "Fresh Panel", hostApp: "photoshop", sha256: "ab".repeat(32) });

function answer(options: { hosts?: unknown; installed?: unknown; catalogue?: unknown } = {}) {
  backend.api.detectAdobeHosts.mockResolvedValue(options.hosts ?? [host("premiere"), host("afterEffects", false), host("photoshop")]);
  backend.api.listInstalledPlugins.mockResolvedValue(options.installed ?? []);
  backend.api.fetchManifest.mockResolvedValue(options.catalogue ?? manifest(SAMPLE, FRESH));
}

async function start() {
  const view = render(<App />);
  await settle();
  return view;
}

const nav = (name: string) => within(screen.getByRole("navigation")).getByText(name);
const title = () => screen.getByRole("heading", { level: 1 }).textContent;
const count = () => document.querySelector(".main-subtitle")!.textContent;
const statusBar = () => document.querySelector(".status-bar")!.textContent;
const cardNames = () => [...document.querySelectorAll(".plugin-name")].map((name) => name.textContent);
const card = (name: string) => screen.getByText(name).closest("article") as HTMLElement;

describe("start of the page", () => {
  it("draws the initial state before any answer arrives", () => {
    for (const method of ["detectAdobeHosts", "listInstalledPlugins", "fetchManifest"] as const) {
      backend.api[method].mockReturnValue(new Promise(() => {}));
    }
    vi.mocked(getVersion).mockReturnValueOnce(new Promise(() => {}));
    render(<App />);
    expect(screen.getByText("Detecting…")).toBeTruthy();
    expect(document.querySelectorAll(".host-row")).toHaveLength(1);
    expect(title()).toBe("My plugins");
    expect(screen.getByText("No plugins installed")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Browse Apps" })).toBeTruthy();
    expect(count()).toBe("0 item(s)");
    expect(statusBar()).toContain("Zerkavo for Editor v0.1.0");
    expect(statusBar()).toContain("Not checked yet");
  });

  it("shows the hosts, the version and the catalogue time once the answers arrive", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    const fetchedAt = new Date(2025, 4, 6, 14, 5, 9);
    vi.setSystemTime(fetchedAt);
    answer();
    await start();
    expect([...document.querySelectorAll(".host-row")].map((row) => [row.textContent, row.querySelector(".host-dot")!.className])).toEqual([
      ["Premiere Pro", "host-dot installed"],
      ["After Effects", "host-dot"],
      ["Photoshop", "host-dot installed"],
    ]);
    expect(document.querySelector(".sidebar-brand-sub")!.textContent).toBe("v0.3.13");
    expect(statusBar()).toContain(`Last checked: ${fetchedAt.toLocaleTimeString("en")}`);
    expect(backend.api.fetchManifest).toHaveBeenCalledWith();
  });

  it("keeps 0.1.0 when the version cannot be read", async () => {
    vi.mocked(getVersion).mockRejectedValueOnce("Command plugin:app|version not found");
    answer();
    await start();
    expect(document.querySelector(".sidebar-brand-sub")!.textContent).toBe("v0.1.0");
  });

  it("ends the progress subscription when the page goes away", async () => {
    const view = await start();
    view.unmount();
    expect(backend.unsubscribe).toHaveBeenCalledTimes(1);
  });

  it("ends a subscription that is confirmed only after the page went away", async () => {
    const late = deferred<() => Promise<void>>();
    backend.api.onInstallProgress.mockReturnValue(late.promise);
    const view = await start();
    view.unmount();
    late.resolve(backend.unsubscribe);
    await settle();
    expect(backend.unsubscribe).toHaveBeenCalledTimes(1);
  });
});

describe("refresh", () => {
  it("leaves both lists and still fetches the catalogue when the installed listing fails", async () => {
    answer();
    backend.api.listInstalledPlugins.mockRejectedValue("io: Permission denied (os error 13)");
    await start();
    expect(consoleError).toHaveBeenCalledWith("refresh failed", "io: Permission denied (os error 13)");
    expect(screen.getByText("Detecting…")).toBeTruthy();
    expect(backend.api.fetchManifest).toHaveBeenCalledTimes(1);
    fireEvent.click(nav("Apps"));
    expect(cardNames()).toEqual(["Sample Panel", "Fresh Panel"]);
  });

  it("shows the catalogue error alone when the first fetch fails", async () => {
    answer();
    backend.api.fetchManifest.mockRejectedValue("http: error sending request");
    await start();
    fireEvent.click(nav("Apps"));
    expect(screen.getByText("Failed to load manifest")).toBeTruthy();
    expect(screen.getByText("http: error sending request")).toBeTruthy();
    expect(screen.queryByText("No plugins available")).toBeNull();
    expect(cardNames()).toEqual([]);
    expect(count()).toBe("0 item(s)");
    expect(statusBar()).toContain("Not checked yet");
  });

  it("keeps the earlier cards and time under the error box when a later fetch fails, until one succeeds", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    const firstFetch = new Date(2025, 0, 2, 9, 30, 0);
    vi.setSystemTime(firstFetch);
    answer();
    await start();
    fireEvent.click(nav("Apps"));
    backend.api.fetchManifest.mockRejectedValueOnce("http: 503 Service Unavailable");
    vi.setSystemTime(new Date(2025, 0, 2, 10, 0, 0));
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await settle();
    const errorBox = screen.getByText("http: 503 Service Unavailable").closest(".empty-state")!;
    expect(errorBox.compareDocumentPosition(document.querySelector(".plugin-grid")!)).toBe(Node.DOCUMENT_POSITION_FOLLOWING);
    expect(cardNames()).toEqual(["Sample Panel", "Fresh Panel"]);
    expect(count()).toBe("2 item(s)");
    expect(statusBar()).toContain(firstFetch.toLocaleTimeString("en"));
    fireEvent.keyDown(screen.getByRole("button", { name: "Refresh" }), { key: "Enter" });
    await settle();
    expect(screen.queryByText("Failed to load manifest")).toBeNull();
  });
});

describe("views", () => {
  const catalogue = manifest(SAMPLE, NEWER, NULL_VERSION, FRESH);
  const installedList = [
    installed(SAMPLE.id, "1.0.0"),
    installed(NEWER.id, "1.0.1"),
    installed(NULL_VERSION.id, null),
    installed("com.maker.orphan", "2.0.0"),
    installed("com.maker.empty", ""),
  ];

  it.each([
    ["My plugins", ["Sample Panel", "Newer Panel", "Unread Panel"]],
    ["Apps", ["Sample Panel", "Newer Panel", "Unread Panel", "Fresh Panel"]],
    ["Updates", ["Newer Panel"]],
  ])("%s lists the fitting entries in catalogue order", async (view, names) => {
    answer({ catalogue, installed: installedList });
    await start();
    fireEvent.click(nav(view));
    expect(title()).toBe(view);
    expect(cardNames()).toEqual(names);
    expect(count()).toBe(`${names.length} item(s)`);
  });

  it("shows an empty Updates box when nothing differs from the catalogue", async () => {
    answer({ catalogue: manifest(SAMPLE, plugin({ id: "com.maker.empty", name: "Empty" })), installed: installedList });
    await start();
    fireEvent.click(nav("Updates"));
    expect(screen.getByText("All plugins are up to date")).toBeTruthy();
    expect(screen.getByText("Available updates will appear here")).toBeTruthy();
  });

  it("draws only the settings panel on Settings", async () => {
    answer({ catalogue, installed: installedList });
    await start();
    fireEvent.click(nav("Settings"));
    expect(count()).toBe("");
    expect(document.querySelector(".empty-state")).toBeNull();
    expect(document.querySelector(".plugin-grid")).toBeNull();
    expect(document.querySelector(".settings-about")!.textContent).toBe("Zerkavo for Editor v0.3.13");
  });

  it("goes to Apps from the empty box's button", async () => {
    answer();
    await start();
    fireEvent.click(screen.getByRole("button", { name: "Browse Apps" }));
    expect(title()).toBe("Apps");
    expect(document.querySelector(".sidebar-nav-item.active")!.textContent).toBe("Apps");
  });

  it.each([["Enter"], [" "]])("selects a view with %j and keeps the page from scrolling", async (key) => {
    answer();
    await start();
    const item = nav("Updates");
    expect(fireEvent.keyDown(item, { key })).toBe(false);
    expect(title()).toBe("Updates");
    expect(fireEvent.keyDown(nav("Apps"), { key: "a" })).toBe(true);
    expect(title()).toBe("Updates");
  });

  it("switches every text at once when a language is chosen, keeping the English product name", async () => {
    answer();
    await start();
    fireEvent.click(nav("Settings"));
    fireEvent.click(screen.getByText("日本語"));
    expect(title()).toBe("設定");
    expect(nav("アプリ")).toBeTruthy();
    expect(screen.getByText("言語")).toBeTruthy();
    expect(document.querySelector(".sidebar-brand-title")!.textContent).toBe("Zerkavo for Editor");
    expect(document.querySelector(".locale-tile.active")!.textContent).toBe("JA日本語");
  });
});

describe("entries that share an id", () => {
  // One bundle listed once per host: both entries stay, each with a card of its own.
  const CUT_LIST = plugin({ id: "com.maker.cutlist", name: "Cut List", zxpUrl: "https://downloads.example/cutlist-pr.zxp" });
  const CUT_LIST_AE = plugin({
    id: "com.maker.cutlist",
    name: "Cut List for AE",
    hostApp: "afterEffects",
    zxpUrl: "https://downloads.example/cutlist-ae.zxp",
  });
  const RETOUCH = plugin({ id: "com.maker.retouch", name: "Retouch", hostApp: "photoshop" });
  const MOTION_KIT = plugin({ id: "com.maker.motionkit", name: "Motion Kit" });

  async function refreshWith(catalogue: ReturnType<typeof manifest>) {
    backend.api.fetchManifest.mockResolvedValue(catalogue);
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await settle();
  }

  it("draws exactly the catalogue's entries across refreshes, each card with its own entry and state", async () => {
    answer({ hosts: [host("premiere"), host("afterEffects"), host("photoshop")], catalogue: manifest(CUT_LIST, CUT_LIST_AE, RETOUCH) });
    await start();
    fireEvent.click(nav("Apps"));
    expect(cardNames()).toEqual(["Cut List", "Cut List for AE", "Retouch"]);
    fireEvent.click(within(card("Cut List for AE")).getByRole("button", { name: "Install options" }));

    await refreshWith(manifest(MOTION_KIT, CUT_LIST, CUT_LIST_AE));
    expect(cardNames()).toEqual(["Motion Kit", "Cut List", "Cut List for AE"]);
    expect(count()).toBe("3 item(s)");
    expect(within(card("Cut List for AE")).getByRole("menu")).toBeTruthy();
    expect(screen.getAllByRole("menu")).toHaveLength(1);

    await refreshWith(manifest(CUT_LIST_AE, MOTION_KIT));
    expect(cardNames()).toEqual(["Cut List for AE", "Motion Kit"]);
    expect(count()).toBe("2 item(s)");
    fireEvent.click(within(card("Cut List for AE")).getByText("Install"));
    expect(backend.api.installPlugin).toHaveBeenLastCalledWith(expect.objectContaining({ zxpUrl: CUT_LIST_AE.zxpUrl }));
  });
});

describe("card actions", () => {
  async function startOnApps(installedList = [installed(SAMPLE.id, "0.9.0")]) {
    answer({ installed: installedList });
    await start();
    fireEvent.click(nav("Apps"));
  }

  it("installs with the catalogue's digest, or without the key when there is none", async () => {
    await startOnApps();
    fireEvent.click(within(card("Fresh Panel")).getByText("Install"));
    expect(backend.api.installPlugin).toHaveBeenLastCalledWith({
      bundleId: FRESH.id,
      zxpUrl: FRESH.zxpUrl,
      expectedSha256: "ab".repeat(32),
      scope: "user",
    });
    fireEvent.click(within(card("Sample Panel")).getByText("Update"));
    const args = backend.api.installPlugin.mock.lastCall![0];
    expect(args).toEqual({ bundleId: SAMPLE.id, zxpUrl: SAMPLE.zxpUrl, scope: "user" });
    expect("expectedSha256" in args).toBe(false);
  });

  it("sends an empty digest unchanged and the scope picked in the menu", async () => {
    const empty = plugin({ id: "com.maker.blank", name: "Blank Digest", sha256: "" });
    answer({ catalogue: manifest(empty) });
    await start();
    fireEvent.click(nav("Apps"));
    fireEvent.click(screen.getByRole("button", { name: "Install options" }));
    fireEvent.click(screen.getByText("Install for all users"));
    expect(backend.api.installPlugin).toHaveBeenCalledWith({
      bundleId: empty.id,
      zxpUrl: empty.zxpUrl,
      expectedSha256: "",
      scope: "system",
    });
  });

  it("follows an install through its events and shows the new version on done", async () => {
    await startOnApps([]);
    backend.emitProgress(progress(FRESH.id, "downloading", 524_288, 2_097_152));
    await settle();
    const fresh = card("Fresh Panel");
    expect(within(fresh).getByText("512 KB / 2.0 MB")).toBeTruthy();
    expect(within(fresh).getByRole("button", { name: "Working…" })).toBeTruthy();
    backend.emitProgress(progress(FRESH.id, "verifying"));
    await settle();
    expect(within(fresh).getByText("Verifying")).toBeTruthy();
    expect((fresh.querySelector(".progress-bar-fill") as HTMLElement).style.width).toBe("100%");
    backend.api.listInstalledPlugins.mockResolvedValue([installed(FRESH.id, "1.0.0")]);
    backend.emitProgress(progress(FRESH.id, "done"));
    await settle();
    expect(within(fresh).getByRole("button", { name: "Open in Photoshop" })).toBeTruthy();
    expect(fresh.querySelector(".progress-row")).toBeNull();
  });

  it("drops the progress on a cancelled event", async () => {
    await startOnApps([]);
    backend.emitProgress(progress(FRESH.id, "downloading", 10, 100));
    await settle();
    fireEvent.click(within(card("Fresh Panel")).getByText("Cancel"));
    expect(backend.api.cancelInstall).toHaveBeenCalledWith(FRESH.id);
    backend.emitProgress(progress(FRESH.id, "cancelled"));
    await settle();
    expect(within(card("Fresh Panel")).getByText("Install")).toBeTruthy();
  });

  it.each([
    ["cancelled", [] as unknown[]],
    ["http: 403 Forbidden", ["install failed", "http: 403 Forbidden"]],
  ])("returns the card to its status when the install fails with %j", async (error, logged) => {
    await startOnApps([]);
    const run = deferred<never>();
    backend.api.installPlugin.mockReturnValue(run.promise);
    fireEvent.click(within(card("Fresh Panel")).getByText("Install"));
    backend.emitProgress(progress(FRESH.id, "downloading", 0, null));
    await settle();
    expect(within(card("Fresh Panel")).getByText("Cancel")).toBeTruthy();
    run.reject(error);
    await settle();
    expect(within(card("Fresh Panel")).getByText("Install")).toBeTruthy();
    const installLogs = consoleError.mock.calls.filter(([text]) => text === "install failed");
    expect(installLogs.flat()).toEqual(logged);
  });

  it("logs a failed cancellation and keeps showing progress", async () => {
    await startOnApps([]);
    backend.emitProgress(progress(FRESH.id, "downloading", 10, 100));
    await settle();
    backend.api.cancelInstall.mockRejectedValue("Command cancel_install not found");
    fireEvent.click(within(card("Fresh Panel")).getByText("Cancel"));
    await settle();
    expect(consoleError).toHaveBeenCalledWith("cancel failed", "Command cancel_install not found");
    expect(within(card("Fresh Panel")).getByText("Cancel")).toBeTruthy();
  });

  it("removes at once and lists the installed extensions again", async () => {
    await startOnApps();
    backend.api.listInstalledPlugins.mockResolvedValue([]);
    fireEvent.click(within(card("Sample Panel")).getByText("Remove"));
    await settle();
    expect(backend.api.uninstallPlugin).toHaveBeenCalledWith(SAMPLE.id);
    expect(within(card("Sample Panel")).getByText("Install")).toBeTruthy();
  });

  it("logs a failed removal and leaves the installed list", async () => {
    await startOnApps();
    backend.api.uninstallPlugin.mockRejectedValue("io: Permission denied (os error 13)");
    fireEvent.click(within(card("Sample Panel")).getByText("Remove"));
    await settle();
    expect(consoleError).toHaveBeenCalledWith("uninstall failed", "io: Permission denied (os error 13)");
    expect(within(card("Sample Panel")).getByText("Update")).toBeTruthy();
    expect(backend.api.listInstalledPlugins).toHaveBeenCalledTimes(1);
  });
});

describe("keyboard focus when a card or the empty box leaves the view", () => {
  const UP_TO_DATE = [installed(SAMPLE.id, "1.0.0"), installed(NEWER.id, "1.0.0"), installed(NULL_VERSION.id, "1.0.0")];
  // The focused control, with the name of the card that holds it, or the element's tag.
  const focused = () => {
    const active = document.activeElement!;
    const name = active.closest("article")?.querySelector(".plugin-name")?.textContent;
    return `${name ?? active.tagName}: ${active.textContent}`;
  };
  // Focuses `control` as the keyboard would and presses it.
  const press = (control: HTMLElement) => {
    control.focus();
    fireEvent.click(control);
  };

  it.each([
    ["the card that takes its place", NEWER, [SAMPLE, NULL_VERSION], "Unread Panel: Open in Premiere Pro"],
    ["the card before it, when it was the last", NULL_VERSION, [SAMPLE, NEWER], "Newer Panel: Open in Premiere Pro"],
    ["the view's Browse Apps, when it was the only one", SAMPLE, [], "BUTTON: Browse Apps"],
  ])("hands a removed card's focus in My plugins to %s", async (_, removed, left, expected) => {
    const only = left.length === 0;
    answer({ catalogue: only ? manifest(SAMPLE) : manifest(SAMPLE, NEWER, NULL_VERSION), installed: only ? UP_TO_DATE.slice(0, 1) : UP_TO_DATE });
    await start();
    backend.api.listInstalledPlugins.mockResolvedValue(left.map((entry) => installed(entry.id, "1.0.0")));
    press(within(card(removed.name)).getByText("Remove"));
    await settle();
    expect(cardNames()).toEqual(left.map((entry) => entry.name));
    expect(focused()).toBe(expected);
  });

  it("follows Update through Cancel to the view's heading when the updated card leaves Updates", async () => {
    answer({ installed: [installed(SAMPLE.id, "0.9.0")] });
    await start();
    fireEvent.click(nav("Updates"));
    press(within(card("Sample Panel")).getByText("Update"));
    backend.emitProgress(progress(SAMPLE.id, "downloading", 0, null));
    await settle();
    expect(focused()).toBe("Sample Panel: Cancel");
    backend.api.listInstalledPlugins.mockResolvedValue([installed(SAMPLE.id, "1.0.0")]);
    backend.emitProgress(progress(SAMPLE.id, "done"));
    await settle();
    expect(cardNames()).toEqual([]);
    expect(focused()).toBe("H1: Updates");
    expect(document.activeElement!.getAttribute("tabindex")).toBe("-1");
  });

  it.each([
    ["its first card's first action", true, "Sample Panel: Install"],
    ["its heading while it has no card", false, "H1: Apps"],
  ])("hands Browse Apps' focus to the Apps view: %s", async (_, loaded, expected) => {
    answer();
    if (!loaded) backend.api.fetchManifest.mockReturnValue(new Promise(() => {}));
    await start();
    press(screen.getByRole("button", { name: "Browse Apps" }));
    expect(title()).toBe("Apps");
    expect(focused()).toBe(expected);
  });

  it("leaves a focus outside the view where it is", async () => {
    answer({ catalogue: manifest(SAMPLE, NEWER), installed: UP_TO_DATE.slice(0, 2) });
    await start();
    backend.api.listInstalledPlugins.mockResolvedValue(UP_TO_DATE.slice(1, 2));
    const refresh = screen.getByText("Refresh");
    refresh.focus();
    fireEvent.click(within(card("Sample Panel")).getByText("Remove"));
    await settle();
    expect(cardNames()).toEqual(["Newer Panel"]);
    expect(document.activeElement).toBe(refresh);
  });
});

describe("the launch-failure message", () => {
  it("is cleared by the first failure's timer, even when a later failure set it", async () => {
    vi.useFakeTimers();
    answer({ installed: [installed(SAMPLE.id, "1.0.0")] });
    await start();
    backend.api.launchHostApp.mockRejectedValueOnce("io: No such file or directory (os error 2)");
    backend.api.launchHostApp.mockRejectedValueOnce("io: Permission denied (os error 13)");
    const open = () => within(card("Sample Panel")).getByText("Open in Premiere Pro");

    fireEvent.click(open());
    await settle();
    expect(screen.getByRole("alert").textContent).toBe(
      "Couldn't launch Premiere Pro: io: No such file or directory (os error 2)",
    );
    await act(() => vi.advanceTimersByTimeAsync(3_000));
    fireEvent.click(open());
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Couldn't launch Premiere Pro: io: Permission denied (os error 13)");
    await act(() => vi.advanceTimersByTimeAsync(1_999));
    expect(screen.getByRole("alert")).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(backend.api.launchHostApp).toHaveBeenCalledWith("premiere");
  });

  it("clears the message when Open is pressed again and the launch succeeds", async () => {
    answer({ installed: [installed(SAMPLE.id, "1.0.0")] });
    await start();
    backend.api.launchHostApp.mockRejectedValueOnce("io: denied");
    const open = () => within(card("Sample Panel")).getByText("Open in Premiere Pro");
    fireEvent.click(open());
    await settle();
    expect(screen.getByRole("alert")).toBeTruthy();
    fireEvent.click(open());
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
