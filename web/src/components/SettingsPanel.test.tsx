import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { LOCALE_STORAGE_KEY, getLocale, setLocale } from "../i18n";
import SettingsPanel from "./SettingsPanel";

afterEach(() => {
  vi.restoreAllMocks();
  setLocale("en");
});

const tiles = () => screen.getAllByRole("button") as HTMLButtonElement[];

describe("SettingsPanel", () => {
  it("shows the six tiles in order with English marked", () => {
    render(<SettingsPanel appVersion="0.1.0" />);
    expect(tiles().map((tile) => [tile.textContent, tile.className, tile.type])).toEqual([
      ["ENEnglish", "locale-tile active", "button"],
      ["KO한국어", "locale-tile", "button"],
      ["JA日本語", "locale-tile", "button"],
      ["DEDeutsch", "locale-tile", "button"],
      ["FRFrançais", "locale-tile", "button"],
      ["ITItaliano", "locale-tile", "button"],
    ]);
    expect(screen.getByText("Zerkavo for Editor v0.1.0")).toBeTruthy();
  });

  it("switches the language from a tile, keeping names and badges, and stores it", () => {
    render(<SettingsPanel appVersion="0.3.13" />);
    fireEvent.click(screen.getByText("日本語"));
    expect(getLocale()).toBe("ja");
    expect(window.localStorage.getItem(LOCALE_STORAGE_KEY)).toBe("ja");
    expect(screen.getByRole("heading", { name: "言語" })).toBeTruthy();
    expect(screen.getByRole("heading", { name: "情報" })).toBeTruthy();
    expect(tiles().map((tile) => tile.textContent)).toEqual([
      "ENEnglish",
      "KO한국어",
      "JA日本語",
      "DEDeutsch",
      "FRFrançais",
      "ITItaliano",
    ]);
    expect(tiles().filter((tile) => tile.classList.contains("active")).map((tile) => tile.textContent)).toEqual(["JA日本語"]);
  });

  it("writes nothing for the tile of the current language", () => {
    const setItem = vi.spyOn(Storage.prototype, "setItem");
    render(<SettingsPanel appVersion="0.3.13" />);
    fireEvent.click(screen.getByText("English"));
    expect(setItem).not.toHaveBeenCalled();
  });

  it("shows a newly read version without being opened again", () => {
    const { rerender } = render(<SettingsPanel appVersion="0.1.0" />);
    rerender(<SettingsPanel appVersion="0.3.13" />);
    expect(screen.getByText("Zerkavo for Editor v0.3.13")).toBeTruthy();
  });

  it("follows a language changed elsewhere", () => {
    render(<SettingsPanel appVersion="0.3.13" />);
    act(() => setLocale("it"));
    expect(screen.getByRole("heading", { name: "Lingua" })).toBeTruthy();
    expect(document.querySelector(".locale-tile.active")!.textContent).toBe("ITItaliano");
  });
});
