// The shell's own commands that the page calls: the application's version, the self-update
// service and restart.
import { Channel, invoke } from "./core";

export function getVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}

export interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson: Record<string, unknown>;
}

// An offered update; `rid` names the pending update on the native side.
export class Update {
  readonly rid: number;
  readonly currentVersion: string;
  readonly version: string;
  readonly date: string | null;
  readonly body: string | null;
  readonly rawJson: Record<string, unknown>;

  constructor(metadata: UpdateMetadata) {
    this.rid = metadata.rid;
    this.currentVersion = metadata.currentVersion;
    this.version = metadata.version;
    this.date = metadata.date ?? null;
    this.body = metadata.body ?? null;
    this.rawJson = metadata.rawJson;
  }
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export async function checkForUpdate(): Promise<Update | null> {
  const metadata = await invoke<UpdateMetadata | null>("plugin:updater|check", {});
  return metadata ? new Update(metadata) : null;
}

// Settles once the update is downloaded, its signature verified and the update installed.
export async function downloadAndInstall(update: Update, onEvent: (event: DownloadEvent) => void): Promise<void> {
  const channel = new Channel<DownloadEvent>(onEvent);
  await invoke<null>("plugin:updater|download_and_install", { rid: update.rid, onEvent: channel });
}

export async function restartApp(): Promise<void> {
  await invoke<null>("plugin:process|restart");
}
