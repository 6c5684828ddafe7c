// A stand-in for the native side: every command is a mock the test answers, and the
// progress subscription hands its callback to the test.
import { vi } from "vitest";
import type { BackendApi, InstallProgress } from "../bridge/types";

export interface FakeBackend {
  api: { [K in keyof BackendApi]: ReturnType<typeof vi.fn> };
  emitProgress: (progress: InstallProgress) => void;
  unsubscribe: ReturnType<typeof vi.fn>;
}

export function fakeBackend(): FakeBackend {
  let progressCallback: ((progress: InstallProgress) => void) | null = null;
  const unsubscribe = vi.fn(() => Promise.resolve());
  const api = {
    detectAdobeHosts: vi.fn(() => Promise.resolve([])),
    listInstalledPlugins: vi.fn(() => Promise.resolve([])),
    fetchManifest: vi.fn(() => Promise.resolve({ schemaVersion: 1, plugins: [] })),
    installPlugin: vi.fn(() => new Promise(() => {})),
    cancelInstall: vi.fn(() => Promise.resolve(true)),
    recommendedInstallDir: vi.fn(() => Promise.resolve("")),
    uninstallPlugin: vi.fn(() => Promise.resolve(null)),
    launchHostApp: vi.fn(() => Promise.resolve(null)),
    onInstallProgress: vi.fn((callback: (progress: InstallProgress) => void) => {
      progressCallback = callback;
      return Promise.resolve(unsubscribe);
    }),
  };
  return {
    api,
    unsubscribe,
    emitProgress: (progress) => {
      if (!progressCallback) throw new Error("nothing subscribed to install progress");
      progressCallback(progress);
    },
  };
}

// A promise the test settles by hand.
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((settle, fail) => {
    resolve = settle;
    reject = fail;
  });
  return { promise, resolve, reject };
}
