import { useEffect, useRef } from 'react';
import { UpdateDialog, useUpgradeStore } from '../upgrade';
import { eventReporter } from '../reporting';
import { useAppStore } from '../state';
import { InitOverlay } from './InitOverlay';
import { startDeviceInitOnce, startReporterOnce } from './startup';

let pendingDestroy: ReturnType<typeof setTimeout> | null = null;

/**
 * Runs the start effects and draws, above every route, the initialisation overlay and the update
 * dialog. Mounted once for the page's lifetime.
 */
export function AppShell() {
  const appState = useAppStore((s) => s.appStateMachine);
  const lastChecked = useRef<string | null>(null);

  useEffect(() => {
    if (appState === 'INIT') startDeviceInitOnce();
  }, [appState]);

  // The update check runs once the start state has left "INIT", again only for a new such state.
  useEffect(() => {
    if (appState === 'INIT' || lastChecked.current === appState) return;
    lastChecked.current = appState;
    void useUpgradeStore
      .getState()
      .checkForUpdate()
      .catch(() => {});
  }, [appState]);

  useEffect(() => {
    startReporterOnce();
    if (pendingDestroy !== null) {
      clearTimeout(pendingDestroy);
      pendingDestroy = null;
    }
    // Taken down for good only if no remount follows at once (React remounts in development).
    return () => {
      pendingDestroy = setTimeout(() => {
        pendingDestroy = null;
        eventReporter.destroy();
      }, 0);
    };
  }, []);

  return (
    <>
      <InitOverlay />
      <UpdateDialog />
    </>
  );
}
