import { create } from "zustand";
import { invoke } from "../bridge";

export interface Versions {
  /** The answer of the command `get_app_version`. */
  command: string | null;
  /** The shell's own answer to "plugin:app|version". */
  shell: string | null;
  error: string | null;
}

interface ShellState {
  versions: Versions;
  loadVersions(): Promise<void>;
}

export const useShellStore = create<ShellState>((set) => ({
  versions: { command: null, shell: null, error: null },
  async loadVersions() {
    const [command, shell] = await Promise.allSettled([
      invoke<string>("get_app_version"),
      invoke<string>("plugin:app|version"),
    ]);
    const failed = [command, shell].find((r) => r.status === "rejected") as PromiseRejectedResult | undefined;
    set({
      versions: {
        command: command.status === "fulfilled" ? command.value : null,
        shell: shell.status === "fulfilled" ? shell.value : null,
        error: failed ? String(failed.reason) : null,
      },
    });
  },
}));
