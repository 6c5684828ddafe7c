import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import { setLocale } from "../i18n";
import { settle } from "../test/settle";
import { deferred } from "../test/fakeBridge";
import UpdateBanner, { UPDATE_CHECK_INTERVAL_MS } from "./UpdateBanner";
import type { DownloadEvent, UpdateMetadata } from "../bridge/shell";

const shell = vi.hoisted(() => ({
  channels: [] as { onmessage: (message: unknown) => void }[],
  invoke: null as unknown as Mock,
}));

vi.mock("../bridge/core", async () => {
  const { vi: mocks } = await import("vitest");
  shell.invoke = mocks.fn();
  return {
    invoke: shell.invoke,
    Channel: class {
      onmessage: (message: unknown) => void;
      constructor(onmessage: (message: unknown) => void) {
        this.onmessage = onmessage;
        shell.channels.push(this);
      }
    },
  };
});

const OFFER: UpdateMetadata = {
  rid: 7,
  currentVersion: "0.3.13",
  version: "0.4.0",
  date: "2025-06-01T10:00:00Z",
  body: "Fixes",
  rawJson: {},
};

// Each command answers from its own queue, in call order.
let answers: Record<string, Promise<unknown>[]>;
function answerNext(command: string, promise: Promise<unknown>) {
  (answers[command] ??= []).push(promise);
}

beforeEach(() => {
  vi.useFakeTimers();
  shell.channels.length = 0;
  answers = {};
  shell.invoke.mockReset();
  shell.invoke.mockImplementation((command: string) => answers[command]?.shift() ?? new Promise(() => {}));
});

afterEach(() => {
  vi.useRealTimers();
  setLocale("en");
});


async function advance(ms: number) {
  await act(() => vi.advanceTimersByTimeAsync(ms));
}

const banner = () => document.querySelector(".update-banner");
const text = () => document.querySelector(".update-text")!.textContent;
const fillWidth = () => (document.querySelector(".update-progress-fill") as HTMLElement).style.width;
const lastChannel = () => shell.channels[shell.channels.length - 1];
const checks = () => shell.invoke.mock.calls.filter(([command]) => command === "plugin:updater|check");

function send(message: DownloadEvent) {
  act(() => lastChannel().onmessage(message));
}

async function startWithOffer(offer: UpdateMetadata = OFFER) {
  answerNext("plugin:updater|check", Promise.resolve(offer));
  const view = render(<UpdateBanner />);
  await settle();
  return view;
}

describe("the check", () => {
  it("draws nothing when no update is offered, and asks with no arguments", async () => {
    answerNext("plugin:updater|check", Promise.resolve(null));
    const { container } = render(<UpdateBanner />);
    await settle();
    expect(container.innerHTML).toBe("");
    expect(checks()).toEqual([["plugin:updater|check", {}]]);
  });

  it.each([
    ["0.3.13", "New version v0.4.0 available (current v0.3.13)"],
    ["", "New version v0.4.0 available"],
  ])("offers the update with the running version %j", async (currentVersion, offerText) => {
    await startWithOffer({ ...OFFER, currentVersion });
    expect(text()).toBe(offerText);
    expect(document.querySelector(".update-current") !== null).toBe(currentVersion !== "");
    expect(screen.getByRole("button", { name: "Install + restart" }).className).toBe("btn btn-primary update-btn");
  });

  it("runs again every hour counted from the mount, even while a check is unanswered", async () => {
    const slow = deferred<null>();
    answerNext("plugin:updater|check", slow.promise);
    render(<UpdateBanner />);
    await advance(UPDATE_CHECK_INTERVAL_MS - 1);
    expect(checks()).toHaveLength(1);
    await advance(1);
    expect(checks()).toHaveLength(2);
    await advance(UPDATE_CHECK_INTERVAL_MS);
    expect(checks()).toHaveLength(3);
  });

  it("shows a failed check with Close only; Close hides it and the next check offers again", async () => {
    answerNext("plugin:updater|check", Promise.reject("error sending request for url"));
    render(<UpdateBanner />);
    await settle();
    expect(text()).toBe("Update failed: error sending request for url");
    expect((document.querySelector(".update-text") as HTMLElement).style.color).toBe("var(--status-error-primary)");
    expect(screen.getAllByRole("button").map((button) => button.textContent)).toEqual(["Close"]);
    fireEvent.click(screen.getByText("Close"));
    expect(banner()).toBeNull();
    answerNext("plugin:updater|check", Promise.resolve(OFFER));
    await advance(UPDATE_CHECK_INTERVAL_MS);
    expect(text()).toContain("v0.4.0");
  });

  it("stops checking and ignores a late answer once removed", async () => {
    const late = deferred<UpdateMetadata>();
    answerNext("plugin:updater|check", late.promise);
    const view = render(<UpdateBanner />);
    view.unmount();
    late.resolve(OFFER);
    await advance(3 * UPDATE_CHECK_INTERVAL_MS);
    expect(checks()).toHaveLength(1);
  });
});

