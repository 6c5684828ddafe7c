import { describe, expect, it } from "vitest";
import type { InstalledPlugin } from "../bridge/types";
import { installed, plugin, progress } from "../test/fixtures";
import { pluginStatus, withoutProgress, type ProgressByBundle } from "./pluginStatus";

const entry = plugin({ id: "com.maker.sample", latestVersion: "1.0.0" });
const byId = (...records: InstalledPlugin[]) => new Map(records.map((record) => [record.bundleId, record]));

describe("pluginStatus", () => {
  it.each([
    ["nothing installed", {}, byId(), { kind: "notInstalled" }],
    ["the catalogue's version", {}, byId(installed(entry.id, "1.0.0")), { kind: "upToDate", installedVersion: "1.0.0" }],
    ["an unreadable version", {}, byId(installed(entry.id, null)), { kind: "upToDate", installedVersion: "?" }],
    ["an empty version", {}, byId(installed(entry.id, "")), { kind: "upToDate", installedVersion: "" }],
    [
      "a newer local version",
      {},
      byId(installed(entry.id, "1.0.1")),
      { kind: "updateAvailable", installedVersion: "1.0.1", latestVersion: "1.0.0" },
    ],
    [
      "a version equal only when padded",
      {},
      byId(installed(entry.id, "1.0.0 ")),
      { kind: "updateAvailable", installedVersion: "1.0.0 ", latestVersion: "1.0.0" },
    ],
    [
      "a running install over an installed one",
      { [entry.id]: progress(entry.id, "verifying") },
      byId(installed(entry.id, "0.9.0")),
      { kind: "installing", progress: progress(entry.id, "verifying") },
    ],
    ["a finished install: the installed list speaks", { [entry.id]: progress(entry.id, "done") }, byId(), { kind: "notInstalled" }],
    ["another bundle's install", { other: progress("other", "downloading") }, byId(), { kind: "notInstalled" }],
  ] as [string, ProgressByBundle, Map<string, InstalledPlugin>, unknown][])("%s", (_, progressByBundle, installedById, status) => {
    expect(pluginStatus(entry, progressByBundle, installedById)).toEqual(status);
  });

  it("finds no install for a bundle named like a member of every object", () => {
    const named = plugin({ id: "constructor" });
    expect(pluginStatus(named, {}, byId())).toEqual({ kind: "notInstalled" });
    expect(withoutProgress({}, "toString")).toEqual({});
  });
});
