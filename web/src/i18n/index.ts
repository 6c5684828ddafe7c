export {
  LOCALE_NAMES,
  LOCALE_STORAGE_KEY,
  SUPPORTED_LOCALES,
  getLocale,
  setLocale,
  translate,
  useLocale,
} from "./locale";
export type { Locale, PlaceholderValues } from "./locale";
