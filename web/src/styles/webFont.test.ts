// The web font's sheets: asked for once the document has loaded, applied only once they arrive.
import { afterEach, describe, expect, it } from "vitest";
import { loadWebFont, WEB_FONT_SHEETS } from "./webFont";

const fontLinks = () => [...document.head.querySelectorAll<HTMLLinkElement>("link[rel=stylesheet]")];

afterEach(() => {
  for (const link of fontLinks()) link.remove();
  delete (document as { readyState?: string }).readyState;
});

describe("the web font", () => {
  it("links Pretendard's two sheets, the Japanese build first, inert until each has loaded", () => {
    loadWebFont();
    expect(fontLinks().map((link) => link.href)).toEqual([
      "https://cdn.jsdelivr.net/gh/orioncactus/pretendard@v1.3.9/dist/web/variable/pretendardvariable-jp-dynamic-subset.min.css",
      "https://cdn.jsdelivr.net/gh/orioncactus/pretendard@v1.3.9/dist/web/variable/pretendardvariable-dynamic-subset.min.css",
    ]);
    expect(fontLinks().map((link) => link.media)).toEqual(["not all", "not all"]);
    fontLinks()[1].dispatchEvent(new Event("load"));
    expect(fontLinks().map((link) => link.media)).toEqual(["not all", "all"]);
  });

  it("waits for the document's load before asking, so the font's host never holds it", () => {
    Object.defineProperty(document, "readyState", { value: "interactive", configurable: true });
    loadWebFont();
    expect(fontLinks()).toEqual([]);
    window.dispatchEvent(new Event("load"));
    expect(fontLinks()).toHaveLength(WEB_FONT_SHEETS.length);
  });
});
