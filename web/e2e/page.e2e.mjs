// The launcher's page in its real window: catalogue text without a break, Korean and Japanese
// drawn with real glyphs, the scope menu's width, the keyboard's focus mark in both colour
// schemes and where the focus goes when a card's controls change, and a page that comes back
// after Back.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { By, Key } from "selenium-webdriver";
import { execFileSync } from "node:child_process";
import { IN_FONT_HOST_NETWORK, SHEET_PATHS, serveFontHost, stallFontHost } from "./fontHost.mjs";
import { FOREIGN_PAGE, Launcher, makePackage, serve, trickle, until } from "./harness.mjs";

const BUNDLE_ID = "com.zerkavo.e2e.page";
const LONG_ID = "com.zerkavo.e2e.long";
const SLOW_ID = "com.zerkavo.e2e.slow";
const QUICK_ID = "com.zerkavo.e2e.quick";
const APP_PAGE = "zerkavo://localhost/index.html";
// The window's default and minimum sizes.
const SIZES = [
  { width: 1200, height: 800 },
  { width: 1000, height: 680 },
];

const HOSTS = [
  { id: "premiere", displayName: "Adobe Premiere Pro", installed: true, version: null, installPath: "/Applications/Adobe Premiere Pro 2025" },
  { id: "afterEffects", displayName: "Adobe After Effects", installed: false, version: null, installPath: null },
  { id: "photoshop", displayName: "Adobe Photoshop", installed: false, version: null, installPath: null },
];

function entry(fields) {
  return { icon: null, description: null, hostApp: "premiere", minHostVersion: null, sha256: null, changelogUrl: null, ...fields };
}

// The compiled-in catalogue lives on the maker's server and the host applications under
// "/Applications", so the page's own calls for those two are answered in the page, from a
// listener ahead of the bridge's; every other call reaches the launcher.
const ANSWER_IN_PAGE = `
  const [answers] = args;
  if (!window.__answeredInPage) {
    window.__answeredInPage = {};
    window.addEventListener("zerkavo:call", (event) => {
      const call = JSON.parse(event.detail);
      if (!Object.prototype.hasOwnProperty.call(window.__answeredInPage, call.cmd)) return;
      event.stopImmediatePropagation();
      const reply = JSON.stringify({ ok: true, value: window.__answeredInPage[call.cmd] });
      document.dispatchEvent(new CustomEvent("zerkavo:answer", { detail: JSON.stringify({ id: call.id, reply }) }));
    }, true);
  }
  Object.assign(window.__answeredInPage, answers);
  return true;`;

// The Apps view with this catalogue, reached as a user reaches it: Refresh, then the view.
async function showApps(launcher, catalogue) {
  await until("the page", () => launcher.inPage(`return document.querySelector(".status-bar [role=button]") !== null;`));
  await launcher.inPage(ANSWER_IN_PAGE, { detect_adobe_hosts: HOSTS, fetch_manifest: catalogue });
  await launcher.session.findElement(By.css(".status-bar [role=button]")).click();
  await launcher.session.findElement(By.xpath("//div[contains(@class,'sidebar-nav-item')][2]")).click();
  await until("the cards", () =>
    launcher.inPage(`return document.querySelectorAll(".plugin-card").length === ${catalogue.plugins.length};`),
  );
}

// The page again in `locale`, as after the user picked it and started the launcher anew.
async function useLocale(launcher, locale) {
  await launcher.inPage(`localStorage.setItem("zerkavo-launcher-locale", args[0]); return true;`, locale);
  await launcher.session.navigate().refresh();
}

// A code point that Unicode leaves unassigned, so that no font has a glyph for it.
const UNASSIGNED = "\u0378";