describe("the install", () => {
  it("shows the download, then installing, then ready, and restarts", async () => {
    await startWithOffer();
    const run = deferred<null>();
    answerNext("plugin:updater|download_and_install", run.promise);
    answerNext("plugin:process|restart", new Promise(() => {}));
    fireEvent.click(screen.getByText("Install + restart"));
    expect(text()).toBe("Downloading… 0 B");
    expect(fillWidth()).toBe("50%");
    const [, args] = shell.invoke.mock.lastCall!;
    expect(args).toEqual({ rid: 7, onEvent: lastChannel() });

    send({ event: "Started", data: { contentLength: 2048 } });
    expect(text()).toBe("Downloading… 0 B");
    expect(fillWidth()).toBe("50%");
    send({ event: "Progress", data: { chunkLength: 1024 } });
    expect(text()).toBe("Downloading… 1 KB / 2 KB");
    expect(fillWidth()).toBe("50%");
    send({ event: "Progress", data: { chunkLength: 512 } });
    expect(fillWidth()).toBe("75%");
    send({ event: "Progress", data: { chunkLength: 1536 } });
    expect(text()).toBe("Downloading… 3 KB / 2 KB");
    expect(fillWidth()).toBe("150%");
    send({ event: "Finished" });
    expect(text()).toBe("Installing… (app will restart shortly)");

    run.resolve(null);
    await settle();
    expect(text()).toBe("Install complete, restarting…");
    expect(shell.invoke).toHaveBeenLastCalledWith("plugin:process|restart");
  });

  it.each([
    ["an announced size of 0", [{ event: "Started", data: { contentLength: 0 } }], "Downloading… 100 B / 0 B"],
    ["no announced size", [{ event: "Started", data: { contentLength: null } }], "Downloading… 100 B"],
    ["no Started message", [], "Downloading… 100 B"],
  ] as [string, DownloadEvent[], string][])("keeps a half bar with %s", async (_, before, shown) => {
    await startWithOffer();
    fireEvent.click(screen.getByText("Install + restart"));
    for (const message of before) send(message);
    send({ event: "Progress", data: { chunkLength: 100 } });
    expect(text()).toBe(shown);
    expect(fillWidth()).toBe("50%");
  });

  it.each([
    ["the download", "plugin:updater|download_and_install", "signature verification failed"],
    ["the restart", "plugin:process|restart", "restart refused"],
  ])("offers Retry with the same update when %s fails, counting again from 0", async (_, failing, error) => {
    await startWithOffer();
    if (failing === "plugin:process|restart") answerNext("plugin:updater|download_and_install", Promise.resolve(null));
    answerNext(failing, Promise.reject(error));
    fireEvent.click(screen.getByText("Install + restart"));
    send({ event: "Progress", data: { chunkLength: 4096 } });
    await settle();
    expect(text()).toBe(`Update failed: ${error}`);
    expect(screen.getAllByRole("button").map((button) => button.textContent)).toEqual(["Retry", "Close"]);
    expect((screen.getByText("Close") as HTMLElement).style.width).toBe("auto");

    fireEvent.click(screen.getByText("Retry"));
    expect(text()).toBe("Downloading… 0 B");
    send({ event: "Progress", data: { chunkLength: 10 } });
    expect(text()).toBe("Downloading… 10 B");
    const installs = shell.invoke.mock.calls.filter(([command]) => command === "plugin:updater|download_and_install");
    expect(installs.map(([, args]) => args.rid)).toEqual([7, 7]);
  });

  it("skips a check that falls due during the install, and ignores one answered during it", async () => {
    const stuck = deferred<UpdateMetadata | null>();
    answerNext("plugin:updater|check", stuck.promise);
    answerNext("plugin:updater|check", Promise.resolve(OFFER));
    render(<UpdateBanner />);
    await advance(UPDATE_CHECK_INTERVAL_MS);
    fireEvent.click(screen.getByText("Install + restart"));
    send({ event: "Progress", data: { chunkLength: 2048 } });
    stuck.resolve(null);
    await settle();
    expect(text()).toBe("Downloading… 2 KB");
    await advance(UPDATE_CHECK_INTERVAL_MS);
    expect(checks()).toHaveLength(2);
    expect(text()).toBe("Downloading… 2 KB");
    expect(screen.queryByText("Install + restart")).toBeNull();
  });

  it("redraws its texts in a newly chosen language without changing state", async () => {
    await startWithOffer();
    act(() => setLocale("de"));
    expect(text()).toBe("Neue Version v0.4.0 verfügbar (aktuell v0.3.13)");
    expect(screen.getByRole("button").textContent).toBe("Jetzt installieren + Neustart");
  });
});

