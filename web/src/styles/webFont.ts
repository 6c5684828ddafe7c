// The web font: Pretendard's two style sheets, the Japanese build first. They are linked from
// the page's start-up rather than imported by the style sheet, because an imported sheet holds
// the first paint until its host answers, and a host that holds the connection never does. A
// linked sheet whose media matches nothing blocks no rendering; it applies once it has loaded.
// Until then, and for good where the host cannot be reached, the system fonts of the stack apply.
const PRETENDARD = "https://cdn.jsdelivr.net/gh/orioncactus/pretendard@v1.3.9/dist/web/variable";

export const WEB_FONT_SHEETS = [
  `${PRETENDARD}/pretendardvariable-jp-dynamic-subset.min.css`,
  `${PRETENDARD}/pretendardvariable-dynamic-subset.min.css`,
];

const UNTIL_LOADED = "not all";

function linkSheets(doc: Document) {
  for (const href of WEB_FONT_SHEETS) {
    const link = doc.createElement("link");
    link.rel = "stylesheet";
    link.href = href;
    link.media = UNTIL_LOADED;
    link.addEventListener("load", () => (link.media = "all"), { once: true });
    doc.head.append(link);
  }
}

// Asks for the sheets once the document has loaded: a sheet still loading holds the document's
// load event, and the page's own files are all in hand by then.
export function loadWebFont(doc: Document = document) {
  if (doc.readyState === "complete") linkSheets(doc);
  else doc.defaultView?.addEventListener("load", () => linkSheets(doc), { once: true });
}
