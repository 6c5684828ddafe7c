// The style sheet's colours as either scheme resolves them: text that must stay readable on
// its background, and the disabled look that buttons share.
import { describe, expect, it } from "vitest";
import css from "./app.css?raw";

type Scheme = "light" | "dark";

function loadSheet(): CSSStyleSheet {
  const style = document.createElement("style");
  style.textContent = css;
  document.head.append(style);
  const sheet = style.sheet!;
  style.remove();
  return sheet;
}

const rules = [...loadSheet().cssRules];
const styleRules = rules.filter((rule): rule is CSSStyleRule => rule instanceof CSSStyleRule);
const darkRules = rules
  .filter((rule): rule is CSSMediaRule => rule instanceof CSSMediaRule && rule.media.mediaText === "(prefers-color-scheme: dark)")
  .flatMap((rule) => [...rule.cssRules]);

function rootProperties(from: CSSRule[], into = new Map<string, string>()) {
  for (const rule of from) {
    if (!(rule instanceof CSSStyleRule) || rule.selectorText !== ":root") continue;
    for (const name of rule.style) if (name.startsWith("--")) into.set(name, rule.style.getPropertyValue(name).trim());
  }
  return into;
}

const light = rootProperties(rules);
const properties: Record<Scheme, Map<string, string>> = { light, dark: rootProperties(darkRules, new Map(light)) };

function resolve(value: string, scheme: Scheme): string {
  return value.replace(/var\((--[\w-]+)\)/g, (_, name: string) => {
    const found = properties[scheme].get(name);
    if (found === undefined) throw new Error(`${name} is not defined in the ${scheme} scheme`);
    return resolve(found, scheme);
  });
}

// What the last rule that names `selector` in its selector list declares for `property`, in source order.
function declared(selector: string, property: string): { value: string; index: number } | undefined {
  let found: { value: string; index: number } | undefined;
  styleRules.forEach((rule, index) => {
    const value = rule.style.getPropertyValue(property);
    if (value && rule.selectorText.split(",").some((part) => part.trim() === selector)) found = { value, index };
  });
  return found;
}

function declaredColour(selector: string, ...names: string[]): string {
  for (const name of names) {
    const found = declared(selector, name);
    if (found) return found.value;
  }
  throw new Error(`${selector} declares none of ${names.join(", ")}`);
}

function luminance(colour: string): number {
  const hex = /^#([0-9a-f]{6})$/i.exec(colour.trim());
  if (!hex) throw new Error(`${colour} is not an opaque colour`);
  const [r, g, b] = [0, 2, 4].map((at) => {
    const channel = parseInt(hex[1].slice(at, at + 2), 16) / 255;
    return channel <= 0.04045 ? channel / 12.92 : ((channel + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(text: string, background: string): number {
  const [lighter, darker] = [luminance(text), luminance(background)].sort((a, b) => b - a);
  return (lighter + 0.05) / (darker + 0.05);
}

describe("readable text", () => {
  it.each([
    ["a card icon's initials", ".plugin-icon", "light"],
    ["a card icon's initials", ".plugin-icon", "dark"],
    ["the selected language tile", ".locale-tile.active", "light"],
    ["the selected language tile", ".locale-tile.active", "dark"],
  ] as const)("%s (%s): at least 4.5:1 in the %s scheme", (_, selector, scheme) => {
    const text = resolve(declaredColour(selector, "color"), scheme);
    const background = resolve(declaredColour(selector, "background-color", "background"), scheme);
    expect(contrast(text, background)).toBeGreaterThanOrEqual(4.5);
  });
});

describe("disabled buttons", () => {
  it.each(["background-color", "color", "border-color"])("a disabled ghost button has the primary one's disabled %s", (property) => {
    const primary = declared(".btn-primary:disabled", property);
    expect(primary).toBeDefined();
    expect(declared(".btn-ghost:disabled", property)?.value).toBe(primary!.value);
  });

  it("keeps the disabled text of a ghost button under its hover and focus rules", () => {
    const disabled = declared(".btn-ghost:disabled", "color")!.index;
    for (const state of [".btn-ghost:hover", ".btn-ghost:focus-visible"]) {
      expect(declared(state, "color")!.index).toBeLessThan(disabled);
    }
  });
});
