// The shape every language table follows: the English table's namespaces and text names.
import type { en } from "./en";

type English = typeof en;

// A table that holds every key, as English does.
export type FullTable = { [N in keyof English]: { [K in keyof English[N]]: string } };

// A table that may lack keys (they fall back to English) but holds none English lacks.
export type PartialTable = { [N in keyof English]?: { [K in keyof English[N]]?: string } };
