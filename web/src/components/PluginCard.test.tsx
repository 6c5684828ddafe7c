import { fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { HostInfo, RemotePlugin } from "../bridge/types";
import { setLocale } from "../i18n";
import { host, plugin, progress } from "../test/fixtures";
import PluginCard from "./PluginCard";
import type { CardStatus } from "./pluginStatus";

afterEach(() => setLocale("en"));

function renderCard(status: CardStatus, options: { entry?: RemotePlugin; host?: HostInfo | null } = {}) {
  const actions = {
    onInstall: vi.fn(),
    onUpdate: vi.fn(),
    onUninstall: vi.fn(),
    onCancel: vi.fn(),
    onLaunch: vi.fn(),
  };
  const entry = options.entry ?? plugin();
  const view = render(
    <div>
      <PluginCard plugin={entry} status={status} host={options.host === undefined ? host("premiere") : options.host} {...actions} />
      <p>outside</p>
    </div>,
  );
  const buttons = () => within(view.container.querySelector(".plugin-actions")!).getAllByRole("button");
  return { ...actions, view, buttons };
}

const NOT_INSTALLED: CardStatus = { kind: "notInstalled" };

describe("the card's head and version row", () => {
  it("shows initials, host, minimum version, description and versions", () => {
    const entry = plugin({ name: "Sample Panel Tool", hostApp: "photoshop", minHostVersion: "25.0", description: { en: "Cuts", ja: "カット" } });
    setLocale("ja");
    const { view } = renderCard({ kind: "updateAvailable", installedVersion: "0.9.0", latestVersion: "1.0.0" }, { entry, host: host("photoshop") });
    expect(view.container.querySelector(".plugin-icon")!.textContent).toBe("SP");
    expect(view.container.querySelector(".plugin-host")!.textContent).toBe("Photoshop · 25.0+");
    expect(view.container.querySelector(".plugin-description")!.textContent).toBe("カット");
    expect(view.container.querySelector(".plugin-version-row")!.textContent).toBe("インストール済:0.9.0最新:1.0.0");
  });

  it("draws the icon image instead of initials, and no description paragraph when there is none", () => {
    const { view } = renderCard(NOT_INSTALLED, { entry: plugin({ icon: "https://cdn.example/icon.png", description: { en: "" } }) });
    const image = view.container.querySelector(".plugin-icon img")!;
    expect(image.getAttribute("src")).toBe("https://cdn.example/icon.png");
    expect(image.getAttribute("alt")).toBe("");
    expect(view.container.querySelector(".plugin-icon")!.textContent).toBe("");
    expect(view.container.querySelector(".plugin-description")).toBeNull();
  });
});

describe("actions by status", () => {
  it("installs for the current user from the main part", () => {
    const card = renderCard(NOT_INSTALLED);
    fireEvent.click(screen.getByText("Install"));
    expect(card.onInstall).toHaveBeenCalledWith("user");
  });

  it("asks for the host, disabled and without a caret, while the host list is empty", () => {
    const card = renderCard(NOT_INSTALLED, { host: null });
    const buttons = card.buttons();
    expect(buttons.map((button) => button.textContent)).toEqual(["premiere required"]);
    expect((buttons[0] as HTMLButtonElement).disabled).toBe(true);
    expect(card.view.container.querySelector(".plugin-host")!.textContent).toBe("premiere");
  });

  it("opens the host when the extension is current, and removes it without asking", () => {
    const card = renderCard({ kind: "upToDate", installedVersion: "1.0.0" });
    const [open, remove] = card.buttons() as HTMLButtonElement[];
    expect(open.textContent).toBe("Open in Premiere Pro");
    expect(open.disabled).toBe(false);
    expect(open.hasAttribute("title")).toBe(false);
    fireEvent.click(open);
    fireEvent.click(remove);
    expect(card.onLaunch).toHaveBeenCalledTimes(1);
    expect(card.onUninstall).toHaveBeenCalledTimes(1);
  });

  it("disables Open with a tooltip when the host is not installed", () => {
    const card = renderCard({ kind: "upToDate", installedVersion: "?" }, { host: host("premiere", false) });
    const [open] = card.buttons() as HTMLButtonElement[];
    expect(open.disabled).toBe(true);
    expect(open.getAttribute("title")).toBe("Premiere Pro required");
  });

  it("updates into the current user's folder, host installed or not", () => {
    const card = renderCard({ kind: "updateAvailable", installedVersion: "0.9.0", latestVersion: "1.0.0" }, { host: null });
    const [update, remove] = card.buttons() as HTMLButtonElement[];
    expect([update.textContent, remove.textContent]).toEqual(["Update", "Remove"]);
    expect(update.disabled).toBe(false);
    fireEvent.click(update);
    expect(card.onUpdate).toHaveBeenCalledWith("user");
  });

  it("offers only Cancel while installing", () => {
    const card = renderCard({ kind: "installing", progress: progress("com.maker.sample", "downloading", 524_288, 2_097_152) });
    const [working, cancel] = card.buttons() as HTMLButtonElement[];
    expect(working.textContent).toBe("Working…");
    expect(working.disabled).toBe(true);
    fireEvent.click(cancel);
    expect(card.onCancel).toHaveBeenCalledTimes(1);
    const container = card.view.container;
    expect(container.querySelector(".progress-row")!.textContent).toBe("Downloading512 KB / 2.0 MB");
    expect((container.querySelector(".progress-bar-fill") as HTMLElement).style.width).toBe("25%");
    expect(container.querySelector(".plugin-version-row")!.textContent).toContain("Working…");
  });
});

describe("the install-scope menu", () => {
  const caret = () => screen.getByRole("button", { name: "Install options" });

  it("opens and closes on the caret and tells its state", () => {
    renderCard(NOT_INSTALLED);
    expect(caret().getAttribute("aria-expanded")).toBe("false");
    fireEvent.click(caret());
    expect(caret().getAttribute("aria-expanded")).toBe("true");
    expect(screen.getAllByRole("menuitem").map((item) => item.textContent)).toEqual([
      "Install for me onlyUser-scope · no admin required",
      "Install for all usersSystem-wide · may require admin",
    ]);
    fireEvent.click(caret());
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it.each([
    ["Install for me only", "user"],
    ["Install for all users", "system"],
  ])("%s closes the menu and installs with scope %s", (label, scope) => {
    const card = renderCard(NOT_INSTALLED);
    fireEvent.click(caret());
    fireEvent.click(screen.getByText(label));
    expect(card.onInstall).toHaveBeenCalledWith(scope);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("closes on a press outside the split button without installing, and stays open for one inside", () => {
    const card = renderCard(NOT_INSTALLED);
    fireEvent.click(caret());
    fireEvent.mouseDown(screen.getByText("Install"));
    fireEvent.mouseDown(screen.getByText("Install for all users"));
    expect(screen.getByRole("menu")).toBeTruthy();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.getByRole("menu")).toBeTruthy();
    fireEvent.mouseDown(screen.getByText("outside"));
    expect(screen.queryByRole("menu")).toBeNull();
    expect(card.onInstall).not.toHaveBeenCalled();
  });

  it("lives as long as the card: open again after an install replaced the split button, closed by a press made meanwhile", () => {
    const installing: CardStatus = { kind: "installing", progress: progress("com.maker.sample", "downloading") };
    const cardWith = (status: CardStatus) => (
      <div>
        <PluginCard plugin={plugin()} status={status} host={host("premiere")} onInstall={() => {}} onUpdate={() => {}}
          onUninstall={() => {}} onCancel={() => {}} onLaunch={() => {}} />
        <p>outside</p>
      </div>
    );
    const view = render(cardWith(NOT_INSTALLED));
    fireEvent.click(caret());
    view.rerender(cardWith(installing));
    expect(screen.queryByRole("menu")).toBeNull();
    view.rerender(cardWith(NOT_INSTALLED));
    expect(caret().getAttribute("aria-expanded")).toBe("true");
    expect(screen.getByRole("menu")).toBeTruthy();

    view.rerender(cardWith(installing));
    fireEvent.mouseDown(screen.getByText("Cancel"));
    view.rerender(cardWith(NOT_INSTALLED));
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("listens to the document only while the menu is open", () => {
    const add = vi.spyOn(document, "addEventListener");
    const remove = vi.spyOn(document, "removeEventListener");
    renderCard(NOT_INSTALLED);
    const pressListeners = (spy: typeof add) => spy.mock.calls.filter(([type]) => type === "mousedown").length;
    expect(pressListeners(add)).toBe(0);
    fireEvent.click(caret());
    expect(pressListeners(add)).toBe(1);
    fireEvent.click(caret());
    expect(pressListeners(remove)).toBe(1);
    add.mockRestore();
    remove.mockRestore();
  });
});

describe("keyboard focus when the card's controls are replaced", () => {
  const INSTALLING: CardStatus = { kind: "installing", progress: progress("com.maker.sample", "downloading") };
  const UPDATE_AVAILABLE: CardStatus = { kind: "updateAvailable", installedVersion: "0.9.0", latestVersion: "1.0.0" };
  const UP_TO_DATE: CardStatus = { kind: "upToDate", installedVersion: "1.0.0" };
  const cardWith = (status: CardStatus) => (
    <div>
      <PluginCard plugin={plugin()} status={status} host={host("premiere")} onInstall={() => {}} onUpdate={() => {}}
        onUninstall={() => {}} onCancel={() => {}} onLaunch={() => {}} />
      <button type="button">outside</button>
    </div>
  );
  const focused = () => document.activeElement?.textContent;

  it.each([
    ["Install", NOT_INSTALLED, INSTALLING, "Cancel"],
    ["Update", UPDATE_AVAILABLE, INSTALLING, "Cancel"],
    ["Cancel", INSTALLING, NOT_INSTALLED, "Install"],
    ["Cancel", INSTALLING, UP_TO_DATE, "Open in Premiere Pro"],
  ])("moves from %s to the control that takes its place (%#)", (pressed, before, after, expected) => {
    const view = render(cardWith(before));
    screen.getByText(pressed).focus();
    view.rerender(cardWith(after));
    expect(focused()).toBe(expected);
  });

  it("hands a chosen scope item's focus back to the ▾, and then on to Cancel", () => {
    const view = render(cardWith(NOT_INSTALLED));
    fireEvent.click(screen.getByRole("button", { name: "Install options" }));
    const item = screen.getByText("Install for all users").closest("button")!;
    item.focus();
    fireEvent.click(item);
    expect(focused()).toBe("▾");
    view.rerender(cardWith(INSTALLING));
    expect(focused()).toBe("Cancel");
  });

  it("leaves a focus outside the card where it is", () => {
    const view = render(cardWith(INSTALLING));
    screen.getByText("outside").focus();
    view.rerender(cardWith(NOT_INSTALLED));
    expect(focused()).toBe("outside");
  });
});
