// The page-wide interface language: read once at load, changed only by `setLocale`, and
// announced to every mounted component that draws text through `useLocale`.
import { useSyncExternalStore } from "react";
import { de } from "./de";
import { en } from "./en";
import { fr } from "./fr";
import { it } from "./it";
import { ja } from "./ja";
import { ko } from "./ko";

export const SUPPORTED_LOCALES = ["en", "ko", "ja", "de", "fr", "it"] as const;
export type Locale = (typeof SUPPORTED_LOCALES)[number];

// Each language's own name; the settings tiles show these in every interface language.
export const LOCALE_NAMES: Readonly<Record<Locale, string>> = {
  en: "English",
  ko: "한국어",
  ja: "日本語",
  de: "Deutsch",
  fr: "Français",
  it: "Italiano",
};

export const LOCALE_STORAGE_KEY = "zerkavo-launcher-locale";

export type PlaceholderValues = Readonly<Record<string, string | number>>;

const TABLES: Readonly<Record<string, unknown>> = { en, ko, ja, de, fr, it };

function isLocale(value: unknown): value is Locale {
  return typeof value === "string" && (SUPPORTED_LOCALES as readonly string[]).includes(value);
}

// Only an exact code counts: "KO", "ko-KR" or " ko" start the page in English.
export function readStoredLocale(): Locale {
  try {
    const stored = window.localStorage.getItem(LOCALE_STORAGE_KEY);
    return isLocale(stored) ? stored : "en";
  } catch {
    // Storage that cannot be read leaves the page in English.
    return "en";
  }
}

let currentLocale: string = readStoredLocale();
const localeSubscribers = new Set<() => void>();

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

// Walks a dotted key through a nested table; only a text at the end counts as found.
export function lookupText(table: unknown, key: string): string | undefined {
  let reached: unknown = table;
  for (const piece of key.split(".")) {
    if (!isRecord(reached) || !Object.prototype.hasOwnProperty.call(reached, piece)) return undefined;
    reached = reached[piece];
  }
  return typeof reached === "string" ? reached : undefined;
}

// Replaces each "{name}" as plain text, in the order the values were given.
export function fillPlaceholders(text: string, values?: PlaceholderValues): string {
  if (!values) return text;
  let filled = text;
  for (const [name, value] of Object.entries(values)) {
    filled = filled.split(`{${name}}`).join(String(value));
  }
  return filled;
}

// The text in the current language, else in English, else the key itself.
export function translate(key: string, values?: PlaceholderValues): string {
  const text = lookupText(TABLES[currentLocale], key) ?? lookupText(en, key) ?? key;
  return fillPlaceholders(text, values);
}

export function getLocale(): string {
  return currentLocale;
}

export function setLocale(code: Locale): void {
  if (code === currentLocale) return;
  currentLocale = code;
  try {
    window.localStorage.setItem(LOCALE_STORAGE_KEY, code);
  } catch {
    // The choice still holds for this run.
  }
  for (const redraw of [...localeSubscribers]) redraw();
}

function subscribe(redraw: () => void): () => void {
  // A fresh function per subscription, so two components never share one entry.
  const entry = () => redraw();
  localeSubscribers.add(entry);
  return () => {
    localeSubscribers.delete(entry);
  };
}

export function useLocale(): [string, typeof setLocale] {
  const locale = useSyncExternalStore(subscribe, getLocale);
  return [locale, setLocale];
}