// The screen inside `box` once it has stopped changing (a transition, such as a hover's, may still
// run), as a list of pixels.
async function settledPixels(launcher, { left, top, right, bottom }) {
  let last = null;
  for (let shots = 0; shots < 20; shots += 1) {
    const shot = await launcher.screenshot();
    const pixels = [];
    for (let y = top; y < bottom; y += 1) for (let x = left; x < right; x += 1) pixels.push(shot.at(x, y).join());
    if (last && pixels.every((pixel, i) => pixel === last[i])) return pixels;
    last = pixels;
  }
  throw new Error("the screen never settled");
}

// Asserts that the text of `selector` is drawn with glyphs, by drawing it again in its own place
// and font with each character beyond Latin-1 swapped for UNASSIGNED: text for which no font has
// glyphs is drawn as the same missing-glyph boxes either way, pixel for pixel.
async function assertDrawnWithGlyphs(launcher, selector, at) {
  const box = await launcher.inPage(`const element = document.querySelector(args[0]);
    element.scrollIntoView({ block: "center" });
    const r = element.getBoundingClientRect();
    return { left: Math.floor(r.left), top: Math.floor(r.top), right: Math.ceil(r.right), bottom: Math.ceil(r.bottom) };`, selector);
  const drawn = await settledPixels(launcher, box);
  const text = await launcher.inPage(`const walker = document.createTreeWalker(document.querySelector(args[0]), NodeFilter.SHOW_TEXT);
    window.__swappedTexts = [];
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      window.__swappedTexts.push([node, node.data]);
      node.data = node.data.replace(/[^\\u0000-\\u00ff]/gu, args[1]);
    }
    return window.__swappedTexts.map(([, data]) => data).join("");`, selector, UNASSIGNED);
  let boxes;
  try {
    boxes = await settledPixels(launcher, box);
  } finally {
    await launcher.inPage(`for (const [node, data] of window.__swappedTexts) node.data = data; return true;`);
  }
  assert.ok(drawn.some((pixel, i) => pixel !== boxes[i]), `${at}: "${text}" is drawn as missing-glyph boxes`);
}

// Page script that defines `lineCount(node, start, end)`: on how many lines the text of `node` from
// `start` to `end` (all of it when they are left out) is drawn, told apart by where its boxes start.
const LINE_COUNT = `const lineCount = (node, start = 0, end = null) => {
    const range = document.createRange();
    range.selectNodeContents(node);
    if (end !== null) {
      range.setStart(node, start);
      range.setEnd(node, end);
    }
    return new Set([...range.getClientRects()].map((box) => Math.round(box.top))).size;
  };`;

const untilMenuOpen = (launcher) =>
  until("the scope menu", () => launcher.inPage(`return document.querySelector(".install-scope-menu") !== null;`));

// How far the ink of the text inside `selector` sits below the element's vertical centre, in px
// (negative: above), read off the screen: the rows between its borders with a pixel that differs
// clearly from the element's own background, sampled in its left padding at mid-height.
async function inkOffset(launcher, selector) {
  const box = await launcher.inPage(`const element = document.querySelector(args[0]);
    element.scrollIntoView({ block: "center" });
    const r = element.getBoundingClientRect();
    return { left: Math.ceil(r.left), top: Math.ceil(r.top), right: Math.floor(r.right), bottom: Math.floor(r.bottom) };`, selector);
  const pixels = await settledPixels(launcher, box);
  const width = box.right - box.left;
  const at = (x, y) => pixels[(y - box.top) * width + (x - box.left)].split(",").map(Number);
  const background = at(box.left + 4, Math.floor((box.top + box.bottom) / 2));
  const inked = [];
  for (let y = box.top + 2; y < box.bottom - 2; y += 1) {
    for (let x = box.left + 4; x < box.right - 4; x += 1) {
      if (at(x, y).reduce((sum, value, i) => sum + Math.abs(value - background[i]), 0) > 96) {
        inked.push(y);
        break;
      }
    }
  }
  assert.ok(inked.length > 0, `no ink in ${selector}`);
  return (inked[0] + inked[inked.length - 1] + 1) / 2 - (box.top + box.bottom) / 2;
}

