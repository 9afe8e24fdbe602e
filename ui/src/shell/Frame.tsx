import { useEffect } from "react";
import { Outlet } from "react-router-dom";
import { useShellStore } from "../state/shellStore";
import { TitleBar } from "./TitleBar";

/** The rounded card every view sits in. */
export function Frame() {
  return (
    <div className="flex h-full flex-col overflow-hidden rounded-2xl bg-gradient-to-br from-slate-900 via-slate-800 to-slate-900">
      <TitleBar />
      <main className="relative flex-1 overflow-auto p-6 text-white">
        <Outlet />
      </main>
    </div>
  );
}

/** Until the pages arrive: what the back end and the shell say the program's version is. */
export function VersionPanel() {
  const versions = useShellStore((s) => s.versions);
  const loadVersions = useShellStore((s) => s.loadVersions);
  useEffect(() => {
    void loadVersions();
  }, [loadVersions]);
  return (
    <section className="space-y-2 text-sm" data-testid="versions">
      <p>
        程序版本 (get_app_version): <span data-testid="command-version">{versions.command ?? "…"}</span>
      </p>
      <p>
        外壳版本 (plugin:app|version): <span data-testid="shell-version">{versions.shell ?? "…"}</span>
      </p>
      {versions.error && (
        <p className="text-red-400" data-testid="version-error">
          {versions.error}
        </p>
      )}
    </section>
  );
}
