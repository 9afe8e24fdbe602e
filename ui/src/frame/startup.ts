// The start-up steps that run once per page load, whatever the components do: React may run an
// effect twice in development, and a remounted component must not start them again.
import { backEnd } from '../bridge/commands';
import { EventCode, eventReporter, reportEvent } from '../reporting';
import { useAppStore } from '../state';

let deployedAnswer: Promise<boolean> | null = null;

/** The one `is_openclaw_deployed` question of this page load; true only for the answer true. */
export function askDeployedOnce(): Promise<boolean> {
  deployedAnswer ??= backEnd.isOpenclawDeployed().then((answer) => answer === true);
  return deployedAnswer;
}

let deviceInitStarted = false;

/** Starts `initDevice` when the start state is "INIT", once per page load. */
export function startDeviceInitOnce(): void {
  if (deviceInitStarted || useAppStore.getState().appStateMachine !== 'INIT') return;
  deviceInitStarted = true;
  void useAppStore.getState().initDevice();
}

let reporterStarted = false;

/** Starts the usage reporter; once it has read its identity, the start events are queued. */
export function startReporterOnce(): void {
  if (reporterStarted) return;
  reporterStarted = true;
  void eventReporter.init().then(() => {
    reportEvent(EventCode.APP_START);
    eventReporter.reportOnline(1);
  });
}
