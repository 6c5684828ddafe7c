// The page's four views, in navigation order.
export const VIEW_IDS = ["myPlugins", "apps", "updates", "settings"] as const;
export type ViewId = (typeof VIEW_IDS)[number];
