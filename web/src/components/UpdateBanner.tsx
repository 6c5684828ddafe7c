// Offers an application update found by the hourly check, installs it and restarts.
import { useCallback, useEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { translate, useLocale } from "../i18n";
import { useKeepFocus, viewHeading } from "./keepFocus";
import { formatBytes } from "./pluginDisplay";
import { checkForUpdate, downloadAndInstall, restartApp, type DownloadEvent, type Update } from "../bridge/shell";

export const UPDATE_CHECK_INTERVAL_MS = 3_600_000;

type BannerState =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "available"; update: Update }
  | { kind: "downloading"; downloaded: number; total?: number | null }
  | { kind: "installing" }
  | { kind: "ready" }
  | { kind: "error"; message: string; update: Update | null };

export default function UpdateBanner() {
  useLocale();
  const [state, setState] = useState<BannerState>({ kind: "idle" });
  // From the click until the restart the install run alone sets the banner: a check that
  // falls due meanwhile is skipped, and one already under way keeps its answer to itself.
  const installing = useRef(false);
  // While the banner stays, a pressed button hands the keyboard's focus to the failure's Retry or
  // Close, else to the text that replaced it; a banner that goes hands it to the view's heading.
  // Each kind draws a text of its own, so that a focused text gives way to the buttons after it.
  const box = useRef<HTMLDivElement>(null);
  useKeepFocus(
    box,
    () => (box.current ? (box.current.querySelector("button") ?? box.current.querySelector<HTMLElement>(".update-text")) : viewHeading()),
    state.kind,
  );

  useEffect(() => {
    let mounted = true;
    const check = async () => {
      if (installing.current) return;
      setState({ kind: "checking" });
      try {
        const update = await checkForUpdate();
        if (mounted && !installing.current) setState(update ? { kind: "available", update } : { kind: "idle" });
      } catch (error) {
        if (mounted && !installing.current) setState({ kind: "error", message: String(error), update: null });
      }
    };
    void check();
    const timer = setInterval(() => void check(), UPDATE_CHECK_INTERVAL_MS);
    return () => {
      mounted = false;
      clearInterval(timer);
    };
  }, []);

  const install = useCallback(async (update: Update) => {
    installing.current = true;
    setState({ kind: "downloading", downloaded: 0 });
    let downloaded = 0;
    let total: number | null | undefined;
    const onEvent = (message: DownloadEvent) => {
      switch (message.event) {
        case "Started":
          total = message.data?.contentLength;
          break;
        case "Progress":
          downloaded += message.data?.chunkLength ?? 0;
          setState({ kind: "downloading", downloaded, total });
          break;
        case "Finished":
          setState({ kind: "installing" });
          break;
      }
    };
    try {
      await downloadAndInstall(update, onEvent);
      setState({ kind: "ready" });
      await restartApp();
    } catch (error) {
      installing.current = false;
      setState({ kind: "error", message: String(error), update });
    }
  }, []);

  // The one box of every kind: its text, focusable by script and a new element for each kind,
  // then what the kind draws after it.
  const drawBanner = (text: ReactNode, after: ReactNode = null, textStyle?: CSSProperties) => (
    <div className="update-banner" ref={box}>
      <span className="update-text" tabIndex={-1} key={state.kind} style={textStyle}>
        {text}
      </span>
      {after}
    </div>
  );

  switch (state.kind) {
    case "idle":
    case "checking":
      return null;
    case "available":
      return drawBanner(
        <>
          {translate("update.newVersion", { version: state.update.version })}
          {state.update.currentVersion ? (
            <span className="update-current">
              {" "}
              {translate("update.currentVersion", { current: state.update.currentVersion })}
            </span>
          ) : null}
        </>,
        <button type="button" className="btn btn-primary update-btn" onClick={() => void install(state.update)}>
          {translate("update.installNow")}
        </button>,
      );
    case "downloading": {
      const total = state.total ?? null;
      // Without a usable size the bar shows a half-full track throughout.
      const percent = total !== null && total > 0 ? (state.downloaded / total) * 100 : 50;
      return drawBanner(
        <>
          {translate("update.downloading")} {formatBytes(state.downloaded)}
          {total !== null ? ` / ${formatBytes(total)}` : ""}
        </>,
        <div className="update-progress">
          <div className="update-progress-fill" style={{ width: `${percent}%` }} />
        </div>,
      );
    }
    case "installing":
      return drawBanner(translate("update.installing"));
    case "ready":
      return drawBanner(translate("update.ready"));
    case "error": {
      const retry = state.update;
      return drawBanner(
        translate("update.failed", { message: state.message }),
        <div style={{ display: "flex", gap: 8, flex: "0 0 auto" }}>
          {retry && (
            <button type="button" className="btn btn-primary update-btn" onClick={() => void install(retry)}>
              {translate("update.retry")}
            </button>
          )}
          <button
            type="button"
            className="btn btn-ghost update-btn"
            style={{ width: "auto" }}
            onClick={() => setState({ kind: "idle" })}
          >
            {translate("update.close")}
          </button>
        </div>,
        { color: "var(--status-error-primary)" },
      );
    }
  }
}
