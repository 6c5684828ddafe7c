import { describe, expect, it } from "vitest";
import { de } from "./de";
import { en } from "./en";
import { fr } from "./fr";
import { it as italian } from "./it";
import { ja } from "./ja";
import { ko } from "./ko";
import { SUPPORTED_LOCALES } from "./locale";

const TABLES: Record<string, unknown> = { en, ko, ja, de, fr, it: italian };

// Every key of a table in its written order, with its text.
function entries(table: unknown): [string, unknown][] {
  return Object.entries(table as Record<string, Record<string, unknown>>).flatMap(([ns, texts]) =>
    Object.entries(texts).map(([name, text]): [string, unknown] => [`${ns}.${name}`, text]),
  );
}

const english = new Map(entries(en));
const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((match) => match[1]).sort();

describe("translation tables", () => {
  it("has one table per supported language", () => {
    expect(Object.keys(TABLES).sort()).toEqual([...SUPPORTED_LOCALES].sort());
  });

  it("holds every key as a text in English and Korean, and lacks only brand.name elsewhere", () => {
    expect(english.size).toBe(52);
    for (const text of english.values()) expect(typeof text).toBe("string");
    for (const [code, table] of Object.entries(TABLES)) {
      const keys = entries(table).map(([key]) => key);
      const missing = [...english.keys()].filter((key) => !keys.includes(key));
      expect(missing, code).toEqual(code === "en" || code === "ko" ? [] : ["brand.name"]);
    }
  });

  it.each(Object.entries(TABLES))("%s holds no key English lacks, in English's order", (_, table) => {
    const keys = entries(table).map(([key]) => key);
    for (const key of keys) expect(english.has(key), key).toBe(true);
    expect(keys).toEqual([...english.keys()].filter((key) => keys.includes(key)));
  });

  it.each(Object.entries(TABLES))("%s keeps English's placeholders and writes plain text", (_, table) => {
    for (const [key, text] of entries(table)) {
      expect(typeof text, key).toBe("string");
      expect(placeholders(text as string), key).toEqual(placeholders(english.get(key) as string));
      expect(text, key).not.toMatch(/\.\.\.|<[a-z]/i);
    }
  });

  it("names the product the same in every table that has it", () => {
    for (const [code, table] of Object.entries(TABLES)) {
      const texts = new Map(entries(table));
      if (texts.has("brand.name")) expect(texts.get("brand.name"), code).toBe("Zerkavo for Editor");
      expect(texts.get("settings.aboutBody"), code).toBe("Zerkavo for Editor v{version}");
    }
  });
});