describe("keyboard focus in the banner", () => {
  // The banner where the page shell puts it, above the view's heading.
  const inPage = () => (
    <main>
      <UpdateBanner />
      <h1 tabIndex={-1}>Apps</h1>
    </main>
  );
  const focused = () => `${document.activeElement!.tagName}: ${document.activeElement!.textContent}`;
  const press = (name: string) => {
    const button = screen.getByText(name);
    button.focus();
    fireEvent.click(button);
  };

  it("stays in the banner from the offer through the download to Retry, and goes to the heading on Close", async () => {
    answerNext("plugin:updater|check", Promise.resolve(OFFER));
    render(inPage());
    await settle();
    const run = deferred<null>();
    answerNext("plugin:updater|download_and_install", run.promise);
    press("Install + restart");
    expect(focused()).toBe("SPAN: Downloading… 0 B");
    send({ event: "Progress", data: { chunkLength: 1024 } });
    expect(focused()).toBe("SPAN: Downloading… 1 KB");
    send({ event: "Finished" });
    expect(focused()).toBe("SPAN: Installing… (app will restart shortly)");
    run.reject("signature verification failed");
    await settle();
    expect(focused()).toBe("BUTTON: Retry");
    press("Close");
    expect(banner()).toBeNull();
    expect(focused()).toBe("H1: Apps");
  });

  it("gives the heading a focus that a check took away with the offer, and takes no other focus", async () => {
    answerNext("plugin:updater|check", Promise.resolve(OFFER));
    render(inPage());
    await settle();
    screen.getByText("Install + restart").focus();
    answerNext("plugin:updater|check", new Promise(() => {}));
    await advance(UPDATE_CHECK_INTERVAL_MS);
    expect(banner()).toBeNull();
    expect(focused()).toBe("H1: Apps");

    const failing = deferred<null>();
    answerNext("plugin:updater|check", failing.promise);
    await advance(UPDATE_CHECK_INTERVAL_MS);
    failing.reject("error sending request for url");
    await settle();
    expect(screen.getByText("Close")).toBeTruthy();
    expect(focused()).toBe("H1: Apps");
  });
});