async function resize(launcher, { width, height }) {
  await launcher.session.manage().window().setRect({ width, height });
  await until(`a ${width} x ${height} view`, () =>
    launcher.inPage(`return innerWidth === ${width} && innerHeight === ${height};`),
  );
}

function luminance(rgb) {
  const [r, g, b] = rgb.map((value) => {
    const channel = value / 255;
    return channel <= 0.04045 ? channel / 12.92 : ((channel + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(one, other) {
  const [lighter, darker] = [luminance(one), luminance(other)].sort((a, b) => b - a);
  return (lighter + 0.05) / (darker + 0.05);
}

// Where a mark just outside an element's edges would be drawn (3 px out), and what surrounds
// it (6 px out), on the sides given.
function ringProbes({ left, top, right, bottom }, sides) {
  const [x, y] = [Math.round((left + right) / 2), Math.round((top + bottom) / 2)];
  const [l, t, r, b] = [Math.floor(left), Math.floor(top), Math.ceil(right) - 1, Math.ceil(bottom) - 1];
  const all = {
    top: { mark: [x, t - 3], around: [x, t - 6] },
    bottom: { mark: [x, b + 3], around: [x, b + 6] },
    left: { mark: [l - 3, y], around: [l - 6, y] },
    right: { mark: [r + 3, y], around: [r + 6, y] },
  };
  return sides.map((side) => ({ side, ...all[side] }));
}

// What the screen shows at an element's probes: the mark's pixel, the surrounding one, and
// their contrast.
async function measureMark(launcher, selector, sides) {
  const rect = await launcher.inPage(`const r = document.querySelector(args[0]).getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };`, selector);
  const shot = await launcher.screenshot();
  return ringProbes(rect, sides).map(({ side, mark, around }) => {
    const [markPixel, aroundPixel] = [shot.at(...mark), shot.at(...around)];
    return { side, mark: markPixel, around: aroundPixel, contrast: contrast(markPixel, aroundPixel) };
  });
}

// Tab until the element has keyboard focus.
async function tabTo(launcher, selector) {
  for (let presses = 0; presses < 20; presses += 1) {
    await launcher.session.actions().sendKeys(Key.TAB).perform();
    if (await launcher.inPage(`return document.activeElement === document.querySelector(args[0]);`, selector)) return;
  }
  throw new Error(`Tab never reached ${selector}`);
}

const INSTALL = `.plugin-card:nth-child(1) .install-split-main`;
const CARET = `.plugin-card:nth-child(1) .install-split-caret`;
const NAV_ITEM = `.sidebar-nav-item:nth-child(4)`;
// The update check fails here (the feed is on the maker's server): the banner offers Close.
const BANNER_CLOSE = `.update-banner .btn`;
// In tab order from the Apps item, so Tab only ever moves forward: each control, the sides where
// its mark stands out from the page around it, and whether the mark must be whole on all four
// sides (the split button's halves, whose inner sides lie on the other half).
const FOCUS_CASES = [
  ["a navigation item", NAV_ITEM, ["top", "bottom", "left"], false],
  ["the banner's Close", BANNER_CLOSE, ["top", "bottom", "left"], false],
  ["the Install button", INSTALL, ["top", "bottom", "left"], true],
  ["its ▾", CARET, ["top", "bottom", "right"], true],
];
const SIDES = ["top", "bottom", "left", "right"];
const MOUSE_CASES = [
  [`.plugin-card:nth-child(2) .install-split-caret`, 2, ["top", "bottom", "right"]],
  [`.sidebar-nav-item:nth-child(2)`, 1, ["top", "bottom", "left"]],
];

function focusMarkCases(scheme, launcherFor, catalogueFor) {
  it(`shows keyboard focus on the controls with a mark of at least 3:1 against what surrounds it (${scheme})`, async () => {
    const launcher = launcherFor();
    assert.equal(await launcher.inPage(`return matchMedia("(prefers-color-scheme: dark)").matches;`), scheme === "dark");
    await showApps(launcher, catalogueFor());
    await until("the banner's Close", () => launcher.inPage(`return document.querySelector(args[0]) !== null;`, BANNER_CLOSE));
    for (const [name, selector, sides, whole] of FOCUS_CASES) {
      await tabTo(launcher, selector);
      // The ring has no transition; one frame for it to be drawn.
      await launcher.inPage(`await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))); return true;`);
      const probes = await measureMark(launcher, selector, SIDES);
      for (const probe of probes.filter(({ side }) => sides.includes(side))) {
        assert.ok(probe.contrast >= 3, `${name}, ${probe.side}: ${JSON.stringify(probe)}`);
      }
      if (!whole) continue;
      // No neighbour draws over the ring: it has the same colour on every side.
      const ring = probes.find(({ side }) => side === "top").mark;
      for (const probe of probes) {
        assert.ok(probe.mark.every((value, i) => Math.abs(value - ring[i]) <= 8), `${name}, ${probe.side}: ${JSON.stringify(probes)}`);
      }
    }
  });

  it(`draws no mark on a control the mouse pressed (${scheme})`, async () => {
    const launcher = launcherFor();
    // Controls that did not have focus before; the ▾'s second press closes its menu again.
    for (const [selector, presses, sides] of MOUSE_CASES) {
      for (let press = 0; press < presses; press += 1) await launcher.session.findElement(By.css(selector)).click();
      assert.ok(await launcher.inPage(`return document.activeElement === document.querySelector(args[0]);`, selector), selector);
      for (const probe of await measureMark(launcher, selector, sides)) {
        assert.deepEqual(probe.mark, probe.around, `${selector}, ${probe.side}: ${JSON.stringify(probe)}`);
      }
    }
  });
}

describe("the launcher's page", () => {
  let light;
  let dark;
  let server;
  let base;
  const zxp = makePackage(BUNDLE_ID, 300000);
  const olderZxp = makePackage(BUNDLE_ID, 1000, "1.0.0");
  const catalogue = () => ({
    schemaVersion: 1,
    plugins: [
      entry({ id: BUNDLE_ID, name: "Page Panel", latestVersion: "2.4.1", zxpUrl: `${base}/panel.zxp` }),
      entry({
        id: LONG_ID,
        name: "W".repeat(400),
        description: "X".repeat(3000),
        latestVersion: "1234567890".repeat(8),
        zxpUrl: `${base}/missing.zxp`,
      }),
    ],
  });

  before(async () => {
    server = await serve(
      (path) =>
        ({
          "/panel.zxp": ["application/octet-stream", zxp],
          "/older.zxp": ["application/octet-stream", olderZxp],
          "/slow.zxp": trickle(zxp),
          "/elsewhere.html": ["text/html", FOREIGN_PAGE],
        })[path],
    );
    base = server.base;
    [light, dark] = await Promise.all([Launcher.start(), Launcher.start({ GTK_THEME: "Adwaita:dark" })]);
  });

  after(async () => {
    try {
      await Promise.all([light?.stop(), dark?.stop()]);
    } finally {
      server?.close();
    }
  });

  it("keeps text without a break inside its card at the default and the minimum window size", async () => {
    await showApps(light, catalogue());
    for (const size of SIZES) {
      await resize(light, size);
      const seen = await light.inPage(`
        const main = document.querySelector(".main-panel");
        const card = document.querySelector(".plugin-card:nth-child(2)");
        const label = card.querySelector(".plugin-version-label");
        const dash = document.createRange();
        dash.selectNodeContents(label.parentElement.lastChild);
        return {
          mainScroll: main.scrollWidth,
          mainView: main.clientWidth,
          pageScroll: document.documentElement.scrollWidth,
          pageView: document.documentElement.clientWidth,
          cardScroll: card.scrollWidth,
          cardView: card.clientWidth,
          installed: label.parentElement.textContent,
          dashTop: Math.round(dash.getBoundingClientRect().top),
          labelTop: Math.round(label.getBoundingClientRect().top),
        };`);
      const at = `${size.width} x ${size.height}: ${JSON.stringify(seen)}`;
      assert.ok(seen.mainScroll <= seen.mainView, at);
      assert.ok(seen.pageScroll <= seen.pageView, at);
      assert.ok(seen.cardScroll <= seen.cardView, at);
      // "Installed:" and its dash stay on one line.
      assert.equal(seen.installed, "Installed:—", at);
      assert.equal(seen.dashTop, seen.labelTop, at);
    }
    await resize(light, SIZES[0]);
  });

  it("keeps every button's label on one line in Korean and Japanese at the default and the minimum window size", async () => {
    // Beside the catalogue's cards, one whose host is missing, so the split button carries its longer label.
    const withMissingHost = () => {
      const shown = catalogue();
      shown.plugins.push(entry({ id: "com.zerkavo.e2e.ae", name: "AE Panel", hostApp: "afterEffects", latestVersion: "1.0.0", zxpUrl: `${base}/missing.zxp` }));
      return shown;
    };
    try {
      for (const locale of ["ko", "ja"]) {
        await useLocale(light, locale);
        await showApps(light, withMissingHost());
        await until("the banner's Close", () => light.inPage(`return document.querySelector(args[0]) !== null;`, BANNER_CLOSE));
        // Lines of missing-glyph boxes would say nothing of the lines of the text.
        for (const selector of [".main-title", INSTALL]) await assertDrawnWithGlyphs(light, selector, locale);
        for (const size of SIZES) {
          await resize(light, size);
          const labels = await light.inPage(`${LINE_COUNT}
            return [...document.querySelectorAll(".btn")].map((button) => ({ label: button.textContent, lines: lineCount(button) }));`);
          const at = `${locale}, ${size.width} x ${size.height}`;
          assert.ok(labels.some(({ label }) => label === (locale === "ko" ? "설치" : "インストール")), JSON.stringify(labels));
          for (const { label, lines } of labels) assert.equal(lines, 1, `${at}: ${label}`);
          // Labels kept whole still fit their cards.
          const wider = await light.inPage(`return [...document.querySelectorAll(".plugin-card")].filter((card) => card.scrollWidth > card.clientWidth).length;`);
          assert.equal(wider, 0, at);
        }
      }
    } finally {
      await useLocale(light, "en");
      await resize(light, SIZES[0]);
    }
  });

  it("sets the Install label at one height in English, Korean and Japanese", async (t) => {
    const offsets = {};
    try {
      for (const locale of ["en", "ko", "ja"]) {
        await useLocale(light, locale);
        await showApps(light, catalogue());
        if (locale !== "en") await assertDrawnWithGlyphs(light, INSTALL, locale);
        offsets[locale] = await inkOffset(light, INSTALL);
      }
    } finally {
      await useLocale(light, "en");
    }
    t.diagnostic(`ink below the Install button's centre, px: ${JSON.stringify(offsets)}`);
    for (const locale of ["ko", "ja"]) assert.ok(Math.abs(offsets[locale] - offsets.en) <= 1, JSON.stringify(offsets));
  });

  it("fits the scope menu to its texts within 240 to 320 px, each on one line where it fits, Korean broken only between words", async () => {
    try {
      for (const locale of ["en", "ko", "ja", "de", "fr", "it"]) {
        await useLocale(light, locale);
        await showApps(light, catalogue());
        await light.session.findElement(By.css(CARET)).click();
        await untilMenuOpen(light);
        if (locale === "ko" || locale === "ja") {
          for (const selector of [".install-scope-item:nth-child(2) .install-scope-label", ".install-scope-item:nth-child(2) .install-scope-hint"]) {
            await assertDrawnWithGlyphs(light, selector, locale);
          }
        }
        const seen = await light.inPage(`${LINE_COUNT}
          const menu = document.querySelector(".install-scope-menu");
          return {
            width: menu.getBoundingClientRect().width,
            texts: [...menu.querySelectorAll(".install-scope-label, .install-scope-hint")].map((text) => ({ text: text.textContent, lines: lineCount(text) })),
          };`);
        const at = `${locale}: ${JSON.stringify(seen)}`;
        assert.ok(seen.width >= 240 && seen.width <= 320, at);
        // A text breaks only when even the widest menu cannot hold it on one line.
        for (const { lines } of seen.texts) assert.ok(lines === 1 || seen.width === 320, at);
        if (locale === "ko") {
          // In a menu held to its narrowest, the hints break, and only at their spaces.
          const hints = await light.inPage(`${LINE_COUNT}
            const menu = document.querySelector(".install-scope-menu");
            menu.style.maxWidth = "240px";
            const seen = [...menu.querySelectorAll(".install-scope-hint")].map((hint) => {
              const node = hint.firstChild;
              const words = [...node.data.matchAll(/\\S+/g)].map((word) => ({ word: word[0], lines: lineCount(node, word.index, word.index + word[0].length) }));
              return { text: node.data, lines: lineCount(node), words };
            });
            menu.style.maxWidth = "";
            return seen;`);
          assert.ok(hints.some(({ lines }) => lines > 1), `the Korean hints never broke: ${JSON.stringify(hints)}`);
          for (const { words } of hints) for (const { word, lines } of words) assert.equal(lines, 1, `a break inside ${word}: ${JSON.stringify(hints)}`);
        }
      }
    } finally {
      await useLocale(light, "en");
    }
  });

  focusMarkCases("light", () => light, catalogue);
  focusMarkCases("dark", () => dark, catalogue);

  it("keeps the keyboard's focus in the card when Enter on Install or Cancel replaces the control", async () => {
    const SLOW = ".plugin-card:nth-child(1)";
    const QUICK = ".plugin-card:nth-child(2)";
    await showApps(light, {
      schemaVersion: 1,
      plugins: [
        entry({ id: SLOW_ID, name: "Slow Panel", latestVersion: "2.4.1", zxpUrl: `${base}/slow.zxp` }),
        entry({ id: QUICK_ID, name: "Quick Panel", latestVersion: "2.4.1", zxpUrl: `${base}/panel.zxp` }),
      ],
    });
    // Which card holds the focus, and on what; "BODY" when no control has it.
    const focus = () => light.inPage(`const active = document.activeElement;
      const card = active.closest(".plugin-card");
      if (!card) return active.tagName;
      return (card.matches(args[0]) ? "slow: " : "quick: ") + (active.getAttribute("role") === "menuitem" ? "menuitem" : active.textContent);`, SLOW);
    const shown = (card, label) =>
      until(`${label} on ${card}`, () =>
        light.inPage(`return [...document.querySelectorAll(args[0] + " .plugin-actions .btn")].some((button) => button.textContent === args[1]);`, card, label),
      );
    const keys = (...pressed) => light.session.actions().sendKeys(...pressed).perform();
    // Enter on the focused control of the slow card, which `label` replaces and takes the focus.
    const enterGives = async (label) => {
      await keys(Key.ENTER);
      await shown(SLOW, label);
      assert.equal(await focus(), `slow: ${label}`);
    };

    await light.session.findElement(By.css(`${SLOW} .install-split-main`)).sendKeys(Key.ENTER);
    await shown(SLOW, "Cancel");
    assert.equal(await focus(), "slow: Cancel");
    await enterGives("Install");

    // The same through the scope menu: its ▾, then its first item.
    await keys(Key.TAB, Key.ENTER);
    await untilMenuOpen(light);
    assert.equal(await focus(), "slow: ▾");
    await keys(Key.TAB);
    assert.equal(await focus(), "slow: menuitem");
    await enterGives("Cancel");
    await enterGives("Install");

    // A menu left open while an install ran is open again when the install is cancelled.
    await keys(Key.TAB, Key.ENTER);
    await untilMenuOpen(light);
    await light.session.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
    assert.equal(await focus(), "slow: Install");
    await enterGives("Cancel");
    await enterGives("Install");
    assert.equal(await light.inPage(`return document.querySelector(args[0]).getAttribute("aria-expanded");`, `${SLOW} .install-split-caret`), "true");
    await untilMenuOpen(light);
    await light.session.findElement(By.css(`${SLOW} .install-split-caret`)).click();

    // An install that ends leaves the focus on the card's first action.
    await light.session.findElement(By.css(`${QUICK} .install-split-main`)).sendKeys(Key.ENTER);
    await shown(QUICK, "Open in Premiere Pro");
    assert.equal(await focus(), "quick: Open in Premiere Pro");
  });

  it("hears its install's progress again after going to another page and back", async () => {
    await light.session.get(`${base}/elsewhere.html`);
    await light.session.navigate().back();
    assert.equal(await light.session.getCurrentUrl(), APP_PAGE);
    await showApps(light, catalogue());
    await light.session.findElement(By.css(INSTALL)).click();
    // The card learns of the end of the install only from its progress events.
    const installed = await until("the installed version on the card", () =>
      light.inPage(`const row = document.querySelector(".plugin-card:nth-child(1) .plugin-version-row");
        return row && row.textContent.startsWith("Installed:2.4.1") ? row.textContent : null;`),
    );
    assert.equal(installed, "Installed:2.4.1Latest:2.4.1");
  });

  it("moves the keyboard's focus on in the page when a card, the empty box or the banner goes away", async () => {
    const ids = ["gone", "kept", "older"].map((name) => `com.zerkavo.e2e.${name}`);
    // Installed for real, the last at an older version than the catalogue's.
    for (const [id, file] of [[ids[0], "panel.zxp"], [ids[1], "panel.zxp"], [ids[2], "older.zxp"]]) {
      const installed = await light.invoke("install_plugin", { bundleId: id, zxpUrl: `${base}/${file}` });
      assert.ok(installed.value, JSON.stringify(installed));
    }
    const names = ["Gone Panel", "Kept Panel", "Older Panel"];
    await showApps(light, {
      schemaVersion: 1,
      plugins: ids.map((id, i) => entry({ id, name: names[i], latestVersion: "2.4.1", zxpUrl: `${base}/panel.zxp` })),
    });
    // The focused control, with the name of its card or the tag of what holds it; "BODY" when no control has it.
    const focus = () => light.inPage(`const active = document.activeElement;
      const card = active.closest(".plugin-card");
      return (card ? card.querySelector(".plugin-name").textContent : active.tagName) + ": " + active.textContent;`);
    const cards = (count) =>
      until(`${count} card(s)`, () => light.inPage(`return document.querySelectorAll(".plugin-card").length === args[0];`, count));
    const view = async (item, count) => {
      await light.session.findElement(By.xpath(`//div[contains(@class,'sidebar-nav-item')][${item}]`)).click();
      await cards(count);
    };
    const enterOn = (card, label) =>
      light.session.findElement(By.xpath(`//article[.//div[@class='plugin-name']='${card}']//button[.='${label}']`)).sendKeys(Key.ENTER);
    const enter = () => light.session.actions().sendKeys(Key.ENTER).perform();

    // Remove in My plugins: the card that takes the removed one's place.
    await view(1, 3);
    await enterOn("Gone Panel", "Remove");
    await cards(2);
    assert.equal(await focus(), "Kept Panel: Open in Premiere Pro");

    // Update in Updates: Cancel while it runs, then the view's heading once the card has left.
    await view(3, 1);
    await enterOn("Older Panel", "Update");
    await cards(0);
    assert.equal(await focus(), "H1: Updates");

    // The first card removed again, then the last: the view's Browse Apps, which hands the focus on to
    // the Apps view's first card.
    await view(1, 2);
    await enterOn("Kept Panel", "Remove");
    await cards(1);
    assert.equal(await focus(), "Older Panel: Open in Premiere Pro");
    await enterOn("Older Panel", "Remove");
    await until("the empty box", () => light.inPage(`return document.querySelector(".empty-state-cta") !== null;`));
    assert.equal(await focus(), "BUTTON: Browse Apps");
    await enter();
    await cards(3);
    assert.equal(await focus(), "Gone Panel: Install");

    // The failed update check's banner: Close hands the focus to the view's heading.
    await light.session.findElement(By.css(BANNER_CLOSE)).sendKeys(Key.ENTER);
    await until("the banner gone", () => light.inPage(`return document.querySelector(".update-banner") === null;`));
    assert.equal(await focus(), "H1: Apps");
  });
});

describe("the launcher's page with its web font's host online", {
  skip: IN_FONT_HOST_NETWORK ? false : "needs a network of its own: run.mjs starts one as root with unshare, ip and openssl",
}, () => {
  // The light scheme's sidebar, main panel and status bar, where the default 1200 x 800 window at
  // the screen's origin draws them.
  const PAINTED = [
    [[4, 4], [0xed, 0xee, 0xf3]],
    [[4, 400], [0xed, 0xee, 0xf3]],
    [[700, 600], [0xf7, 0xf8, 0xfd]],
    [[1196, 796], [0xed, 0xee, 0xf3]],
  ];

  it("paints the page at once while the font's host holds the connection without a word", async () => {
    const host = await stallFontHost();
    let launcher;
    try {
      launcher = await Launcher.start();
      let seen = [];
      // A bound against a hang, not a timing target: a page held up by its font stays unpainted for minutes.
      await until(() => `the painted page; the screen shows ${JSON.stringify(seen)}`, async () => {
        const screen = await launcher.screen();
        seen = PAINTED.map(([point]) => screen.at(...point));
        return PAINTED.every(([, colour], i) => seen[i].every((value, channel) => value === colour[channel]));
      }, 30000);
      // The font was asked for all the same, and its host still holds the connection.
      await until("a connection to the font's host", () => host.connections() > 0);
    } finally {
      await launcher?.stop();
      await host.close();
    }
  });

  it("draws its text in the web font once the font's host serves it", async () => {
    // A font unlike the system's: monospaced, so every text's width tells which font drew it.
    const fontFile = execFileSync("fc-match", ["-f", "%{file}", "DejaVu Sans Mono"], { encoding: "utf8" });
    const host = await serveFontHost(fontFile);
    let launcher;
    try {
      launcher = await Launcher.start();
      await until("the page", () => launcher.inPage(`return document.querySelector(".main-title") !== null;`));
      // Both sheets, the Japanese build first, each applied once it has arrived.
      const expected = SHEET_PATHS.map((path) => ({ href: `https://cdn.jsdelivr.net${path}`, media: "all" }));
      let sheets = null;
      await until(() => `both sheets applied: ${JSON.stringify(sheets)}`, async () => {
        sheets = await launcher.inPage(`return [...document.querySelectorAll("link[rel=stylesheet]")]
          .filter((link) => link.href.startsWith("https:")).map((link) => ({ href: link.href, media: link.media }));`);
        return JSON.stringify(sheets) === JSON.stringify(expected);
      });
      // The title's text as the page draws it, and as drawn in the font file's own family and in the system's.
      const widths = () =>
        launcher.inPage(`const title = document.querySelector(".main-title");
          const width = (family) => {
            title.style.fontFamily = family;
            const range = document.createRange();
            range.selectNodeContents(title);
            const drawn = range.getBoundingClientRect().width;
            title.style.fontFamily = "";
            return drawn;
          };
          return { page: width(""), font: width('"DejaVu Sans Mono"'), system: width("sans-serif") };`);
      let seen = null;
      await until(() => `the title in the web font: ${JSON.stringify(seen)}`, async () => {
        seen = await widths();
        return Math.abs(seen.page - seen.font) < 0.5;
      });
      assert.ok(Math.abs(seen.font - seen.system) > 5, JSON.stringify(seen));
      assert.deepEqual([...new Set(host.requests())].sort(), [...SHEET_PATHS, "/e2e/font.ttf"].sort());
    } finally {
      await launcher?.stop();
      await host.close();
    }
  });
});
