import { act, render, screen } from "@testing-library/react";
import { createElement } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import * as store from "./locale";

// The stored choice is read when the module loads, so each case loads a fresh copy.
async function loadWithStored(value: string | null): Promise<typeof store> {
  vi.resetModules();
  if (value === null) window.localStorage.removeItem(store.LOCALE_STORAGE_KEY);
  else window.localStorage.setItem(store.LOCALE_STORAGE_KEY, value);
  return import("./locale");
}

afterEach(() => {
  vi.restoreAllMocks();
  store.setLocale("en");
});

describe("the stored choice", () => {
  it.each([
    ["ko", "ko"],
    ["it", "it"],
    ["KO", "en"],
    ["ko-KR", "en"],
    [" ko", "en"],
    ["ko ", "en"],
    ["", "en"],
    ["zh", "en"],
    [null, "en"],
  ])("stored %j starts the page in %s", async (stored, expected) => {
    const fresh = await loadWithStored(stored);
    expect(fresh.getLocale()).toBe(expected);
    // A rejected value stays until the user chooses a language.
    expect(window.localStorage.getItem(store.LOCALE_STORAGE_KEY)).toBe(stored);
  });

  it("gives Korean texts from the first lookup when Korean is stored", async () => {
    const fresh = await loadWithStored("ko");
    expect(fresh.translate("nav.myPlugins")).toBe("내 플러그인");
  });

  it("starts in English and still switches for the run when storage fails on every access", async () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("storage disabled");
    });
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("storage disabled");
    });
    const fresh = await loadWithStored(null);
    expect(fresh.getLocale()).toBe("en");
    fresh.setLocale("de");
    expect(setItem).toHaveBeenCalledWith(store.LOCALE_STORAGE_KEY, "de");
    expect(fresh.getLocale()).toBe("de");
    expect(fresh.translate("nav.settings")).toBe("Einstellungen");
  });
});

describe("translate", () => {
  it.each([
    // locale, key, expected
    ["ja", "brand.name", "Zerkavo for Editor"],
    ["ja", "nav.apps", "アプリ"],
    ["de", "plugin.install", "Installieren"],
    ["en", "plugin", "plugin"],
    ["ko", "plugin", "plugin"],
    ["fr", "plugin.install.more", "plugin.install.more"],
    ["en", "plugin.noSuchText", "plugin.noSuchText"],
    ["en", "nav.constructor", "nav.constructor"],
    ["en", "toString", "toString"],
    ["en", "", ""],
  ] as const)("in %s, %j reads %j", (locale, key, expected) => {
    store.setLocale(locale);
    expect(store.translate(key)).toBe(expected);
  });

  it.each([
    ["every occurrence of a name is replaced", "{n} and {n}", { n: 3 }, "3 and 3"],
    ["a placeholder without a value stays", "{n} of {total}", { n: 1 }, "1 of {total}"],
    ["values are plain text, never patterns", "x{n}", { n: "$&$1 <b>" }, "x$&$1 <b>"],
    ["each name works on the text the earlier ones left", "{a}", { a: "{b}", b: "B" }, "B"],
    ["numbers keep their plain form", "{n}", { n: 0.5 }, "0.5"],
  ])("%s", (_, text, values, expected) => {
    expect(store.fillPlaceholders(text, values)).toBe(expected);
  });

  it("fills the placeholders of the key-itself fallback and of the English fallback", () => {
    store.setLocale("ja");
    expect(store.translate("missing.{n}", { n: 2 })).toBe("missing.2");
    expect(store.translate("plugin.open", { host: "Photoshop" })).toBe("Photoshop で開く");
  });

  it("keeps the Korean particle form after any host name", () => {
    store.setLocale("ko");
    expect(store.translate("plugin.openLaunchFailed", { host: "Premiere Pro", message: "io: denied" })).toBe(
      "Premiere Pro을(를) 열 수 없습니다: io: denied",
    );
  });
});

describe("setLocale and useLocale", () => {
  function Probe({ label, renders }: { label: string; renders: string[] }) {
    const [locale] = store.useLocale();
    renders.push(`${label}:${locale}`);
    return createElement("span", null, `${label} ${store.translate("nav.settings")}`);
  }

  it("redraws every subscribed component once per change and stores the code", () => {
    const renders: string[] = [];
    render(
      createElement("div", null, [
        createElement(Probe, { key: "a", label: "a", renders }),
        createElement(Probe, { key: "b", label: "b", renders }),
      ]),
    );
    renders.length = 0;
    act(() => store.setLocale("fr"));
    expect(renders.sort()).toEqual(["a:fr", "b:fr"]);
    expect(screen.getByText("a Paramètres")).toBeTruthy();
    expect(window.localStorage.getItem(store.LOCALE_STORAGE_KEY)).toBe("fr");
  });

  it("does nothing for the language that is already current", () => {
    const renders: string[] = [];
    render(createElement(Probe, { label: "a", renders }));
    renders.length = 0;
    const setItem = vi.spyOn(Storage.prototype, "setItem");
    act(() => store.setLocale("en"));
    expect(setItem).not.toHaveBeenCalled();
    expect(renders).toEqual([]);
  });

  it("stops redrawing a component once it is unmounted", () => {
    const renders: string[] = [];
    const { unmount } = render(createElement(Probe, { label: "a", renders }));
    unmount();
    renders.length = 0;
    act(() => store.setLocale("it"));
    expect(renders).toEqual([]);
    expect(store.getLocale()).toBe("it");
  });
});
