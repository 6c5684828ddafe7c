import { afterEach, describe, expect, it } from "vitest";
import { setLocale } from "../i18n";
import { progress } from "../test/fixtures";
import {
  formatBytes,
  installedText,
  localizedDescription,
  phaseLabel,
  pluginInitials,
  progressPercent,
  progressText,
  stripAdobePrefix,
} from "./pluginDisplay";

afterEach(() => setLocale("en"));

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1535, "1 KB"],
    [1536, "2 KB"],
    [1_048_063, "1023 KB"],
    [1_048_064, "1024 KB"],
    [1_048_575, "1024 KB"],
    [1_048_576, "1.0 MB"],
    [1_310_720, "1.3 MB"],
    [1_572_864, "1.5 MB"],
    [2_097_152, "2.0 MB"],
    [10_737_418_240, "10240.0 MB"],
  ])("%i bytes read %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it("writes a point and no grouping in every language", () => {
    setLocale("de");
    expect(formatBytes(1_572_864)).toBe("1.5 MB");
    expect(formatBytes(10_737_418_240)).toBe("10240.0 MB");
  });
});

describe("pluginInitials", () => {
  it.each([
    ["Sample", "S"],
    ["  sample   panel  tool ", "SP"],
    ["Sample Panel Tool", "SP"],
    ["   ", "?"],
    ["", "?"],
    ["émile\tzola", "ÉZ"],
  ])("%j gives %s", (name, initials) => {
    expect(pluginInitials(name)).toBe(initials);
  });
});

describe("localizedDescription", () => {
  it.each([
    ["absent", undefined, "ko", null],
    ["null", null, "ko", null],
    ["the empty text", "", "ko", null],
    ["one text, whatever the language", "Cuts faster", "ja", "Cuts faster"],
    ["the current language", { en: "Cuts", ko: "컷" }, "ko", "컷"],
    ["English when the current one is empty", { ko: "", en: "Cuts" }, "ko", "Cuts"],
    ["the first non-empty text without current or English", { de: "", fr: "Coupe", it: "Taglia" }, "ja", "Coupe"],
    ["nothing when every text is empty", { en: "", ko: "" }, "ko", null],
    ["no member of Object for a code such as constructor", { fr: "Coupe" }, "constructor", "Coupe"],
  ])("%s", (_, description, locale, expected) => {
    expect(localizedDescription(description, locale)).toBe(expected);
  });
});

describe("stripAdobePrefix", () => {
  it.each([
    ["Adobe Premiere Pro", "Premiere Pro"],
    ["Adobe \t After Effects", "After Effects"],
    ["adobe Photoshop", "adobe Photoshop"],
    ["Adobe", "Adobe"],
    ["AdobePhotoshop", "AdobePhotoshop"],
    [" Adobe Photoshop", " Adobe Photoshop"],
  ])("%j reads %j", (name, shown) => {
    expect(stripAdobePrefix(name)).toBe(shown);
  });
});

describe("the progress block", () => {
  it.each([
    ["the first downloading payload", progress("a", "downloading"), "Downloading", "0 B", 100],
    ["a download of unknown size", progress("a", "downloading", 5000), "Downloading", "5 KB", 100],
    ["a quarter of the download", progress("a", "downloading", 524_288, 2_097_152), "Downloading", "512 KB / 2.0 MB", 25],
    ["an announced size of 0", progress("a", "downloading", 2048, 0), "Downloading", "2 KB", 100],
    ["more bytes than announced", progress("a", "downloading", 3000, 2000), "Downloading", "3 KB / 2 KB", 100],
    ["verifying", progress("a", "verifying"), "Verifying", "0 B", 100],
    ["installing", progress("a", "installing"), "Installing", "0 B", 100],
  ])("%s", (_, payload, label, text, percent) => {
    expect(phaseLabel(payload.phase)).toBe(label);
    expect(progressText(payload)).toBe(text);
    expect(progressPercent(payload)).toBe(percent);
  });

  it("keeps the percentage unrounded", () => {
    expect(progressPercent(progress("a", "downloading", 1, 3))).toBeCloseTo(33.3333, 3);
  });
});

describe("installedText", () => {
  it.each([
    [{ kind: "notInstalled" } as const, "—"],
    [{ kind: "upToDate", installedVersion: "?" } as const, "?"],
    [{ kind: "updateAvailable", installedVersion: "1.0.1", latestVersion: "1.0.0" } as const, "1.0.1"],
    [{ kind: "installing", progress: progress("a", "verifying") } as const, "Working…"],
  ])("%j", (status, text) => {
    expect(installedText(status)).toBe(text);
  });
});
